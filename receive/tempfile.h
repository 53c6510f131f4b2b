#pragma once

#include <QString>

#include <memory>

class OutputFile;
class QLockFile;

namespace tempfile
{

// "qlrecv.tmp" in Quayline's own per-user cache folder.
QString defaultPath();

// Whether a folder may hold Quayline's files: it belongs to this user and no one else may write
// in it (otherwise someone else could swap the received file before it is saved). A missing
// folder is created, owner-only.
bool usableFolder(const QString& dir, QString* error);

// Creates the file empty (or empties it) for writing, readable by its owner only, in a folder
// that passes usableFolder(). Only an ordinary file is ever opened there: a link, a FIFO or a
// device at that name is refused and left alone.
bool create(OutputFile& file, const QString& path, QString* error);

// Takes the lock that keeps a second Quayline off the temporary file: true when this program
// holds it now. A lock left by a program that is gone is taken over. The holder lets go when
// it no longer has a transfer running or a received file waiting (unlock()).
bool lock(std::unique_ptr<QLockFile>& lock, const QString& path, QString* error);
void unlock(std::unique_ptr<QLockFile>& lock);

// Deletes the temporary file; only an ordinary file, never anything else at its name.
// False when an ordinary file could not be deleted.
bool remove(const QString& path);

// Whether two names lead to the same file (links followed); false when either is missing.
bool sameFile(const QString& a, const QString& b);
// The lock file that goes with the temporary file at path.
QString lockPath(const QString& path);
// Whether name is that lock file, by name or by identity: saving there would have the lock
// taken for stale, or deleted with the temporary file.
bool isLockOf(const QString& name, const QString& path);

} // namespace tempfile
