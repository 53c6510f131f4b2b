#include "serial/system.h"

#include "serial/serial.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

namespace serial
{
namespace system
{
namespace
{

// Sent to the reader's thread to break a read that is blocked. SIGURG is ignored by default and
// means nothing to a program without sockets, so no other part of the process cares about it.
constexpr int InterruptSignal = SIGURG;

void onInterrupt(int) {}

void installInterruptHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {
        };
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the read must return EINTR
        ::sigaction(InterruptSignal, &sa, nullptr);
    });
}

} // namespace

qint64 readSome(LineReader::Handle fd, char* into, qint64 size, int* error)
{
    const ssize_t n = ::read(fd, into, size_t(size));
    if (n > 0)
        return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0; // stopping, or a stray signal
    // A terminal reads 0 once hung up (an adapter unplugged) and EIO once the other end of a
    // pseudo-terminal has closed; either way no byte will come again.
    *error = n < 0 ? errno : 0;
    return -1;
}

void prepareInterrupt()
{
    installInterruptHandler();
}

void takeInterrupt()
{
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, InterruptSignal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
}

void sleepFor(std::chrono::microseconds time)
{
    // stop() breaks the sleep with its signal, as it breaks a read.
    const timespec ts{time_t(time.count() / 1000000), long(time.count() % 1000000) * 1000};
    ::nanosleep(&ts, nullptr);
}

void interruptReader(LineReader::Handle fd, std::thread& thread)
{
    // A read that starts from now on returns at once; one already waiting is broken by the
    // signal. The flag is on the open file, so it is set before the signal can be missed.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::pthread_kill(thread.native_handle(), InterruptSignal);
}

bool driverStatus(LineReader::Handle fd, DriverStatus* status)
{
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        return false;
    status->queued = std::max(waiting, 0);
    return true;
}

bool errorFlagsInStatus()
{
    return false;
}

std::optional<LineCounts> lineCounts(SerialPort& port)
{
#ifdef Q_OS_LINUX
    const qintptr fd = port.handle();
    serial_icounter_struct c{};
    if (fd < 0 || ::ioctl(int(fd), TIOCGICOUNT, &c) != 0)
        return std::nullopt;
    // The driver counts breaks; the reader knows where those it marked were.
    LineCounts counts = port.lineMarks();
    counts.framing = c.frame;
    counts.parity = c.parity;
    counts.overrun = c.overrun;
    counts.bufferOverrun = c.buf_overrun;
    counts.received = c.rx;
    counts.breaks = std::max<qint64>(counts.breaks, c.brk);
    return counts;
#else
    return std::nullopt;
#endif
}

QList<portlist::Port> detectedPorts()
{
    using portlist::Port;
    QList<Port> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.append({info.systemLocation(), info.description(), info.manufacturer(),
                    info.serialNumber(), info.hasVendorIdentifier()});
    return out;
}

} // namespace system
} // namespace serial
