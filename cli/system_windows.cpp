/*
 * Answers through the C runtime's descriptors and the console API, with fixed values where Windows
 * settles the matter: case does not tell names apart, and neither a tree's folders nor a second
 * opening for reading is offered.
 */
#include "cli/system.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <io.h>

namespace recv
{
namespace system
{

bool isTerminal(int fd)
{
    return ::_isatty(fd);
}

void ignoreBrokenPipe() {}

bool writeConsole(const QString& text)
{
    const HANDLE handle = HANDLE(::_get_osfhandle(::_fileno(stdout)));
    DWORD mode;
    // The mode can be had only of a console, so a file or a pipe stops here with nothing written.
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return false;
    // Text still in stdout's buffer must come out before what goes straight to the handle.
    std::fflush(stdout);
    const std::wstring wide = text.toStdWString();
    DWORD n = 0;
    // Written in pieces: 20,000 UTF-16 units go as 8192, 8192 and 3616 when each is taken whole.
    for (size_t at = 0; at < wide.size(); at += n)
        if (!::WriteConsoleW(handle, wide.data() + at,
                             DWORD(std::min<size_t>(wide.size() - at, 8192)), &n, nullptr) ||
            n == 0)
            break;
    return true;
}

bool makesFolders()
{
    return false;
}

Qt::CaseSensitivity folderCase()
{
    return Qt::CaseInsensitive;
}

bool refusesWindowsNames()
{
    return true;
}

int duplicate(int fd)
{
    return ::_dup(fd);
}

int reopenForReading(int)
{
    return -1;
}

QByteArray readAt(int fd, qint64 offset, qint64 size)
{
    QByteArray bytes(qsizetype(std::max<qint64>(size, 0)), Qt::Uninitialized);
    qint64 got = 0;
    // A duplicate shares the writer's place in the file: it is put back after the read.
    const qint64 place = ::_lseeki64(fd, 0, SEEK_CUR);
    if (place >= 0 && ::_lseeki64(fd, offset, SEEK_SET) == offset) {
        while (got < size) {
            // At most 1,048,576 bytes a call, which fits the unsigned count and the int returned.
            const int n =
                ::_read(fd, bytes.data() + got, unsigned(std::min<qint64>(size - got, 1 << 20)));
            if (n <= 0)
                break;
            got += n;
        }
    }
    ::_lseeki64(fd, place, SEEK_SET);
    bytes.resize(qsizetype(got));
    return bytes;
}

bool truncateTo(int fd, qint64 size)
{
    return ::_chsize_s(fd, size) == 0;
}

void giveNewFileMode(int) {}

} // namespace system
} // namespace recv
