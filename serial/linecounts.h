#pragma once

#include <QList>
#include <QString>

#include <optional>

class SerialPort;

// The receive error counts a serial port keeps: bytes with a framing or parity error, and
// bytes lost to overruns of the port or of the driver's buffer. They only grow; a rise during a
// transfer means damaged or missing bytes.
struct LineCounts {
    qint64 framing = 0;
    qint64 parity = 0;
    qint64 overrun = 0;
    qint64 bufferOverrun = 0;
    // Bytes the port took off the line, damaged ones among them.
    qint64 received = 0;
    // Breaks: the line held low for longer than a byte (an Amiga reset, a cable moved). Where
    // the driver marks them in place, their bytes (never sent) are dropped: dropped.
    qint64 breaks = 0;
    qint64 dropped = 0;
    // Where the first breaks and the errors the driver marked in place came, in bytes: from the
    // first byte the port read, or once placed(), from the file's.
    QList<qint64> breakAt = {};
    QList<qint64> errorAt = {};
    // No more places than this are kept.
    static constexpr qsizetype MaxPlaces = 64;

    qint64 total() const { return framing + parity + overrun + bufferOverrun + breaks; }
    // Of the bytes received, those that neither reached this program (got) nor were dropped for
    // an error (framing and parity errors are ignored, a full buffer drops): another program
    // read them. The kernel lets root, or a program that skips the lock, read a port we hold.
    qint64 takenElsewhere(qint64 got) const
    {
        return received - got - framing - parity - bufferOverrun - dropped;
    }
    // For the user, when another program took some: what happened and what to do.
    QString takenElsewhereWarning(qint64 got) const;
    LineCounts operator-(const LineCounts& before) const;
    LineCounts operator+(const LineCounts& more) const;
    // The places as bytes from the one that was at offset first, none before it.
    LineCounts placed(qint64 first) const;
    // Takes out the marks at byte at and after it, with the breaks and errors they stand for,
    // and returns them placed from at: another file's bytes. What no mark places stays here.
    LineCounts splitOff(qint64 at);
    // "37 framing errors, 2 overruns, a break at about byte 10,000"; empty when there are none.
    QString text() const;
    // For the user, when there were errors: what they mean.
    QString warning() const;
};

// Where the counts come from. Injected so tests can make a line report errors.
class LineCounterSource
{
public:
    virtual ~LineCounterSource() = default;
    // Nothing when the port keeps no counts (a pseudo-terminal), which is not an error.
    virtual std::optional<LineCounts> counts() = 0;
};

// The counts of the serial port's device: TIOCGICOUNT on Linux.
class PortLineCounters : public LineCounterSource
{
public:
    explicit PortLineCounters(SerialPort& port) : port_(port) {}
    std::optional<LineCounts> counts() override;

private:
    SerialPort& port_;
};
