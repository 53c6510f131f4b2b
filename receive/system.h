#pragma once

// What receive/ needs of the system, with a file for each (system_unix.cpp, system_windows.cpp):
// where the temporary file goes, a folder and a file of the user's own, whether two names are
// one file, and who may open a device.
#include "receive/texts.h"

#include <QString>

#include <optional>

namespace receive
{
namespace system
{

// The temporary file's place in the user's own folders.
QString defaultTempPath();
// tempfile::usableFolder(), error never null.
bool usableFolder(const QString& dir, QString* error);
// The file at path, in a usable folder, created empty (or emptied) and open for writing, only
// its owner's: its descriptor, or -1 with *error (never null) saying why.
int createOwn(const QString& path, QString* error);
// tempfile::sameFile().
bool sameFile(const QString& a, const QString& b);
// The device's owner, group and mode; none where the system has no such thing, or the device
// is not there.
std::optional<texts::DeviceAccess> deviceAccess(const QString& path);

} // namespace system
} // namespace receive
