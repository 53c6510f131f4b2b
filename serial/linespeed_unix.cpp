#include "serial/linespeed.h"

#ifdef __linux__
// The kernel's own termios2, for speeds as numbers; glibc's termios.h may not be in this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

std::int64_t lineSpeed(int fd)
{
    struct termios2 tio {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return std::int64_t(tio.c_ospeed);
}

bool setLineSpeed(int fd, std::int32_t baud)
{
    struct termios2 tio {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = tio.c_ospeed = speed_t(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}
#else
std::int64_t lineSpeed(int)
{
    return -1;
}

#include <cerrno>
#include <termios.h>

bool setLineSpeed(int fd, std::int32_t baud)
{
    // Only the speeds termios names, elsewhere.
    static const struct {
        std::int32_t baud;
        speed_t speed;
    } speeds[] = {{300, B300},       {1200, B1200},    {2400, B2400},   {4800, B4800},
                  {9600, B9600},     {19200, B19200},  {38400, B38400}, {57600, B57600},
                  {115200, B115200}, {230400, B230400}};
    for (const auto& s : speeds) {
        if (s.baud != baud)
            continue;
        struct termios tio {
        };
        if (::tcgetattr(fd, &tio) != 0)
            return false;
        ::cfsetispeed(&tio, s.speed);
        ::cfsetospeed(&tio, s.speed);
        return ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    errno = EINVAL;
    return false;
}
#endif
