#include "common/writeall.h"

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace
{

qint64 writeSome(int fd, const char* data, qint64 size)
{
#ifdef Q_OS_WIN
    return ::_write(fd, data, unsigned(std::min<qint64>(size, 1 << 30)));
#else
    return ::write(fd, data, size_t(size));
#endif
}

// Until fd takes more bytes. Windows has no poll() for a descriptor, and its C library's writes
// block anyway: a short sleep stands in, should one ever say EAGAIN.
void waitWritable(int fd)
{
#ifdef Q_OS_WIN
    Q_UNUSED(fd);
    ::Sleep(1);
#else
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
#endif
}

} // namespace

int writeAll(int fd, const char* data, qint64 size, const std::function<void(qint64)>& wrote)
{
    while (size > 0) {
        const qint64 n = writeSome(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                waitWritable(fd);
                continue;
            }
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= n;
        if (wrote)
            wrote(n);
    }
    return 0;
}
