#include "common/system.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace common
{
namespace system
{

QString numberedPort(int number)
{
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

qint64 writeSome(int fd, const char* data, qint64 size)
{
    return ::write(fd, data, size_t(size));
}

void waitWritable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
}

int closeDescriptor(int fd)
{
    return ::close(fd);
}

void* consoleOf(int)
{
    return nullptr;
}

// There is no console of that kind here: consoleOf() finds none.
qint64 writeConsole(void*, const char*, qint64)
{
    errno = ENOTTY;
    return -1;
}

std::thread startWithoutSignals(std::function<void()> body)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

} // namespace system
} // namespace common
