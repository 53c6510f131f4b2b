/*
 * Prepares, removes and locks the temporary file at a given path, leaving what differs between
 * platforms to receive::system. Both create() and lock() check the folder first, so either may be
 * the first to need it. The lock is a separate file beside the temporary one, and create() does
 * not look at it: holding it is up to the caller.
 */
#include "receive/tempfile.h"

#include "receive/outputfile.h"
#include "receive/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

namespace tempfile
{

QString defaultPath()
{
    return receive::system::defaultTempPath();
}

bool usableFolder(const QString& dir, QString* error)
{
    // The system functions write to *error without testing it, so a null is replaced by a local
    // string.
    QString ignored;
    if (!error)
        error = &ignored;
    return receive::system::usableFolder(dir, error);
}

bool create(OutputFile& file, const QString& path, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (!usableFolder(QFileInfo(path).absolutePath(), error))
        return false;
    const int fd = receive::system::createOwn(path, error);
    if (fd < 0)
        return false;
    file.openDescriptor(fd);
    return true;
}

bool remove(const QString& path)
{
    // isFile() follows links, so a dangling link needs the second test. A missing path or a folder
    // counts as success and is left alone.
    const QFileInfo info(path);
    if (!info.isFile() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool sameFile(const QString& a, const QString& b)
{
    return receive::system::sameFile(a, b);
}

QString lockPath(const QString& path)
{
    return path + QStringLiteral(".lock");
}

bool isLockOf(const QString& name, const QString& path)
{
    const QString lock = lockPath(path);
    // sameFile() is false unless both exist; comparing cleaned paths also matches a lock not yet
    // created, "/a/./f.lock" with "/a/f.lock".
    return sameFile(name, lock) || QDir::cleanPath(QFileInfo(name).absoluteFilePath()) ==
                                       QDir::cleanPath(QFileInfo(lock).absoluteFilePath());
}

bool lock(std::unique_ptr<QLockFile>& lock, const QString& path, QString* error)
{
    // A lock already held is kept whatever the path; changing paths takes unlock() first.
    if (lock && lock->isLocked())
        return true;
    if (!usableFolder(QFileInfo(path).absolutePath(), error))
        return false;
    lock = std::make_unique<QLockFile>(lockPath(path));
    lock->setStaleLockTime(0); // stale only when its program is gone, however old
    if (lock->tryLock(0))
        return true;
    if (error)
        *error = lock->error() == QLockFile::LockFailedError
                     ? QObject::tr("Another Quayline is using the temporary file %1: it is "
                                   "receiving a file, or has received one that is not saved "
                                   "yet. Save that file or close that Quayline, then try again.")
                           .arg(path)
                     : QObject::tr("The lock file %1.lock could not be created.").arg(path);
    // Dropped only after error() has been read from it.
    lock.reset();
    return false;
}

void unlock(std::unique_ptr<QLockFile>& lock)
{
    lock.reset(); // QLockFile lets go as it goes
}

} // namespace tempfile
