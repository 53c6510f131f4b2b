#pragma once

// Opening a serial port on Unix, without Qt: the UUCP lock, the device's exclusive hold and the
// line's set-up. SerialPort builds on it, and so does quayline-recv's front program, which opens
// the port before the Qt program has loaded and hands it over across exec.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace portopen
{

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
struct Line {
    std::int32_t baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;
    bool operator==(const Line& o) const
    {
        return baud == o.baud && parity == o.parity && dataBits == o.dataBits &&
               stopBits == o.stopBits;
    }
};

// What stopped an open, in the order the steps are taken. The words are the caller's.
enum class Failure {
    None,
    StatFailed,     // the path cannot be looked at (error)
    NotCharDevice,  // a file or a folder
    OpenFailed,     // open(2) refused (error)
    NoTerminal,     // /dev/tty in a program without a controlling terminal
    NotATerminal,   // open, but not a terminal device
    FlockFailed,    // the device's flock (error; EWOULDBLOCK: another program holds it)
    NameTooLong,    // no lock file can be named after it
    LockHeld,       // a live program's lock file (holderPid, holderProgram, lockFile)
    LockUnreadable, // a lock file that cannot be read (lockFile, unreadable, error)
    NoLockFolder,   // no lock folder can be written
    LockTaken,      // another program made the lock file just before us
    GetAttrFailed,  // tcgetattr (error)
    NoMarkParity,   // the system has no mark or space parity
    SetAttrFailed,  // tcsetattr (error)
    SpeedFailed,    // the speed cannot be set (error)
    SpeedDiffers,   // the driver would run at actualSpeed
    FinishFailed,   // the last settings (error)
};

enum class Unreadable { SymbolicLink, NotOrdinary, ReadError, NoProcess };

struct Result {
    Failure failure = Failure::None;
    int error = 0; // errno, where the failure has one
    pid_t holderPid = 0;
    std::string holderProgram; // as its lock file or /proc says, raw bytes; may be empty
    std::string lockFile;      // the lock file's path, raw bytes
    Unreadable unreadable = Unreadable::ReadError;
    long long actualSpeed = 0;
};

// An open port: its descriptor (the flock on it, TIOCEXCL set) and our lock file.
struct Opened {
    int fd = -1;
    int lockDir = -1;     // the folder our lock file is in
    int lockFd = -1;      // our lock file, open so that it is known by its inode
    std::string lockName; // its name in that folder
    bool marked = false;  // breaks and bad bytes are marked in place (PARMRK)
};

// Opens device for reading and sets its line up: every step SerialPort takes, on success the
// descriptor blocking and close-on-exec. program is written into the lock file. On failure
// nothing is left open or locked.
Result open(const std::string& device, const Line& line, const char* program, Opened* out);

// Lets the device go, and removes our lock file while it is still ours. Safe in a signal
// handler. Leaves out closed.
void release(Opened& out);

// The lock file's name for a device: LCK.. and the device's own path without /dev/.
std::string lockNameFor(const std::string& device);

// Whether the device behind fd can go away while open (a USB adapter, a Bluetooth link), and
// whether it is a pseudo-terminal, as sysfs tells.
bool canVanish(int fd);
bool isPseudoTerminal(int fd);

// The hand-over across exec, from the front program to the Qt one. handOver() names the port
// in the environment and lets its descriptors through exec; takeHanded() reads and removes
// that at once, and keeps the port only when it checks out as ours: the device's descriptor,
// the lock file under its name, holding our PID. Anything else is let go.
// The front holds back SIGINT, SIGTERM and SIGHUP from the lock on, so that none ends it
// between the lock and exec; heldSignals says which of them it held (heldBit()), for the Qt
// program to let through once its own handlers are in place (takeHanded() says it whether
// the port checks out or not).
struct Handed {
    Opened port;
    std::string device;
    Line line;
    int heldSignals = 0;
};
int heldBit(int signal);
bool handOver(const Opened& port, const std::string& device, const Line& line, int heldSignals);
bool takeHanded(Handed* out);

} // namespace portopen
