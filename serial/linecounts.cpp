#include "serial/linecounts.h"

#include "serial/serial.h"

#include <QStringList>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

LineCounts LineCounts::operator-(const LineCounts& before) const
{
    return {framing - before.framing, parity - before.parity, overrun - before.overrun,
            bufferOverrun - before.bufferOverrun, received - before.received};
}

LineCounts LineCounts::operator+(const LineCounts& more) const
{
    return {framing + more.framing, parity + more.parity, overrun + more.overrun,
            bufferOverrun + more.bufferOverrun, received + more.received};
}

QString LineCounts::text() const
{
    QStringList parts;
    auto add = [&](qint64 count, const char* one, const char* many) {
        if (count > 0)
            parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    add(framing, "framing error", "framing errors");
    add(parity, "parity error", "parity errors");
    add(overrun, "overrun", "overruns");
    add(bufferOverrun, "buffer overrun", "buffer overruns");
    return parts.join(QStringLiteral(", "));
}

QString LineCounts::warning() const
{
    if (total() <= 0)
        return {};
    QString text = QStringLiteral("The port reported %1 during the transfer, so the file is "
                                  "probably damaged.")
                       .arg(this->text());
    if (framing + parity > 0)
        text += QStringLiteral(" The speeds or the line settings on the two sides probably "
                               "differ: check the baud rate, and 8 data bits, no parity, 1 stop "
                               "bit in the Amiga's serial preferences.");
    if (overrun + bufferOverrun > 0)
        text += QStringLiteral(" Bytes arrived faster than they could be taken: try a lower "
                               "speed.");
    return text;
}

QString LineCounts::takenElsewhereWarning(qint64 got) const
{
    const qint64 lost = takenElsewhere(got);
    if (lost <= 0)
        return {};
    return QStringLiteral("Another program read %1 of the bytes from the port during the "
                          "transfer (the port received %2, Quayline got %3), so the file is "
                          "missing them. Close the other program (a terminal program, or one "
                          "run as root or told to ignore the port's lock) and send the file "
                          "again.")
        .arg(lost)
        .arg(received)
        .arg(got);
}

std::optional<LineCounts> PortLineCounters::counts()
{
#ifdef Q_OS_LINUX
    const qintptr fd = port_.handle();
    serial_icounter_struct c{};
    if (fd < 0 || ::ioctl(int(fd), TIOCGICOUNT, &c) != 0)
        return std::nullopt;
    return LineCounts{c.frame, c.parity, c.overrun, c.buf_overrun, c.rx};
#elif defined(Q_OS_WIN)
    if (!port_.portOpen())
        return std::nullopt;
    return port_.errorCounts();
#else
    return std::nullopt;
#endif
}
