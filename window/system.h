#pragma once

// What the windows need of the system, with a file for each (system_unix.cpp,
// system_windows.cpp): a replaced file's owner and mode kept, and where the save dialog starts.
// How a text file is opened is the viewer's own (viewer_unix.cpp, viewer_windows.cpp).
#include <QString>

namespace window
{
namespace system
{

// The file open at fd, about to replace the one at to, is given to's owner, group and mode;
// the group alone where the owner cannot be given. Nothing where files have no such thing.
void keepOwnerAndMode(int fd, const QString& to);

// The folder the save dialog shows first.
QString firstSaveFolder();

} // namespace system
} // namespace window
