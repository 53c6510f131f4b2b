#pragma once

#include "transfer/serial.h"

#include <QString>

// What Quayline tells its user, shared by the window and the command-line receiver.
namespace texts
{

QString timedOut();
QString completed();
// Why the port could not be opened.
QString portError(SerialPort::Error error, const QString& device, const QString& detail);

} // namespace texts
