#include "common/endsignals.h"

// The catching itself is the system's: endsignals_unix.cpp, endsignals_windows.cpp.

void EndSignals::noteCaught(int signal)
{
    if (caughtOnce_)
        return;
    caughtOnce_ = true;
    emit caught(signal);
}
