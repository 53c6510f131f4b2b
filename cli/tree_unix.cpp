// A tree's folders on Unix: each made and opened by descriptor, below the one before it.
#include "cli/tree.h"

#include "cli/names.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tree
{

int openChild(int parent, const QString& name, QString* used, bool* made, QString* error)
{
    *made = false;
    for (int k = 1; k < 1000; ++k) {
        const QString candidate = k == 1 ? name : names::variant(name, k);
        const QByteArray encoded = QFile::encodeName(candidate);
        if (::mkdirat(parent, encoded.constData(), 0777) == 0)
            *made = true;
        else if (errno != EEXIST) {
            *error =
                QStringLiteral("%1 could not be made: %2").arg(candidate, qt_error_string(errno));
            return -1;
        }
        // A link, a file, a FIFO or another user's folder there is not ours to go into.
        const int fd =
            ::openat(parent, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR || errno == EACCES)
                continue;
            *error =
                QStringLiteral("%1 could not be opened: %2").arg(candidate, qt_error_string(errno));
            return -1;
        }
        struct stat st {
        };
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
            ::close(fd);
            *made = false;
            continue;
        }
        *used = candidate;
        return fd;
    }
    *error = QStringLiteral("every variant of %1 is taken").arg(name);
    return -1;
}

bool writeNew(int fd, const QString& name, const QByteArray& bytes, QString* error)
{
    const QByteArray encoded = QFile::encodeName(name);
    const int out = ::openat(fd, encoded.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        *error = errno == EEXIST ? QStringLiteral("%1 exists already").arg(name)
                                 : qt_error_string(errno);
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const int failed = done < bytes.size() ? (errno ? errno : ENOSPC) : 0;
    if (::close(out) != 0 || failed) {
        *error = qt_error_string(failed ? failed : errno);
        ::unlinkat(fd, encoded.constData(), 0);
        return false;
    }
    return true;
}

bool setTime(int fd, const QDateTime& when)
{
    const timespec times[2] = {{time_t(when.toSecsSinceEpoch()), 0},
                               {time_t(when.toSecsSinceEpoch()), 0}};
    return ::futimens(fd, times) == 0;
}

bool setComment(int fd, const QByteArray& commentLatin1)
{
    const QByteArray value = QString::fromLatin1(commentLatin1).toUtf8();
    return ::fsetxattr(fd, "user.xdg.comment", value.constData(), size_t(value.size()), 0) == 0;
}

} // namespace tree
