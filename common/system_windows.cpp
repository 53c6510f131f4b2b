#include "common/system.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <string>

#include <io.h>
#include <windows.h>

namespace common
{
namespace system
{

QString numberedPort(int number)
{
    return QStringLiteral("COM%1").arg(number);
}

qint64 writeSome(int fd, const char* data, qint64 size)
{
    return ::_write(fd, data, unsigned(std::min<qint64>(size, 1 << 30)));
}

void waitWritable(int fd)
{
    Q_UNUSED(fd);
    ::Sleep(1);
}

int closeDescriptor(int fd)
{
    return ::_close(fd);
}

void* consoleOf(int fd)
{
    const HANDLE handle = HANDLE(::_get_osfhandle(fd));
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

qint64 writeConsole(void* console, const char* data, qint64 size)
{
    const std::wstring wide = QString::fromUtf8(data, qsizetype(size)).toStdWString();
    for (size_t at = 0; at < wide.size();) {
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<size_t>(wide.size() - at, 8192));
        if (!::WriteConsoleW(HANDLE(console), wide.data() + at, chunk, &n, nullptr) || n == 0) {
            errno = EIO;
            return -1;
        }
        at += n;
    }
    return size;
}

std::thread startWithoutSignals(std::function<void()> body)
{
    return std::thread(std::move(body));
}

} // namespace system
} // namespace common
