#include "cli/texts.h"

#include "cli/console.h"
#include "receive/texts.h"

#include <cmath>

namespace recv
{

void say(const QString& text)
{
    Console::instance().line(text.toUtf8());
}

int fail(int code, const QString& text)
{
    say(QStringLiteral("quayline-recv: ") + text);
    return code;
}

// As the window says them.
QString grouped(qint64 n)
{
    return texts::grouped(n);
}

QString bytesText(qint64 n)
{
    return texts::bytes(n);
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'g', 6) + QStringLiteral(" s");
}

QString listPorts(const QList<portlist::Port>& ports)
{
    QStringList lines;
    for (const portlist::Port& p : ports)
        lines << p.location + QLatin1Char('\t') +
                     (p.description.isEmpty() ? QStringLiteral("-") : p.description);
    return lines.join(QLatin1Char('\n'));
}

QString portNames(const QList<portlist::Port>& ports)
{
    QStringList names;
    for (const portlist::Port& p : ports)
        names << p.location;
    return names.join(QStringLiteral(", "));
}

// Why the port could not be opened, naming what was tried.
QString portFailure(SerialPort::Error error, const QString& given, const QString& device,
                    const QString& detail, const QString& holder)
{
    const QString named = device.isEmpty()  ? QStringLiteral("\"%1\"").arg(given)
                          : device == given ? device
                                            : QStringLiteral("%1 (%2)").arg(device, given);
    switch (error) {
    case SerialPort::NoSuchPort: {
        const QList<portlist::Port> found = portlist::detected();
        const QString what = device.isEmpty() ? named + QStringLiteral(" names no serial port")
                                              : named + QStringLiteral(" does not exist");
        return what + (found.isEmpty() ? QStringLiteral("; no serial ports were found")
                                       : QStringLiteral("; ports found: ") + portNames(found) +
                                             QStringLiteral(" (quayline-recv -l lists them)"));
    }
    case SerialPort::PortInUse:
        return named + QStringLiteral(" is in use by ") +
               (holder.isEmpty() ? QStringLiteral("another program") : holder);
    case SerialPort::AccessDenied:
        return QStringLiteral("you are not allowed to use %1: %2")
            .arg(named, texts::accessAdvice(device.isEmpty() ? given : device));
    case SerialPort::NotASerialPort:
        return named + QStringLiteral(" is not a serial port");
    default:
        return QStringLiteral("%1 could not be opened: %2").arg(named, detail);
    }
}

// "16,068 bytes in 8.4 s (1,915 B/s), then 5 s quiet": the time the data took, its rate, and
// the quiet end apart. A burst or a single byte gets no rate: it would mean nothing.
QString summaryLine(qint64 bytes, qint64 dataSpanMs, double timeout)
{
    QString line = bytesText(bytes);
    if (bytes > 1 && dataSpanMs >= 500)
        line += QStringLiteral(" in %1 s (%2 B/s)")
                    .arg(QString::number(dataSpanMs / 1000.0, 'f', 1),
                         grouped(std::llround(bytes * 1000.0 / dataSpanMs)));
    // A file of an announced length ends at its last byte, with no quiet after it.
    if (timeout < 0)
        return line;
    return line + QStringLiteral(", then %1 quiet").arg(secondsText(timeout));
}

} // namespace recv
