// The serial port on Windows, through Win32: the port is opened for this program alone, set up
// with SetCommState and read by the LineReader, blocked in ReadFile.
#include "serial/serial.h"

#include "serial/linereader.h"

#include <windows.h>

#include <cstdlib>

namespace
{

// The system's own words for an error code, without the line break it ends them with.
QString systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString out =
        n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return out;
}

// "COM5" and "\\.\COM5" open the same port; the second form is the only one for COM10 and up.
QString devicePath(const QString& name)
{
    if (name.startsWith(QLatin1String("\\\\.\\")))
        return name;
    return QStringLiteral("\\\\.\\") + name;
}

// Held by the program that has the port, named after the port: most drivers refuse a second
// open, but some (virtual ports, Wine's) let two programs read the same port, and each would
// get half the bytes. Quayline's own programs at least never share one.
HANDLE claimPort(const QString& name)
{
    QString port = name.toUpper();
    if (port.startsWith(QLatin1String("\\\\.\\")))
        port = port.mid(4);
    const QString mutexName = QStringLiteral("Global\\Quayline.port.") + port;
    const HANDLE m =
        ::CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(mutexName.utf16()));
    if (m && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another holds it; one that ended without letting go has left it abandoned, ours now.
        const DWORD waited = ::WaitForSingleObject(m, 0);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            ::CloseHandle(m);
            return nullptr;
        }
    }
    return m ? m : INVALID_HANDLE_VALUE; // no mutex to be had: the driver's refusal must do
}

} // namespace

SerialPort::SerialPort(QObject* parent) : QObject(parent) {}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::portOpen() const
{
    return handle_ != nullptr;
}

qintptr SerialPort::handle() const
{
    return handle_ ? qintptr(handle_) : -1;
}

LineCounts SerialPort::errorCounts() const
{
    return reader_ ? reader_->errorCounts() : LineCounts{};
}

void SerialPort::close()
{
    reader_.reset();
    if (handle_) {
        ::CloseHandle(HANDLE(handle_));
        handle_ = nullptr;
    }
    if (claim_ && claim_ != INVALID_HANDLE_VALUE) {
        ::ReleaseMutex(HANDLE(claim_));
        ::CloseHandle(HANDLE(claim_));
    }
    claim_ = nullptr;
}

// Reading stops after a drain, and a sender that never stops cannot hold a closing program:
// the reads are bounded, each taking what the driver holds and never waiting.
void SerialPort::drain()
{
    if (!reader_)
        return;
    reader_->stop();
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    if (handle_)
        ::SetCommTimeouts(HANDLE(handle_), &timeouts);
    reader_->drain(64);
}

SerialPort::Error SerialPort::open()
{
    claim_ = claimPort(device_);
    if (!claim_) {
        error_ = tr("another program is using %1").arg(device_);
        return PortInUse;
    }
    // No sharing: a second program that opens the port is refused, so no two split the bytes.
    const HANDLE h =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(devicePath(device_).utf16()),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        error_ = systemMessage(e);
        switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return NoSuchPort;
        case ERROR_ACCESS_DENIED: // what Windows says of a port another program has open
        case ERROR_SHARING_VIOLATION:
            error_ = tr("another program is using %1").arg(device_);
            return PortInUse;
        default:
            return OpenFailed;
        }
    }
    handle_ = h;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &dcb)) {
        error_ = tr("%1 is not a serial port.").arg(device_);
        return NotASerialPort;
    }
    static const BYTE parities[] = {NOPARITY, EVENPARITY, ODDPARITY, MARKPARITY, SPACEPARITY};
    static const BYTE stops[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    dcb.BaudRate = DWORD(line_.baud);
    dcb.ByteSize = BYTE(line_.dataBits);
    dcb.Parity = parities[line_.parity];
    dcb.StopBits = stops[line_.stopBits];
    dcb.fBinary = TRUE;
    dcb.fParity = line_.parity != NoParity;
    // No flow control of any kind, and every byte kept as it came: no NUL stripping, no
    // replacement on a parity error, no reads stopped by an error until it is cleared.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // DTR up, RTS down, as a terminal would.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!::SetCommState(h, &dcb)) {
        error_ = tr("the port cannot be set to %1 (%2)")
                     .arg(settingsText_, systemMessage(::GetLastError()));
        return BadSettings;
    }
    // A UART that cannot make the speed picks another; the driver says which when asked.
    DCB actual{};
    actual.DCBlength = sizeof actual;
    if (::GetCommState(h, &actual) &&
        std::abs(qint64(actual.BaudRate) - line_.baud) * 100 > qint64(line_.baud) * 3) {
        error_ = tr("the port cannot run at %1 baud (its driver would run it at %2 baud); "
                    "choose another speed")
                     .arg(line_.baud)
                     .arg(actual.BaudRate);
        return BadSettings;
    }
    // A bigger buffer in the driver, for a program that is busy for a moment; a driver may
    // keep its own size, which is fine.
    ::SetupComm(h, 64 * 1024, 4096);
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, LineReader::ReadTimeoutMs, 0, 0};
    if (!::SetCommTimeouts(h, &timeouts)) {
        error_ = systemMessage(::GetLastError());
        return OpenFailed;
    }
    // Any USB adapter can be pulled out, and Windows does not say which port is one.
    reader_ = std::make_unique<LineReader>(
        handle_,
        [this] {
            QMetaObject::invokeMethod(this, &SerialPort::onReaderWake, Qt::QueuedConnection);
        },
        LineReader::gather(line_.baud, true));
    return NoError;
}
