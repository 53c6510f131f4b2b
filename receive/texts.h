#pragma once

#include "serial/serial.h"

#include <QString>

// What Quayline tells its user, shared by the window and the command-line receiver.
namespace texts
{

// "16,068": counts as people read them.
QString grouped(qint64 n);
// "1 byte", "16,068 bytes".
QString bytes(qint64 n);

QString timedOut();
QString completed();
// Why the port could not be opened.
QString portError(SerialPort::Error error, const QString& device, const QString& detail);

// Who may open a device, as its owner, group and mode say.
struct DeviceAccess {
    QString owner, group;
    unsigned mode = 0;    // the permission bits
    bool inGroup = false; // the user is in its group (in the user database, if not yet here)
};
// What a user who may not open the device can do about it: join its group, log in again, or
// have it opened to a group, as its permissions call for. Starts in lower case.
QString accessAdvice(const DeviceAccess& device);
// The advice for the device at path, read from the system.
QString accessAdvice(const QString& path);

} // namespace texts
