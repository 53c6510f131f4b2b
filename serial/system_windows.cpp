#include "serial/system.h"

#include "serial/serial.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <vector>

namespace serial
{
namespace system
{

qint64 readSome(LineReader::Handle fd, char* into, qint64 size, int* error)
{
    DWORD n = 0;
    if (::ReadFile(HANDLE(fd), into, DWORD(size), &n, nullptr))
        return qint64(n); // 0 after the read timeout
    // A port whose adapter was pulled fails every read from then on.
    *error = int(::GetLastError());
    return -1;
}

// A read in progress ends by its timeout, and the reader looks whether it is to stop.
void prepareInterrupt() {}

void takeInterrupt() {}

void sleepFor(std::chrono::microseconds time)
{
    ::Sleep(DWORD((time.count() + 999) / 1000));
}

void interruptReader(LineReader::Handle, std::thread&) {}

bool driverStatus(LineReader::Handle fd, DriverStatus* status)
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(HANDLE(fd), &errors, &stat))
        return false;
    status->framing = (errors & CE_FRAME) != 0;
    status->parity = (errors & CE_RXPARITY) != 0;
    status->overrun = (errors & CE_OVERRUN) != 0;
    status->bufferOverrun = (errors & CE_RXOVER) != 0;
    status->lineBreak = (errors & CE_BREAK) != 0;
    status->queued = qint64(stat.cbInQue);
    return true;
}

bool errorFlagsInStatus()
{
    return true;
}

std::optional<LineCounts> lineCounts(SerialPort& port)
{
    if (!port.portOpen())
        return std::nullopt;
    return port.errorCounts();
}

namespace
{

int comNumber(const QString& name)
{
    bool ok = false;
    const int n =
        name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? name.mid(3).toInt(&ok) : 0;
    return ok ? n : 0;
}

} // namespace

QList<portlist::Port> detectedPorts()
{
    using portlist::Port;
    // Where Windows keeps its serial ports (Wine fills it too, from its Ports key): each port's
    // driver writes its COM name there. Some virtual ports only make the name itself, so every
    // COM name the system knows goes in as well.
    QStringList names;
    HKEY key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t value[256];
            wchar_t data[256];
            DWORD valueSize = 256, dataSize = sizeof data, type = 0;
            const LONG r = ::RegEnumValueW(key, i, value, &valueSize, nullptr, &type,
                                           reinterpret_cast<BYTE*>(data), &dataSize);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS || type != REG_SZ)
                continue;
            const QString name = QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t)))
                                     .section(QChar(0), 0, 0);
            if (comNumber(name) > 0 && !names.contains(name, Qt::CaseInsensitive))
                names << name;
        }
        ::RegCloseKey(key);
    }
    std::vector<wchar_t> all(1 << 16);
    for (;;) {
        const DWORD n = ::QueryDosDeviceW(nullptr, all.data(), DWORD(all.size()));
        if (n != 0) {
            for (const wchar_t* at = all.data(); *at; at += wcslen(at) + 1) {
                const QString name = QString::fromWCharArray(at);
                if (comNumber(name) > 0 && !names.contains(name, Qt::CaseInsensitive))
                    names << name;
            }
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || all.size() >= (1u << 22))
            break;
        all.resize(all.size() * 4);
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return comNumber(a) < comNumber(b); });
    QList<Port> out;
    for (const QString& name : names)
        out.append({name.toUpper(), QString(), QString(), QString(), false});
    return out;
}

} // namespace system
} // namespace serial
