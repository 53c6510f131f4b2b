// The serial port on Unix: one descriptor, locked against other programs, set up through
// termios and read by the LineReader.
#include "serial/serial.h"

#include "common/printable.h"
#include "serial/linereader.h"
#include "serial/linespeed.h"

#include <QCoreApplication>
#include <QFileInfo>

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

namespace
{

// Where terminal programs keep their UUCP lock files, in the order they look.
const char* const lockFolders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                   "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                   "/var/lock/lockdev", "/run/lock"};

// No lock file of any program is longer; more is not read.
constexpr int MaxLockBytes = 256;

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
QByteArray processName(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? QByteArray(text, int(n)).trimmed() : QByteArray();
}

// Another program's lock file, as read through a descriptor that follows no link and never
// waits (a FIFO planted at the name), at most MaxLockBytes of it.
struct Lock {
    enum Kind { None, Held, Stale, Unreadable } kind = None;
    pid_t pid = 0;
    QString holder; // "minicom (PID 1234)", for a lock that is held
    QString why;    // for a lock that cannot be read
};

Lock readLock(int folder, const QByteArray& name)
{
    Lock lock;
    const int fd = ::openat(folder, name.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return lock;
        lock.kind = Lock::Unreadable;
        lock.why = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                  : QString::fromLocal8Bit(std::strerror(errno));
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
        lock.why = QStringLiteral("it is not an ordinary file");
        return lock;
    }
    if (n < 0) {
        lock.why = QString::fromLocal8Bit(std::strerror(readError));
        return lock;
    }
    const QByteArray bytes(text, int(n));
    qint64 pid = -1;
    QByteArray program;
    bool textual = n > 0;
    for (const char c : bytes)
        textual = textual && ((c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t' ||
                              c == '\r' || (c >= 0x20 && c < 0x7f));
    if (n == 4 && st.st_size == 4 && !textual) {
        // As old UUCP programs write it: the PID as four bytes, in the machine's order.
        qint32 binary = 0;
        std::memcpy(&binary, text, 4);
        pid = binary;
    } else {
        // HDB: the PID in ASCII, padded ("      1234\n"), maybe followed by the program's name
        // on the same line or the next.
        const QList<QByteArray> lines = bytes.split('\n');
        const QByteArray first = lines[0].trimmed();
        qsizetype digits = 0;
        while (digits < first.size() && digits < 10 && first[digits] >= '0' && first[digits] <= '9')
            ++digits;
        if (digits > 0 && (digits == first.size() || first[digits] == ' ')) {
            pid = first.left(digits).toLongLong();
            program = first.mid(digits).trimmed();
            if (program.isEmpty() && lines.size() > 1)
                program = lines[1].trimmed();
        }
    }
    if (pid <= 0 || pid > INT_MAX) {
        lock.why = QStringLiteral("it says no process that holds the port");
        return lock;
    }
    lock.pid = pid_t(pid);
    if (!alive(lock.pid)) {
        lock.kind = Lock::Stale;
        return lock;
    }
    lock.kind = Lock::Held;
    if (program.isEmpty())
        program = processName(lock.pid);
    lock.holder = program.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                                    : QStringLiteral("%1 (PID %2)")
                                          .arg(printable(QString::fromLocal8Bit(program.left(64))))
                                          .arg(pid);
    return lock;
}

} // namespace

// Whether the device behind fd can go away while open: a USB adapter or a Bluetooth link, as
// sysfs places it. A built-in UART or a pseudo-terminal (which sysfs does not list) cannot.
static bool canVanish(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return true;
    const QString device =
        QFileInfo(
            QStringLiteral("/sys/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)))
            .canonicalFilePath();
    if (device.isEmpty())
        return false; // not in sysfs: a pseudo-terminal
    return device.contains(QLatin1String("/usb")) || device.contains(QLatin1String("/rfcomm")) ||
           device.contains(QLatin1String("/bluetooth"));
}

// Whether fd is a pseudo-terminal: a character device sysfs does not list. Its line has no
// breaks or framing errors to mark.
static bool isPseudoTerminal(int fd)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return !QFileInfo::exists(
        QStringLiteral("/sys/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)));
}

SerialPort::SerialPort(QObject* parent) : QObject(parent) {}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::portOpen() const
{
    return open_;
}

qintptr SerialPort::handle() const
{
    return open_ ? fd_ : -1;
}

void SerialPort::close()
{
    reader_.reset();
    if (fd_ >= 0) {
        // Let others open the device again; the flock goes with the close.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
    open_ = false;
    unlock();
}

// Reading stops after a drain, and a sender that never stops cannot hold a closing program:
// the reads are bounded. The reader's stop leaves the descriptor non-blocking, so each read
// takes what the driver holds and never waits.
void SerialPort::drain()
{
    if (!reader_)
        return;
    reader_->stop();
    reader_->drain(64);
}

SerialPort::Error SerialPort::takeExclusively()
{
    // Two readers would split the bytes between them. A terminal program that opens the port
    // after us is refused (TIOCEXCL), and one that opened it before us holds a flock, as picocom
    // and tio take. The flock is on the device itself, whatever name it was opened by.
    const int fd = fd_;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno == EWOULDBLOCK ? tr("another program is using %1").arg(device_)
                                      : QString::fromLocal8Bit(std::strerror(errno));
        return errno == EWOULDBLOCK ? PortInUse : OpenFailed;
    }
    return NoError;
}

SerialPort::Error SerialPort::lock(const QString& lockName)
{
    const QByteArray name = QFile::encodeName(lockName);
    if (name.size() > NAME_MAX) {
        error_ = tr("its name is too long for its lock file; open it by a shorter name");
        return OpenFailed;
    }
    // Every folder's lock is honoured while its process lives, whatever its form; one whose
    // process is gone is taken over. Its age says nothing: a lock is never judged by it.
    int ours = -1;
    for (const char* path : lockFolders) {
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        const Lock found = readLock(folder, name);
        if (found.kind == Lock::Held || found.kind == Lock::Unreadable) {
            ::close(folder);
            if (ours >= 0)
                ::close(ours);
            const QString file = printable(QString::fromLocal8Bit(QByteArray(path) + '/' + name));
            heldBy_ = found.kind == Lock::Held
                          ? found.holder
                          : tr("a program whose lock file %1 cannot be read (%2); remove it if "
                               "no program uses the port")
                                .arg(file, found.why);
            error_ = tr("%1 is in use by %2").arg(device_, heldBy_);
            return PortInUse;
        }
        if (found.kind == Lock::Stale)
            ::unlinkat(folder, name.constData(), 0);
        if (ours < 0 && ::faccessat(folder, ".", W_OK, AT_EACCESS) == 0)
            ours = folder;
        else
            ::close(folder);
    }
    if (ours < 0) {
        error_ = tr("no folder for serial-port lock files (/var/lock, /run/lock, /tmp) can be "
                    "written");
        return OpenFailed;
    }
    // Written whole under a name of our own, then linked to the lock's name only where nothing
    // is: another program never reads half a lock, and two never both take the port.
    const QByteArray temporary = "LTMP." + QByteArray::number(::getpid());
    ::unlinkat(ours, temporary.constData(), 0);
    const int fd = ::openat(ours, temporary.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const QByteArray text = QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n' +
                            QFile::encodeName(QCoreApplication::applicationName()) + '\n';
    if (fd >= 0)
        ::fchmod(fd, 0644); // for every program to read, whatever the umask
    const bool made =
        fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == qint64(text.size());
    const bool linked =
        made && ::linkat(ours, temporary.constData(), ours, name.constData(), 0) == 0;
    const int linkError = errno;
    ::unlinkat(ours, temporary.constData(), 0);
    if (!linked) {
        if (fd >= 0)
            ::close(fd);
        ::close(ours);
        if (made && linkError == EEXIST) { // another program was quicker
            error_ = tr("another program is using %1").arg(device_);
            return PortInUse;
        }
        error_ = tr("no folder for serial-port lock files (/var/lock, /run/lock, /tmp) can be "
                    "written");
        return OpenFailed;
    }
    lockDir_ = ours;
    lockFd_ = fd;
    lockName_ = name;
    return NoError;
}

void SerialPort::unlock()
{
    if (lockFd_ < 0)
        return;
    // Only while the name is still our lock: someone may have taken it over meanwhile.
    struct stat mine {
    }, there{};
    if (::fstat(lockFd_, &mine) == 0 &&
        ::fstatat(lockDir_, lockName_.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        ::unlinkat(lockDir_, lockName_.constData(), 0);
    ::close(lockFd_);
    ::close(lockDir_);
    lockFd_ = lockDir_ = -1;
    lockName_.clear();
}

SerialPort::Error SerialPort::setLineUp()
{
    struct termios tio {
    };
    if (::tcgetattr(fd_, &tio) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return OpenFailed;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= sizes[std::clamp(line_.dataBits, 5, 8) - 5];
    switch (line_.parity) {
    case NoParity:
        break;
    case OddParity:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case EvenParity:
        tio.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case MarkParity:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SpaceParity:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#else
    default:
        error_ = tr("this system cannot set mark or space parity");
        return BadSettings;
#endif
    }
    if (line_.parity != NoParity)
        tio.c_iflag |= INPCK;
    if (line_.stopBits != OneStop)
        tio.c_cflag |= CSTOPB; // the receiver samples one in any case
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // At 1 a blocking read waits for the first byte, and 0 then means the line is gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return BadSettings;
    }
    if (!setLineSpeed(fd_, line_.baud)) {
        error_ = tr("the port cannot run at %1 baud: %2")
                     .arg(line_.baud)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return BadSettings;
    }
    return NoError;
}

SerialPort::Error SerialPort::open()
{
    const QByteArray path = QFile::encodeName(device_);
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return errno == EACCES ? AccessDenied : NoSuchPort;
    }
    // A regular file or a folder is never opened, so it cannot be read or changed.
    if (!S_ISCHR(st.st_mode)) {
        error_ = tr("%1 is not a serial port.").arg(device_);
        return NotASerialPort;
    }
    // Our descriptor comes first, so a port another program holds is refused before its
    // settings are touched.
    if (const Error e = openReader(path); e != NoError) {
        close();
        return e;
    }
    // By the device's own name, so its lock file is the one other programs take for it (a
    // link's long name would make a lock of its own, or none): its path without /dev/.
    const QString canonical = QFileInfo(device_).canonicalFilePath();
    QString name = canonical.isEmpty() ? device_ : canonical;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    if (const Error e =
            lock(QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_')));
        e != NoError) {
        close();
        return e;
    }
    if (const Error e = setLineUp(); e != NoError) {
        close();
        return e;
    }
    // A UART that cannot make the speed picks another without a word: its driver writes the
    // speed it took back into the settings. A few per cent either way is within what a line
    // tolerates (the nearest divisor of the UART's clock).
    if (const qint64 actual = lineSpeed(fd_);
        actual > 0 && std::abs(actual - line_.baud) * 100 > qint64(line_.baud) * 3) {
        error_ = tr("the port cannot run at %1 baud (its driver would run it at %2 baud); "
                    "choose another speed")
                     .arg(line_.baud)
                     .arg(actual);
        close();
        return BadSettings;
    }
    // DTR up, RTS down, as a terminal would. Devices without modem lines (pseudo-terminals)
    // refuse, and that is fine.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &dtr);
    ::ioctl(fd_, TIOCMBIC, &rts);
    // A break or a byte with a framing or parity error is marked in place, not read as a byte
    // like any other (a break as a NUL that was never sent): the reader takes the marks out and
    // says where they were. A \377 of the data then comes doubled. Not on a pseudo-terminal,
    // which has neither, and whose bytes would all take the kernel's slower path for it.
    const bool marked = !isPseudoTerminal(fd_);
    struct termios tio {
    };
    if (marked && ::tcgetattr(fd_, &tio) == 0) {
        tio.c_iflag |= PARMRK | INPCK;
        tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP);
    }
    if ((marked && ::tcsetattr(fd_, TCSANOW, &tio) != 0) ||
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        close();
        return OpenFailed;
    }
    // Programs that open the port after us are refused from here on.
    ::ioctl(fd_, TIOCEXCL);
    open_ = true;
    reader_ = std::make_unique<LineReader>(
        fd_,
        [this] {
            QMetaObject::invokeMethod(this, &SerialPort::onReaderWake, Qt::QueuedConnection);
        },
        LineReader::gather(line_.baud, canVanish(fd_)), marked);
    return NoError;
}

SerialPort::Error SerialPort::openReader(const QByteArray& path)
{
    // Non-blocking, so that a modem port without carrier does not hold the open.
    fd_ = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        error_ = QString::fromLocal8Bit(std::strerror(e));
        // /dev/tty is there, but stands for no device in a program without a terminal.
        if (struct stat st{}; e == ENXIO && ::stat(path.constData(), &st) == 0 &&
                              S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0)) {
            error_ =
                tr("this program has no controlling terminal, which %1 stands for").arg(device_);
            return OpenFailed;
        }
        switch (e) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return NoSuchPort;
        case EACCES:
        case EPERM:
            return AccessDenied;
        case EBUSY: // held with TIOCEXCL
            error_ = tr("another program is using %1").arg(device_);
            return PortInUse;
        default:
            return OpenFailed;
        }
    }
    if (!::isatty(fd_)) {
        error_ = tr("%1 is not a serial port.").arg(device_);
        return NotASerialPort;
    }
    return takeExclusively();
}
