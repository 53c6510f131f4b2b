#pragma once

// What tests set of the file check, and no program does.
#include <chrono>

namespace filecheck
{
class Ahead;

namespace testing
{
// Each read the check makes of the file while it arrives waits this long first: a check that
// falls behind the line.
void setAheadDelay(Ahead& ahead, std::chrono::microseconds delay);
} // namespace testing

} // namespace filecheck
