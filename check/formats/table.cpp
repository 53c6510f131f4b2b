#include "check/formats/format.h"

namespace filecheck
{
namespace formats
{

// Those with a signature first; the first whose signature matches gives the report.
const Format* const table[] = {&iffFormat, &hunkFormat, &dmsFormat,
                               &zipFormat, &lhaFormat,  &adfFormat};
const int tableSize = int(sizeof table / sizeof table[0]);

} // namespace formats
} // namespace filecheck
