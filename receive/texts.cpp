/*
 * Builds the user-facing sentences from counts, port errors and device permissions. Byte counts
 * pass through the same digit grouping as plain ones. A refused port leads from the error to the
 * device's path, then to the owner, group and mode read from the system, and the advice chosen
 * there is set into the error's sentence. Nothing is kept between calls.
 */
#include "receive/texts.h"

#include "receive/system.h"

#include <QCoreApplication>
#include <QFile>

namespace texts
{

QString grouped(qint64 n)
{
    // The sign is set aside so that no comma can follow it: -123 would otherwise become "-,123".
    // Commas go in from the right, which leaves the positions still to come unmoved: 16068 gets
    // one at 2, then i is -1 and the loop ends.
    QString digits = QString::number(n < 0 ? -n : n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString bytes(qint64 n)
{
    return grouped(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString timedOut()
{
    return QStringLiteral("The timeout was reached and the remote computer did not send any data");
}

QString completed()
{
    return QStringLiteral("Remote computer has stopped sending. File transfer completed");
}

QString portError(SerialPort::Error error, const QString& device, const QString& detail)
{
    switch (error) {
    case SerialPort::PortInUse:
        return QStringLiteral("The port you have requested to use is already in use by another "
                              "device. Please select a free communications port and try again");
    case SerialPort::NoSuchPort:
        return QStringLiteral("The port you have requested to use does not exist.Please select a "
                              "valid communications port and try again");
    case SerialPort::AccessDenied:
        return QCoreApplication::translate("texts", "You are not allowed to use the port %1: %2.")
            .arg(device, accessAdvice(device));
    case SerialPort::NotASerialPort:
        return QCoreApplication::translate(
                   "texts", "%1 is not a serial port. Please select a communications port and "
                            "try again.")
            .arg(device);
    default:
        // Only here does detail reach the user. One arg() call fills in both values, so a %2
        // inside the device name stays as it is.
        return QCoreApplication::translate("texts", "The port %1 could not be opened: %2")
            .arg(device, detail);
    }
}

QString accessAdvice(const DeviceAccess& d)
{
    const QString mode = QString::number(d.mode & 0777, 8).rightJustified(4, QLatin1Char('0'));
    // Reading and writing are both needed: 0660 passes, 0640 does not and falls to the cases
    // below.
    if ((d.mode & 060) == 060) {
        if (d.inGroup)
            return QStringLiteral("you are in its group \"%1\", but not yet in this session; log "
                                  "out and in again (or start a shell with newgrp %1)")
                .arg(d.group);
        return QStringLiteral("it is open to the group \"%1\"; join it (sudo usermod -aG %1 "
                              "$USER), then log out and in again")
            .arg(d.group);
    }
    if ((d.mode & 0600) == 0600 && d.owner != QLatin1String("root"))
        return QStringLiteral("it belongs to %1 alone (%1:%2, mode %3), and only %1 or root may "
                              "use it")
            .arg(d.owner, d.group, mode);
    return QStringLiteral("only root may use it (%1:%2, mode %3); a udev rule can open it to a "
                          "group such as \"dialout\", which you then join")
        .arg(d.owner, d.group, mode);
}

QString accessAdvice(const QString& path)
{
    if (const std::optional<DeviceAccess> d = receive::system::deviceAccess(path))
        return accessAdvice(*d);
    // Without permissions to go by, the advice names the usual group.
    return QStringLiteral("on Linux, join the \"dialout\" group (sudo usermod -aG dialout $USER), "
                          "then log out and in again");
}

} // namespace texts
