#pragma once

#include <QString>

namespace recv
{

// What to type on the Amiga to send the files that pattern names ("DF0:", "Work:Docs/#?.txt"),
// one after another with a pause longer than the timeout between them, as a series receives
// them; with each file's name announced first when names is set. For AmigaDOS 2.0 and later
// (List's %p and %n) and for 1.3 (whose %s gives the path and the name in turn).
QString amigaScript(const QString& pattern, double timeout, bool names, int baud);

} // namespace recv
