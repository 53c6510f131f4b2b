// The words of --help that are Windows' own.
#include "cli/usage.h"

namespace usage
{

const char* const portDescription = "Serial port: COM3, COM12.";
const char* const systemNotes =
    "\n\nOn Windows: PORT is COM1, COM2 ... (COM10 and up too). Ctrl-C and Ctrl-Break end as "
    "SIGINT (2) does, closing the console, logging out and shutting down as SIGTERM (15). A "
    "port in use is said to be, without the program that holds it. FILE is an ordinary file or "
    "-, not a device or a named pipe. Files get the folder's permissions, not a mode. Windows "
    "reports line errors as flags, not counts: each is counted once for each time it was seen.";

} // namespace usage
