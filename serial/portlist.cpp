#include "serial/portlist.h"

#include "serial/system.h"

#include <QDir>
#include <QFileInfo>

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

QList<Port> detected()
{
    return serial::system::detectedPorts();
}

} // namespace portlist
