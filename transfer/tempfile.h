#pragma once

#include <QString>

#include <memory>

class QLockFile;

class QFile;

namespace tempfile
{

// "qlrecv.tmp" in Quayline's own per-user cache folder.
QString defaultPath();

// Creates the file empty (or empties it) for writing, readable by its owner only. A link at
// that name is never followed. The folder is created owner-only when it is missing.
bool create(QFile& file, const QString& path, QString* error);

// Takes the lock that keeps a second Quayline off the temporary file: true when this program
// holds it now. A lock left by a program that is gone is taken over. A device given as the
// temporary file (such as /dev/full) is not guarded.
bool lock(std::unique_ptr<QLockFile>& lock, const QString& path, QString* error);

// Deletes the temporary file; only an ordinary file, never a device given in its place.
// False when an ordinary file could not be deleted.
bool remove(const QString& path);

// The same, in a folder that must exist already.
bool createPrivate(QFile& file, const QString& path, QString* error);

} // namespace tempfile
