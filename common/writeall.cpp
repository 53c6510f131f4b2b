#include "common/writeall.h"

#include "common/system.h"

#include <cerrno>

int writeAll(int fd, const char* data, qint64 size, const std::function<void(qint64)>& wrote)
{
    while (size > 0) {
        const qint64 n = common::system::writeSome(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                common::system::waitWritable(fd);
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
