#pragma once

#include <QString>

// The rules that turn the texts of the main window's settings controls into the values a
// transfer uses. They take any text, since the combo boxes accept typed input.
namespace settings
{

// What the port text selects: a port number ("COM7" gives 7, anything unrecognised 0), or a
// device named directly ("/dev/ttyUSB0", "ttyACM0").
struct PortChoice {
    int number = 0;
    QString device;
};

PortChoice portFromText(const QString& text);

// The device the serial port opens for a choice; empty when the choice names no port.
// Port n is COMn on Windows and /dev/ttyS<n-1> elsewhere.
QString devicePath(const PortChoice& choice);

// The numeric value at the start of the text, in seconds; blanks are ignored and a text that
// does not start with a number gives 0.
double timeoutFromText(const QString& text);

// The line settings for a baud rate text: "19200" gives "19200,N,8,1".
QString lineSettings(const QString& baudText);

} // namespace settings
