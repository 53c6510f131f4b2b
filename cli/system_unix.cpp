/*
 * Answers through POSIX calls on the descriptor given, or with a fixed value where Unix settles
 * the matter: folders can be made, case tells names apart, and there is no separate console to
 * write to.
 */
#include "cli/system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recv
{
namespace system
{

bool isTerminal(int fd)
{
    return ::isatty(fd);
}

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

bool writeConsole(const QString&)
{
    return false;
}

bool makesFolders()
{
    return true;
}

Qt::CaseSensitivity folderCase()
{
    return Qt::CaseSensitive;
}

bool refusesWindowsNames()
{
    return false;
}

int duplicate(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int reopenForReading(int fd)
{
    // Opening the /proc link gives an open file with its own offset; without /proc the open fails
    // and -1 is returned.
    return ::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_CLOEXEC);
}

QByteArray readAt(int fd, qint64 offset, qint64 size)
{
    QByteArray bytes(qsizetype(std::max<qint64>(size, 0)), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(size - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file: the result is then shorter than asked.
        if (n <= 0)
            break;
        got += n;
    }
    bytes.resize(qsizetype(got));
    return bytes;
}

bool truncateTo(int fd, qint64 size)
{
    return ::ftruncate(fd, off_t(size)) == 0;
}

void giveNewFileMode(int fd)
{
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

} // namespace system
} // namespace recv
