/*
 * Sums, splits and words a port's receive error counts. Two snapshots subtract to what happened
 * between them, runs add up, and splitOff() moves the tail of one run into another. Beside the
 * counters go two capped lists of byte places, so a list may be shorter than its counter. text()
 * turns both into one phrase, which warning() wraps with advice; takenElsewhereWarning() works
 * from the byte balance instead.
 */
#include "serial/linecounts.h"

#include "serial/serial.h"
#include "serial/system.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace
{

// "10,000"
QString grouped(qint64 n)
{
    QString digits = QString::number(n);
    // Works from the right, so a comma put in never shifts the places still to come: 1234567 gets
    // one at 4, then at 1. Stopping above 0 keeps 100 from starting with a comma.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

// " at about byte 10,000", " at about bytes 1,000, 2,000 and 3,000": at most three shown.
QString places(const QList<qint64>& at, qint64 count)
{
    if (at.isEmpty())
        return {};
    const qsizetype n = std::min<qsizetype>(at.size(), 3);
    QStringList shown;
    for (qsizetype i = 0; i < n; ++i)
        shown << grouped(at[i]);
    if (count <= 1)
        return QStringLiteral(" at about byte ") + shown.first();
    // The count may exceed the places kept as well as the three shown: 5 errors with two places
    // give "1,000, 2,000 and others". The other branch has at least two places, so "and" always
    // has something before it.
    const QString list = count > n
                             ? shown.join(QStringLiteral(", ")) + QStringLiteral(" and others")
                             : shown.mid(0, n - 1).join(QStringLiteral(", ")) +
                                   QStringLiteral(" and ") + shown.last();
    return QStringLiteral(" at about bytes ") + list;
}

// Relies on places only being appended: with 2 before and 5 now, the last 3 are new. Once the
// earlier list is full, nothing comes back, though the counters still rise.
QList<qint64> since(const QList<qint64>& now, const QList<qint64>& before)
{
    return now.size() > before.size() ? now.mid(before.size()) : QList<qint64>();
}

} // namespace

LineCounts LineCounts::operator-(const LineCounts& before) const
{
    return {framing - before.framing,      parity - before.parity,
            overrun - before.overrun,      bufferOverrun - before.bufferOverrun,
            received - before.received,    breaks - before.breaks,
            dropped - before.dropped,      since(breakAt, before.breakAt),
            since(errorAt, before.errorAt)};
}

// Offsets are joined unchanged, so both sides must count from the same byte. This side's places
// come first and are the ones that survive the cap.
LineCounts LineCounts::operator+(const LineCounts& more) const
{
    return {framing + more.framing,
            parity + more.parity,
            overrun + more.overrun,
            bufferOverrun + more.bufferOverrun,
            received + more.received,
            breaks + more.breaks,
            dropped + more.dropped,
            (breakAt + more.breakAt).mid(0, MaxPlaces),
            (errorAt + more.errorAt).mid(0, MaxPlaces)};
}

// Works on a copy. With first at 1,000, a mark at 1,500 becomes 500, while one at 900 is held at 0
// rather than removed.
LineCounts LineCounts::placed(qint64 first) const
{
    LineCounts c = *this;
    for (QList<qint64>* at : {&c.breakAt, &c.errorAt})
        for (qint64& p : *at)
            p = std::max<qint64>(0, p - first);
    return c;
}

// Split at 1,000, breaks at 400, 1,000 and 1,300 leave 400 here and give 0 and 300 to the result.
// Overruns and received bytes are not moved, so they are 0 in the result.
LineCounts LineCounts::splitOff(qint64 at)
{
    LineCounts later;
    for (auto [here, there] :
         {std::pair{&breakAt, &later.breakAt}, std::pair{&errorAt, &later.errorAt}}) {
        QList<qint64> kept;
        for (const qint64 p : std::as_const(*here))
            if (p >= at)
                *there << p - at;
            else
                kept << p;
        *here = kept;
    }
    // A break marked in place dropped its byte; one the driver reports apart (Windows) did not.
    later.breaks = std::min<qint64>(later.breakAt.size(), breaks);
    later.dropped = std::min(later.breaks, dropped);
    // The marks do not say which kind each error was: framing ones first, as the line has no
    // parity.
    const qint64 errors = std::min<qint64>(later.errorAt.size(), framing + parity);
    // With 1 framing and 4 parity errors and two marks moved, one of each goes. The cap on errors
    // above keeps both remainders from falling below zero.
    later.framing = std::min(errors, framing);
    later.parity = errors - later.framing;
    breaks -= later.breaks;
    dropped -= later.dropped;
    framing -= later.framing;
    parity -= later.parity;
    return later;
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
    // Where the driver marked them, in place: it does not say which kind each was.
    if (framing + parity > 0)
        parts.last() += places(errorAt, framing + parity);
    // Must follow the places, which are attached to whatever entry is last.
    add(overrun, "overrun", "overruns");
    add(bufferOverrun, "buffer overrun", "buffer overruns");
    if (breaks > 0)
        parts << (breaks == 1 ? QStringLiteral("a break")
                              : QStringLiteral("%1 breaks").arg(breaks)) +
                     places(breakAt, breaks);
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
    // Each hint is tested by itself, so a transfer with several kinds of error gets several.
    if (overrun + bufferOverrun > 0)
        text += QStringLiteral(" Bytes arrived faster than they could be taken: try a lower "
                               "speed.");
    if (breaks > 0)
        text += QStringLiteral(" A break is the line held low, as when the Amiga is reset or "
                               "the cable is moved or loose: bytes sent meanwhile are lost. "
                               "Check the cable and send the file again.");
    return text;
}

QString LineCounts::takenElsewhereWarning(qint64 got) const
{
    const qint64 lost = takenElsewhere(got);
    // The balance can be negative: damaged bytes that did arrive are subtracted too, so 100
    // received, 100 got and 2 framing errors give -2.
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
    // Asks the system afresh on each call; port_ is a reference, so the port must outlive this
    // object.
    return serial::system::lineCounts(port_);
}
