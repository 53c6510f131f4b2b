// The serial port on Unix: opened, locked and set up by portopen, read by the LineReader; the
// failures in words.
#include "serial/serial.h"

#include "common/printable.h"
#include "serial/linereader.h"
#include "serial/portopen.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace
{

// A port quayline-recv's front program (cli/front.cpp) opened and handed over across exec:
// taken before main, so that no child of this program inherits it, and let go at the end
// unless a SerialPort for the same device and line adopted it.
class HandedPort
{
public:
    HandedPort()
    {
        held_ = portopen::takeHanded(&handed_);
        // The front held these back from the lock on; until this program's own handlers are
        // in place, one of them ends it as it would have ended before, lock file and all.
        sigset_t held;
        sigemptyset(&held);
        if (held_)
            guarded_ = &handed_.port;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now {
            }, action{};
            action.sa_handler = releaseAndEnd;
            if (held_ && ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
                ::sigaction(signal, &action, nullptr);
            if (handed_.heldSignals & portopen::heldBit(signal))
                sigaddset(&held, signal);
        }
        ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
    }
    ~HandedPort() { letGo(); }

    // The port, when it is the one handed over for this device and line.
    bool take(const std::string& device, const portopen::Line& line, portopen::Opened* out)
    {
        if (!held_)
            return false;
        if (device != handed_.device || !(line == handed_.line)) {
            letGo();
            return false;
        }
        guarded_ = nullptr;
        held_ = false;
        *out = handed_.port;
        return true;
    }

private:
    void letGo()
    {
        if (!held_)
            return;
        guarded_ = nullptr;
        held_ = false;
        portopen::release(handed_.port);
    }
    static void releaseAndEnd(int signal)
    {
        if (portopen::Opened* port = guarded_) {
            guarded_ = nullptr;
            portopen::release(*port);
        }
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }

    portopen::Handed handed_;
    bool held_ = false;
    static portopen::Opened* volatile guarded_;
};
portopen::Opened* volatile HandedPort::guarded_ = nullptr;
HandedPort handedPort;

} // namespace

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
    return open_ ? port_.fd : -1;
}

void SerialPort::close()
{
    reader_.reset();
    portopen::release(port_);
    open_ = false;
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

SerialPort::Error SerialPort::failed(const portopen::Result& r)
{
    using portopen::Failure;
    const QString reason = QString::fromLocal8Bit(std::strerror(r.error));
    const QString inUse = tr("another program is using %1").arg(device_);
    const QString noFolder = tr("no folder for serial-port lock files (/var/lock, /run/lock, "
                                "/tmp) can be written");
    switch (r.failure) {
    case Failure::None:
        return NoError;
    case Failure::StatFailed:
        error_ = reason;
        return r.error == EACCES ? AccessDenied : NoSuchPort;
    case Failure::NotCharDevice:
    case Failure::NotATerminal:
        error_ = tr("%1 is not a serial port.").arg(device_);
        return NotASerialPort;
    case Failure::NoTerminal:
        error_ = tr("this program has no controlling terminal, which %1 stands for").arg(device_);
        return OpenFailed;
    case Failure::OpenFailed:
        error_ = reason;
        switch (r.error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return NoSuchPort;
        case EACCES:
        case EPERM:
            return AccessDenied;
        case EBUSY: // held with TIOCEXCL
            error_ = inUse;
            return PortInUse;
        default:
            return OpenFailed;
        }
    case Failure::FlockFailed:
        error_ = r.error == EWOULDBLOCK ? inUse : reason;
        return r.error == EWOULDBLOCK ? PortInUse : OpenFailed;
    case Failure::NameTooLong:
        error_ = tr("its name is too long for its lock file; open it by a shorter name");
        return OpenFailed;
    case Failure::LockHeld:
    case Failure::LockUnreadable: {
        if (r.failure == Failure::LockHeld) {
            const QByteArray program = QByteArray::fromStdString(r.holderProgram);
            heldBy_ = program.isEmpty()
                          ? QStringLiteral("PID %1").arg(r.holderPid)
                          : QStringLiteral("%1 (PID %2)")
                                .arg(printable(QString::fromLocal8Bit(program.left(64))))
                                .arg(r.holderPid);
        } else {
            QString why;
            switch (r.unreadable) {
            case portopen::Unreadable::SymbolicLink:
                why = QStringLiteral("it is a symbolic link");
                break;
            case portopen::Unreadable::NotOrdinary:
                why = QStringLiteral("it is not an ordinary file");
                break;
            case portopen::Unreadable::NoProcess:
                why = QStringLiteral("it says no process that holds the port");
                break;
            case portopen::Unreadable::ReadError:
                why = reason;
                break;
            }
            heldBy_ =
                tr("a program whose lock file %1 cannot be read (%2); remove it if no "
                   "program uses the port")
                    .arg(printable(QString::fromLocal8Bit(QByteArray::fromStdString(r.lockFile))),
                         why);
        }
        error_ = tr("%1 is in use by %2").arg(device_, heldBy_);
        return PortInUse;
    }
    case Failure::NoLockFolder:
        error_ = noFolder;
        return OpenFailed;
    case Failure::LockTaken: // another program was quicker
        error_ = inUse;
        return PortInUse;
    case Failure::GetAttrFailed:
    case Failure::FinishFailed:
        error_ = reason;
        return OpenFailed;
    case Failure::NoMarkParity:
        error_ = tr("this system cannot set mark or space parity");
        return BadSettings;
    case Failure::SetAttrFailed:
        error_ = reason;
        return BadSettings;
    case Failure::SpeedFailed:
        error_ = tr("the port cannot run at %1 baud: %2").arg(line_.baud).arg(reason);
        return BadSettings;
    case Failure::SpeedDiffers:
        error_ = tr("the port cannot run at %1 baud (its driver would run it at %2 baud); "
                    "choose another speed")
                     .arg(line_.baud)
                     .arg(r.actualSpeed);
        return BadSettings;
    }
    return OpenFailed;
}

SerialPort::Error SerialPort::open()
{
    const std::string path = QFile::encodeName(device_).toStdString();
    // The same order of values in both.
    const portopen::Line line{line_.baud, portopen::Parity(line_.parity), line_.dataBits,
                              portopen::StopBits(line_.stopBits)};
    if (!handedPort.take(path, line, &port_)) {
        const QByteArray program = QFile::encodeName(QCoreApplication::applicationName());
        if (const Error e = failed(portopen::open(path, line, program.constData(), &port_));
            e != NoError)
            return e;
    }
    open_ = true;
    reader_ = std::make_unique<LineReader>(
        port_.fd,
        [this] {
            QMetaObject::invokeMethod(this, &SerialPort::onReaderWake, Qt::QueuedConnection);
        },
        LineReader::gather(line_.baud, portopen::canVanish(port_.fd)), port_.marked);
    return NoError;
}
