#pragma once

#include <QList>
#include <QString>

#include <optional>

// The serial ports offered in the port box: what the system detects, each with a description
// to show as its tooltip, and for USB adapters also their stable names (/dev/serial/by-id/...),
// which stay the same when the adapter is plugged in again, where ttyUSB0 may become ttyUSB1.
namespace portlist
{

struct Port {
    QString location; // the device, as the port rule takes it
    QString description, manufacturer, serialNumber;
    bool usb = false; // a USB adapter (its vendor is known), not a port on the machine itself
};

struct Entry {
    QString text;
    QString toolTip;
};

// "USB-Serial Controller, Prolific Technology Inc., serial number 1234"; "" when nothing is known.
QString describe(const Port& port);

// The entries for these ports: each port, then each link in byIdFolder that leads to one of them.
QList<Entry> entries(const QList<Port>& ports,
                     const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));

// The one USB or ACM adapter among the ports, when there is exactly one: the port a user who
// names none means. A port on the machine itself (ttyS0) may be its console, never taken so.
std::optional<Port> soleAdapter(const QList<Port>& ports);

// The ports the system has now.
QList<Port> detected();

} // namespace portlist
