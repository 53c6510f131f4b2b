#include "transfer/texts.h"

#include <QCoreApplication>

namespace texts
{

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
        return QCoreApplication::translate(
                   "texts", "You are not allowed to use the port %1. On Linux, ask for "
                            "membership of the \"dialout\" group (sudo usermod -aG dialout "
                            "$USER), then log out and in again.")
            .arg(device);
    case SerialPort::NotASerialPort:
        return QCoreApplication::translate(
                   "texts", "%1 is not a serial port. Please select a communications port and "
                            "try again.")
            .arg(device);
    default:
        return QCoreApplication::translate("texts", "The port %1 could not be opened: %2")
            .arg(device, detail);
    }
}

} // namespace texts
