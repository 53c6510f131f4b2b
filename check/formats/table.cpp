#include "check/formats/format.h"

namespace filecheck
{
namespace formats
{

// The first whose signature matches gives the report; one without a signature is asked only
// when none did. The check while the file arrives picks its format from here the same way.
const Format* const table[] = {
    // Four fixed bytes at the start each, no two alike: no file has two of them, so their order
    // among themselves changes no verdict.
    &iffFormat,  // "FORM", "LIST" or "CAT "
    &hunkFormat, // HUNK_HEADER, 00 00 03 F3
    &dmsFormat,  // "DMS!"
    &zipFormat,  // "PK\3\4", or the end record alone ("PK\5\6") of an empty archive
    // The loosest signature, behind the exact ones: a header's method ("-lh5-") from byte 2
    // on, its first two bytes anything (the header's size and sum).
    &lhaFormat,
    // Last, with none: a disk has nothing at its start to go by ("DOS" is how a text may begin
    // too), and is told by its root block, or by its size alone.
    &adfFormat,
};
const int tableSize = int(sizeof table / sizeof table[0]);

} // namespace formats
} // namespace filecheck
