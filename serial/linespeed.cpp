#include "serial/linespeed.h"

#ifdef Q_OS_LINUX
// The kernel's own termios2, for speeds as numbers; glibc's termios.h may not be in this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

qint64 lineSpeed(int fd)
{
    struct termios2 tio {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return qint64(tio.c_ospeed);
}
#else
qint64 lineSpeed(int)
{
    return -1;
}
#endif
