// The words of --help that are Unix's own.
#include "cli/usage.h"

namespace usage
{

const char* const portDescription = "Serial port: COM2, /dev/ttyUSB0, ttyUSB0.";
const char* const systemNotes = "";

} // namespace usage
