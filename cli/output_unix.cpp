// A single file's destination on Unix: a link is followed, a device or a FIFO is written
// straight into, and a file replaced keeps the mode, owner and group "cat > NAME" would leave.
#include "cli/output.h"

#include "cli/system.h"
#include "receive/outputfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString systemError(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The end of a chain of links, even when it names nothing yet; empty for a loop.
QString followLinks(QString path)
{
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        path = info.symLinkTarget();
    }
    return {};
}

// The mode "cat > NAME" leaves: an existing file keeps its own, a new one gets 0666 less the
// umask.
unsigned catMode(const QString& target)
{
    struct stat st {
    };
    if (::stat(encoded(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool Destination::planFile(const QString& name, QString* error)
{
    struct stat st {
    };
    if (::stat(encoded(name).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = QStringLiteral("%1 is a folder; name a file in it").arg(name);
            return false;
        }
        // /dev/stdout and its kind name whatever the descriptor is; write where it points.
        const QString canonical = QFileInfo(name).canonicalFilePath();
        if (!S_ISREG(st.st_mode) || canonical.startsWith(QLatin1String("/proc/"))) {
            kind_ = Kind::Straight;
            return true;
        }
        target_ = canonical;
    } else {
        target_ = followLinks(name);
        if (target_.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(name, systemError(ELOOP));
            return false;
        }
    }
    kind_ = Kind::Replace;
    const QString folder = QFileInfo(target_).absolutePath();
    struct stat dir {
    };
    if (::stat(encoded(folder).constData(), &dir) != 0) {
        *error = errno == ENOENT ? QStringLiteral("the folder %1 does not exist").arg(folder)
                                 : QStringLiteral("%1: %2").arg(folder, systemError());
        return false;
    }
    if (!S_ISDIR(dir.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (::access(encoded(folder).constData(), W_OK | X_OK) != 0) {
        *error = QStringLiteral("cannot write in the folder %1 (%2)").arg(folder, systemError());
        return false;
    }
    mode_ = catMode(target_);
    if (struct stat old{}; ::stat(encoded(target_).constData(), &old) == 0) {
        owner_ = old.st_uid;
        group_ = old.st_gid;
    }
    return true;
}

bool Destination::prepareStandardOutput(QString*)
{
    struct stat st {
    };
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
        uncheckable_ = QStringLiteral("standard output is not a file");
    else if (st.st_size != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_CUR) != 0)
        uncheckable_ = QStringLiteral("standard output holds other bytes before it");
    // The same file, opened anew for reading: the descriptor we were given may be
    // write-only.
    else if ((checkFd_ = ::open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0)
        uncheckable_ =
            QStringLiteral("standard output cannot be read back (%1)").arg(systemError());
    return true;
}

bool Destination::openStraight(OutputFile& file, QString* error)
{
    const int fd =
        ::open(encoded(name_).constData(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENXIO ? QStringLiteral("%1 is a FIFO that nothing reads; start "
                                                 "its reader first")
                                      .arg(name_)
                                : QStringLiteral("%1: %2").arg(name_, systemError());
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    uncheckable_ = QStringLiteral("%1 is not a file").arg(name_);
    const bool opened = file.openDescriptor(fd);
    file.setWriteBehind(true);
    return opened;
}

int Destination::createPart(QString* error) const
{
    const QByteArray part = encoded(this->part());
    // Always a new file: a stale one is unlinked, never written through (it may be a hard link
    // to someone's file); anything else at that name is left alone.
    struct stat st {
    };
    if (::lstat(part.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not an ordinary file; it is left alone")
                         .arg(this->part());
            return -1;
        }
        if (::unlink(part.constData()) != 0) {
            *error =
                QStringLiteral("%1 could not be replaced: %2").arg(this->part(), systemError());
            return -1;
        }
    }
    const int fd =
        // Read too, by the check that decodes it while it arrives.
        ::open(part.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        *error = QStringLiteral("%1 could not be created: %2").arg(this->part(), systemError());
    return fd;
}

bool Destination::settleMode(OutputFile& file, QString* error) const
{
    // Private while it is being written; the finished file gets the mode cat would give it,
    // and a file replaced keeps its owner and group (root writing over a user's file must not
    // take it from them). An ordinary user keeps what group it can.
    if (owner_ >= 0) {
        const int fd = file.descriptor();
        [[maybe_unused]] const bool owned = ::fchown(fd, uid_t(owner_), gid_t(group_)) == 0 ||
                                            ::fchown(fd, uid_t(-1), gid_t(group_)) == 0;
    }
    // A file system that keeps no modes (FAT through FUSE says ENOSYS) still takes the file.
    const auto modeRefused = [&] {
        return ::fchmod(file.descriptor(), mode_) != 0 && errno != ENOSYS && errno != EPERM &&
               errno != ENOTSUP && errno != EOPNOTSUPP;
    };
    if (!file.flushPending() || modeRefused()) {
        *error = QStringLiteral("%1: %2").arg(
            part(), file.errorString().isEmpty() ? systemError() : file.errorString());
        return false;
    }
    return true;
}

bool Destination::renameOverTarget(QString* why) const
{
    if (::rename(encoded(part()).constData(), encoded(target_).constData()) == 0)
        return true;
    *why = systemError();
    return false;
}
