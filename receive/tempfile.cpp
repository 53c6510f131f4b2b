#include "receive/tempfile.h"

#include "receive/outputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace tempfile
{

QString defaultPath()
{
#ifdef Q_OS_WIN
    // The user's local application data (AppData\Local, which does not roam), in a folder
    // named after the program.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quayline/qlrecv.tmp");
#else
    // One folder named after the program under the user's cache, whatever the organisation.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/quayline/qlrecv.tmp");
#endif
}

bool usableFolder(const QString& dir, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0) {
        if (errno != ENOENT || !QDir().mkpath(QFileInfo(dir).absolutePath()) ||
            (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) ||
            ::stat(path.constData(), &st) != 0) {
            *error = QObject::tr("The folder %1 could not be created: %2")
                         .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = QObject::tr("%1 is not a folder.").arg(dir);
        return false;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = QObject::tr("The folder %1 is not yours alone: it must belong to you and be "
                             "writable by you only, or someone else could change the received "
                             "file. Remove the folder (Quayline makes it anew), or give it to "
                             "yourself with mode 700.")
                     .arg(dir);
        return false;
    }
    return true;
#else
    if (QFileInfo(dir).isDir() || QDir().mkpath(dir))
        return true;
    *error = QObject::tr("The folder %1 could not be created.").arg(dir);
    return false;
#endif
}

bool create(OutputFile& file, const QString& path, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (!usableFolder(QFileInfo(path).absolutePath(), error))
        return false;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const QString notOrdinary =
        QObject::tr("%1 is not an ordinary file; it is left alone. Remove it and try again.")
            .arg(path);
    struct stat st {
    };
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = S_ISLNK(st.st_mode) ? QObject::tr("%1 is a link; it is left alone.").arg(path)
                                     : notOrdinary;
        return false;
    }
    // Non-blocking, so a FIFO put there meanwhile cannot hold the window; emptied only once it
    // is known to be an ordinary file. Read too, by the check that decodes it as it arrives.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno == ELOOP   ? QObject::tr("%1 is a link; it is left alone.").arg(path)
                 : errno == ENXIO ? notOrdinary
                                  : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = notOrdinary;
        return false;
    }
    // Only a file with something in it is emptied: ext4 writes a file out when it is closed
    // after being truncated (its guard for files replaced that way), which would hold the
    // window for tens of milliseconds at the end of every transfer.
    if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
#else
    // By its UTF-16 name: a user's folder may hold letters the ANSI code page lacks.
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#endif
    file.openDescriptor(fd);
    return true;
}

bool remove(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool sameFile(const QString& a, const QString& b)
{
#ifdef Q_OS_UNIX
    struct stat sa {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#else
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca.compare(cb, Qt::CaseInsensitive) == 0;
#endif
}

QString lockPath(const QString& path)
{
    return path + QStringLiteral(".lock");
}

bool isLockOf(const QString& name, const QString& path)
{
    const QString lock = lockPath(path);
    return sameFile(name, lock) || QDir::cleanPath(QFileInfo(name).absoluteFilePath()) ==
                                       QDir::cleanPath(QFileInfo(lock).absoluteFilePath());
}

bool lock(std::unique_ptr<QLockFile>& lock, const QString& path, QString* error)
{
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
    lock.reset();
    return false;
}

void unlock(std::unique_ptr<QLockFile>& lock)
{
    lock.reset(); // QLockFile lets go as it goes
}

} // namespace tempfile
