#include "tempfile.h"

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
#endif

namespace tempfile
{

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/qlrecv.tmp");
}

static bool makePrivateFolder(const QString& dir, QString* error)
{
    if (QFileInfo::exists(dir))
        return true;
    if (!QDir().mkpath(dir)) {
        *error = QObject::tr("The folder %1 could not be created.").arg(dir);
        return false;
    }
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

bool create(QFile& file, const QString& path, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (!makePrivateFolder(QFileInfo(path).absolutePath(), error))
        return false;
    return createPrivate(file, path, error);
}

bool remove(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

bool lock(std::unique_ptr<QLockFile>& lock, const QString& path, QString* error)
{
    if (lock && lock->isLocked())
        return true;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isSymLink())
        return true;
    if (!makePrivateFolder(info.absolutePath(), error))
        return false;
    lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    lock->setStaleLockTime(0); // stale only when its program is gone, however old
    if (lock->tryLock(0))
        return true;
    if (error)
        *error = lock->error() == QLockFile::LockFailedError
                     ? QObject::tr("Another Quayline is using the temporary file %1. Save or "
                                   "leave its received file there first.")
                           .arg(path)
                     : QObject::tr("The lock file %1.lock could not be created.").arg(path);
    lock.reset();
    return false;
}

bool createPrivate(QFile& file, const QString& path, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno == ELOOP ? QObject::tr("%1 is a link; it is left alone.").arg(path)
                                : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    // Unbuffered, so a write error (a full disk) shows at the write that meets it.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
#endif
}

} // namespace tempfile
