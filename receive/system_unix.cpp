#include "receive/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receive
{
namespace system
{

QString defaultTempPath()
{
    // One folder named after the program under the user's cache, whatever the organisation.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/quayline/qlrecv.tmp");
}

bool usableFolder(const QString& dir, QString* error)
{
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
}

int createOwn(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const QString notOrdinary =
        QObject::tr("%1 is not an ordinary file; it is left alone. Remove it and try again.")
            .arg(path);
    struct stat st {
    };
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = S_ISLNK(st.st_mode) ? QObject::tr("%1 is a link; it is left alone.").arg(path)
                                     : notOrdinary;
        return -1;
    }
    // Non-blocking, so a FIFO put there meanwhile cannot hold the window; emptied only once it
    // is known to be an ordinary file. Read too, by the check that decodes it as it arrives.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno == ELOOP   ? QObject::tr("%1 is a link; it is left alone.").arg(path)
                 : errno == ENXIO ? notOrdinary
                                  : QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = notOrdinary;
        return -1;
    }
    // Only a file with something in it is emptied: ext4 writes a file out when it is closed
    // after being truncated (its guard for files replaced that way), which would hold the
    // window for tens of milliseconds at the end of every transfer.
    if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    return fd;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<texts::DeviceAccess> deviceAccess(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        texts::DeviceAccess d;
        d.mode = st.st_mode;
        const passwd* owner = ::getpwuid(st.st_uid);
        d.owner = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
        const group* g = ::getgrgid(st.st_gid);
        d.group = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid);
        // In the group by the user database, whether or not this session has it yet.
        if (const passwd* me = ::getpwuid(::geteuid())) {
            d.inGroup = me->pw_gid == st.st_gid;
            for (char** member = g ? g->gr_mem : nullptr; member && *member && !d.inGroup; ++member)
                d.inGroup = !std::strcmp(*member, me->pw_name);
        }
        return d;
    }
    return std::nullopt;
}

} // namespace system
} // namespace receive
