// Opening a serial port on Unix: one descriptor, locked against other programs (a UUCP lock
// file, the device's flock, TIOCEXCL) and set up through termios. No Qt: the front program of
// quayline-recv uses it before Qt has loaded.
#include "serial/portopen.h"

#include "serial/linespeed.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace portopen
{

namespace
{

// Where terminal programs keep their UUCP lock files, in the order they look.
const char* const lockFolders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                   "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                   "/var/lock/lockdev", "/run/lock"};

// No lock file of any program is longer; more is not read.
constexpr int MaxLockBytes = 256;

// The variable that names a port handed over across exec.
constexpr const char* HandedVariable = "QUAYLINE_HANDED_PORT";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& s)
{
    size_t from = 0, to = s.size();
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
    return s.substr(from, to - from);
}

// Whether process pid is alive: it exists, and is not a zombie, which holds nothing any more.
bool alive(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT; // no /proc to ask: it exists
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return true;
    text[n] = '\0';
    // "PID (name) S ...": the name may hold anything, its last ')' ends it.
    const char* name = std::strrchr(text, ')');
    if (!name || name[1] != ' ')
        return true;
    return name[2] != 'Z' && name[2] != 'X';
}

// A process's own name, as /proc gives it; empty when not known.
std::string processName(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? trimmed(std::string(text, size_t(n))) : std::string();
}

// Another program's lock file, as read through a descriptor that follows no link and never
// waits (a FIFO planted at the name), at most MaxLockBytes of it.
struct Lock {
    enum Kind { None, Held, Stale, Unreadable } kind = None;
    pid_t pid = 0;
    std::string program;
    portopen::Unreadable why = portopen::Unreadable::ReadError;
    int error = 0;
};

Lock readLock(int folder, const char* name)
{
    Lock lock;
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return lock;
        lock.kind = Lock::Unreadable;
        lock.why =
            errno == ELOOP ? portopen::Unreadable::SymbolicLink : portopen::Unreadable::ReadError;
        lock.error = errno;
        return lock;
    }
    struct stat st {
    };
    char text[MaxLockBytes];
    ssize_t n = -1;
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (plain)
        n = ::read(fd, text, sizeof text);
    const int readError = errno;
    ::close(fd);
    lock.kind = Lock::Unreadable;
    if (!plain) {
        lock.why = portopen::Unreadable::NotOrdinary;
        return lock;
    }
    if (n < 0) {
        lock.why = portopen::Unreadable::ReadError;
        lock.error = readError;
        return lock;
    }
    const std::string bytes(text, size_t(n));
    long long pid = -1;
    std::string program;
    bool textual = n > 0;
    for (const char c : bytes)
        textual = textual && ((c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t' ||
                              c == '\r' || (c >= 0x20 && c < 0x7f));
    if (n == 4 && st.st_size == 4 && !textual) {
        // As old UUCP programs write it: the PID as four bytes, in the machine's order.
        std::int32_t binary = 0;
        std::memcpy(&binary, text, 4);
        pid = binary;
    } else {
        // HDB: the PID in ASCII, padded ("      1234\n"), maybe followed by the program's name
        // on the same line or the next.
        const size_t end = bytes.find('\n');
        const std::string first = trimmed(bytes.substr(0, end));
        size_t digits = 0;
        while (digits < first.size() && digits < 10 && first[digits] >= '0' && first[digits] <= '9')
            ++digits;
        if (digits > 0 && (digits == first.size() || first[digits] == ' ')) {
            pid = std::strtoll(first.substr(0, digits).c_str(), nullptr, 10);
            program = trimmed(first.substr(digits));
            if (program.empty() && end != std::string::npos) {
                const size_t next = bytes.find('\n', end + 1);
                program = trimmed(bytes.substr(
                    end + 1, next == std::string::npos ? std::string::npos : next - end - 1));
            }
        }
    }
    if (pid <= 0 || pid > INT_MAX) {
        lock.why = portopen::Unreadable::NoProcess;
        return lock;
    }
    lock.pid = pid_t(pid);
    if (!alive(lock.pid)) {
        lock.kind = Lock::Stale;
        return lock;
    }
    lock.kind = Lock::Held;
    lock.program = program.empty() ? processName(lock.pid) : program;
    return lock;
}

// The UUCP lock file other programs look for, made or refused.
Result lock(const std::string& name, const char* program, Opened* out)
{
    Result r;
    if (name.size() > NAME_MAX) {
        r.failure = Failure::NameTooLong;
        return r;
    }
    // Every folder's lock is honoured while its process lives, whatever its form; one whose
    // process is gone is taken over. Its age says nothing: a lock is never judged by it.
    int ours = -1;
    for (const char* path : lockFolders) {
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        const Lock found = readLock(folder, name.c_str());
        if (found.kind == Lock::Held || found.kind == Lock::Unreadable) {
            ::close(folder);
            if (ours >= 0)
                ::close(ours);
            r.lockFile = std::string(path) + '/' + name;
            if (found.kind == Lock::Held) {
                r.failure = Failure::LockHeld;
                r.holderPid = found.pid;
                r.holderProgram = found.program;
            } else {
                r.failure = Failure::LockUnreadable;
                r.unreadable = found.why;
                r.error = found.error;
            }
            return r;
        }
        if (found.kind == Lock::Stale)
            ::unlinkat(folder, name.c_str(), 0);
        if (ours < 0 && ::faccessat(folder, ".", W_OK, AT_EACCESS) == 0)
            ours = folder;
        else
            ::close(folder);
    }
    if (ours < 0) {
        r.failure = Failure::NoLockFolder;
        return r;
    }
    // Written whole under a name of our own, then linked to the lock's name only where nothing
    // is: another program never reads half a lock, and two never both take the port.
    const std::string temporary = "LTMP." + std::to_string(::getpid());
    ::unlinkat(ours, temporary.c_str(), 0);
    const int fd = ::openat(ours, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%10d\n", int(::getpid()));
    const std::string text = pid + std::string(program) + '\n';
    if (fd >= 0)
        ::fchmod(fd, 0644); // for every program to read, whatever the umask
    const bool made = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool linked = made && ::linkat(ours, temporary.c_str(), ours, name.c_str(), 0) == 0;
    const int linkError = errno;
    ::unlinkat(ours, temporary.c_str(), 0);
    if (!linked) {
        if (fd >= 0)
            ::close(fd);
        ::close(ours);
        // EEXIST: another program was quicker.
        r.failure = made && linkError == EEXIST ? Failure::LockTaken : Failure::NoLockFolder;
        return r;
    }
    out->lockDir = ours;
    out->lockFd = fd;
    out->lockName = name;
    return r;
}

void unlock(Opened& out)
{
    if (out.lockFd < 0)
        return;
    // Only while the name is still our lock: someone may have taken it over meanwhile.
    struct stat mine {
    }, there{};
    if (::fstat(out.lockFd, &mine) == 0 &&
        ::fstatat(out.lockDir, out.lockName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        ::unlinkat(out.lockDir, out.lockName.c_str(), 0);
    ::close(out.lockFd);
    ::close(out.lockDir);
    out.lockFd = out.lockDir = -1;
}

// Our descriptor comes first, so a port another program holds is refused before its settings
// are touched.
Result openDevice(const std::string& device, Opened* out)
{
    Result r;
    // Non-blocking, so that a modem port without carrier does not hold the open.
    out->fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (out->fd < 0) {
        r.error = errno;
        r.failure = Failure::OpenFailed;
        // /dev/tty is there, but stands for no device in a program without a terminal.
        if (struct stat st{}; r.error == ENXIO && ::stat(device.c_str(), &st) == 0 &&
                              S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0))
            r.failure = Failure::NoTerminal;
        return r;
    }
    if (!::isatty(out->fd)) {
        r.failure = Failure::NotATerminal;
        return r;
    }
    // Two readers would split the bytes between them. A terminal program that opens the port
    // after us is refused (TIOCEXCL), and one that opened it before us holds a flock, as picocom
    // and tio take. The flock is on the device itself, whatever name it was opened by.
    if (::flock(out->fd, LOCK_EX | LOCK_NB) != 0) {
        r.error = errno;
        r.failure = Failure::FlockFailed;
    }
    return r;
}

Result setLineUp(int fd, const Line& line)
{
    Result r;
    struct termios tio {
    };
    if (::tcgetattr(fd, &tio) != 0) {
        r.error = errno;
        r.failure = Failure::GetAttrFailed;
        return r;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[std::clamp(line.dataBits, 5, 8) - 5];
    switch (line.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        tio.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case Parity::Mark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#else
    default:
        r.failure = Failure::NoMarkParity;
        return r;
#endif
    }
    if (line.parity != Parity::None)
        tio.c_iflag |= INPCK;
    if (line.stopBits != StopBits::One)
        tio.c_cflag |= CSTOPB; // the receiver samples one in any case
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // At 1 a blocking read waits for the first byte, and 0 then means the line is gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        r.error = errno;
        r.failure = Failure::SetAttrFailed;
        return r;
    }
    if (!setLineSpeed(fd, line.baud)) {
        r.error = errno;
        r.failure = Failure::SpeedFailed;
    }
    return r;
}

Result finish(Opened* out, const Line& line)
{
    Result r;
    const int fd = out->fd;
    // A UART that cannot make the speed picks another without a word: its driver writes the
    // speed it took back into the settings. A few per cent either way is within what a line
    // tolerates (the nearest divisor of the UART's clock).
    if (const long long actual = lineSpeed(fd);
        actual > 0 && std::llabs(actual - line.baud) * 100 > (long long)line.baud * 3) {
        r.failure = Failure::SpeedDiffers;
        r.actualSpeed = actual;
        return r;
    }
    // DTR up, RTS down, as a terminal would. Devices without modem lines (pseudo-terminals)
    // refuse, and that is fine.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &dtr);
    ::ioctl(fd, TIOCMBIC, &rts);
    // A break or a byte with a framing or parity error is marked in place, not read as a byte
    // like any other (a break as a NUL that was never sent): the reader takes the marks out and
    // says where they were. A \377 of the data then comes doubled. Not on a pseudo-terminal,
    // which has neither, and whose bytes would all take the kernel's slower path for it.
    out->marked = !isPseudoTerminal(fd);
    struct termios tio {
    };
    if (out->marked && ::tcgetattr(fd, &tio) == 0) {
        tio.c_iflag |= PARMRK | INPCK;
        tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP);
    }
    if ((out->marked && ::tcsetattr(fd, TCSANOW, &tio) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        r.error = errno;
        r.failure = Failure::FinishFailed;
        return r;
    }
    // Programs that open the port after us are refused from here on.
    ::ioctl(fd, TIOCEXCL);
    return r;
}

bool parseNumber(const char*& at, long long* out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(at, &end, 10);
    if (end == at || errno != 0 || *end != ' ')
        return false;
    *out = v;
    at = end + 1;
    return true;
}

} // namespace

std::string lockNameFor(const std::string& device)
{
    // By the device's own name, so its lock file is the one other programs take for it (a
    // link's long name would make a lock of its own, or none): its path without /dev/.
    std::string name = device;
    if (char* canonical = ::realpath(device.c_str(), nullptr)) {
        name = canonical;
        std::free(canonical);
    }
    if (name.compare(0, 5, "/dev/") == 0)
        name.erase(0, 5);
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

Result open(const std::string& device, const Line& line, const char* program, Opened* out)
{
    *out = Opened{};
    Result r;
    struct stat st {
    };
    if (::stat(device.c_str(), &st) != 0) {
        r.error = errno;
        r.failure = Failure::StatFailed;
        return r;
    }
    // A regular file or a folder is never opened, so it cannot be read or changed.
    if (!S_ISCHR(st.st_mode)) {
        r.failure = Failure::NotCharDevice;
        return r;
    }
    r = openDevice(device, out);
    if (r.failure == Failure::None)
        r = lock(lockNameFor(device), program, out);
    if (r.failure == Failure::None)
        r = setLineUp(out->fd, line);
    if (r.failure == Failure::None)
        r = finish(out, line);
    if (r.failure != Failure::None)
        release(*out);
    return r;
}

void release(Opened& out)
{
    if (out.fd >= 0) {
        // Let others open the device again; the flock goes with the close.
        ::ioctl(out.fd, TIOCNXCL);
        ::close(out.fd);
        out.fd = -1;
    }
    unlock(out);
}

bool canVanish(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    char* device = ::realpath(path, nullptr);
    if (!device)
        return false; // not in sysfs: a pseudo-terminal
    const std::string where = device;
    std::free(device);
    return where.find("/usb") != std::string::npos || where.find("/rfcomm") != std::string::npos ||
           where.find("/bluetooth") != std::string::npos;
}

bool isPseudoTerminal(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    return ::access(path, F_OK) != 0;
}

int heldBit(int signal)
{
    return signal == SIGINT ? 1 : signal == SIGTERM ? 2 : signal == SIGHUP ? 4 : 0;
}

bool handOver(const Opened& port, const std::string& device, const Line& line, int heldSignals)
{
    for (const int fd : {port.fd, port.lockDir, port.lockFd})
        if (::fcntl(fd, F_SETFD, 0) != 0)
            return false;
    // The numbers first, the path last: it may hold anything but a NUL.
    const std::string value =
        std::to_string(port.fd) + ' ' + std::to_string(port.lockDir) + ' ' +
        std::to_string(port.lockFd) + ' ' + std::to_string(line.baud) + ' ' +
        std::to_string(int(line.parity)) + ' ' + std::to_string(line.dataBits) + ' ' +
        std::to_string(int(line.stopBits)) + ' ' + std::to_string(int(port.marked)) + ' ' +
        std::to_string(heldSignals) + ' ' + device;
    return ::setenv(HandedVariable, value.c_str(), 1) == 0;
}

bool takeHanded(Handed* out)
{
    const char* value = std::getenv(HandedVariable);
    if (!value)
        return false;
    const std::string text = value;
    ::unsetenv(HandedVariable); // no child of ours sees it
    const char* at = text.c_str();
    long long n[9];
    for (long long& v : n)
        if (!parseNumber(at, &v))
            return false;
    out->heldSignals = int(n[8]);
    Handed h;
    h.heldSignals = int(n[8]);
    h.device = at;
    h.port.fd = int(n[0]);
    h.port.lockDir = int(n[1]);
    h.port.lockFd = int(n[2]);
    h.line.baud = std::int32_t(n[3]);
    h.line.parity = Parity(n[4]);
    h.line.dataBits = int(n[5]);
    h.line.stopBits = StopBits(n[6]);
    h.port.marked = n[7] != 0;
    // Nothing of it goes further than this program, whatever comes of it.
    for (const int fd : {h.port.fd, h.port.lockDir, h.port.lockFd})
        if (fd < 3 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
            return false;
    h.port.lockName = lockNameFor(h.device);
    // The descriptor is the device's, the lock file is at its name and holds our PID.
    struct stat device {
    }, port{}, mine{}, there{};
    char lockText[MaxLockBytes];
    ssize_t got = -1;
    const int lockRead = ::openat(h.port.lockDir, h.port.lockName.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (lockRead >= 0) {
        if (::fstat(lockRead, &there) == 0 && S_ISREG(there.st_mode))
            got = ::read(lockRead, lockText, sizeof lockText - 1);
        ::close(lockRead);
    }
    const bool ours = ::stat(h.device.c_str(), &device) == 0 && S_ISCHR(device.st_mode) &&
                      ::fstat(h.port.fd, &port) == 0 && S_ISCHR(port.st_mode) &&
                      port.st_rdev == device.st_rdev && ::isatty(h.port.fd) &&
                      ::fstat(h.port.lockFd, &mine) == 0 && got > 0 &&
                      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino &&
                      (lockText[got] = '\0', std::strtoll(lockText, nullptr, 10) == ::getpid());
    if (!ours) {
        release(h.port);
        return false;
    }
    *out = std::move(h);
    return true;
}

} // namespace portopen
