#include "serial/portlist.h"

#include <QDir>
#include <QFileInfo>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSerialPortInfo>
#endif

namespace portlist
{

QString describe(const Port& port)
{
    QStringList parts;
    for (const QString& part : {port.description, port.manufacturer})
        if (!part.isEmpty() && !parts.contains(part))
            parts << part;
    if (!port.serialNumber.isEmpty())
        parts << QStringLiteral("serial number %1").arg(port.serialNumber);
    return parts.join(QStringLiteral(", "));
}

QList<Entry> entries(const QList<Port>& ports, const QString& byIdFolder)
{
    QList<Entry> out;
    for (const Port& p : ports)
        out.append({p.location, describe(p)});
    const QFileInfoList links =
        QDir(byIdFolder)
            .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (!link.isSymLink())
            continue;
        const QString device = link.canonicalFilePath();
        for (const Port& p : ports) {
            if (QFileInfo(p.location).canonicalFilePath() != device || device.isEmpty())
                continue;
            const QString what = describe(p);
            out.append(
                {link.absoluteFilePath(),
                 what.isEmpty() ? p.location : what + QStringLiteral(" (%1)").arg(p.location)});
            break;
        }
    }
    return out;
}

std::optional<Port> soleAdapter(const QList<Port>& ports)
{
    std::optional<Port> found;
    for (const Port& p : ports) {
        const QString name = QFileInfo(p.location).fileName();
        if (!p.usb && !name.startsWith(QLatin1String("ttyUSB")) &&
            !name.startsWith(QLatin1String("ttyACM")))
            continue;
        if (found)
            return std::nullopt;
        found = p;
    }
    return found;
}

#ifdef Q_OS_WIN
QList<Port> detected()
{
    // Every COM name the system knows, whatever driver stands behind it (Wine's dosdevices
    // among them); the registry's list of serial ports misses some.
    QList<Port> out;
    wchar_t target[1024];
    for (int i = 1; i <= 256; ++i) {
        const QString name = QStringLiteral("COM%1").arg(i);
        if (::QueryDosDeviceW(reinterpret_cast<const wchar_t*>(name.utf16()), target, 1024) != 0)
            out.append({name, QString(), QString(), QString(), false});
    }
    return out;
}
#else
QList<Port> detected()
{
    QList<Port> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.append({info.systemLocation(), info.description(), info.manufacturer(),
                    info.serialNumber(), info.hasVendorIdentifier()});
    return out;
}
#endif

} // namespace portlist
