/*
 * Carries the port logic that Unix and Windows share, leaving open(), close() and drain() to the
 * system's own source. Settings text is checked, then stored, and reaches the device only at the
 * next open(). While the port is open, reader_ exists and the input and count methods forward to
 * it; while closed they answer with zero or empty values. The reader's wake-ups arrive as queued
 * calls to onReaderWake(), which turns them into readyRead() and lost().
 */
#include "serial/serial.h"

#include "serial/linereader.h"

#include <QStringList>

#include <algorithm>

// Fills a local copy and writes *out only once all four fields pass, so a failed parse leaves the
// caller's settings alone. Spaces and parity case are forgiven: "19200, e,7,1.5" gives 19200,
// EvenParity, 7, OneAndHalfStop. A null out only checks the text.
bool SerialPort::parseSettings(const QString& text, LineSettings* out)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    LineSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0)
        return false;
    const QString parity = parts[1].trimmed().toUpper();
    if (parity == QLatin1String("N"))
        s.parity = NoParity;
    else if (parity == QLatin1String("E"))
        s.parity = EvenParity;
    else if (parity == QLatin1String("O"))
        s.parity = OddParity;
    else if (parity == QLatin1String("M"))
        s.parity = MarkParity;
    else if (parity == QLatin1String("S"))
        s.parity = SpaceParity;
    else
        return false;
    const int data = parts[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return false;
    s.dataBits = data;
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = TwoStop;
    else
        return false;
    if (out)
        *out = s;
    return true;
}

bool SerialPort::setSettings(const QString& text)
{
    LineSettings parsed;
    if (!parseSettings(text, &parsed))
        return false;
    setLineSettings(parsed);
    return true;
}

void SerialPort::setLineSettings(const LineSettings& line)
{
    // Indexed by the enum values, so both tables must keep the order of Parity and StopBits.
    static const char parities[] = {'N', 'E', 'O', 'M', 'S'};
    static const char* const stops[] = {"1", "1.5", "2"};
    line_ = line;
    settingsText_ = QStringLiteral("%1,%2,%3,%4")
                        .arg(line.baud)
                        .arg(QLatin1Char(parities[line.parity]))
                        .arg(line.dataBits)
                        .arg(QLatin1String(stops[line.stopBits]));
}

SerialPort::Error SerialPort::setPortOpen(bool open)
{
    if (!open) {
        close();
        return NoError;
    }
    if (portOpen())
        return NoError;
    error_.clear();
    heldBy_.clear();
    lostReported_ = false;
    if (device_.isEmpty()) {
        error_ = tr("No port is selected.");
        return NoSuchPort;
    }
    const Error e = this->open();
    // A failed open() may already hold the handle or the claim on the port; close() lets them go
    // and leaves error_ for the caller.
    if (e != NoError)
        close();
    return e;
}

void SerialPort::onReaderWake()
{
    // A queued wake can arrive after close() has destroyed the reader.
    if (!reader_)
        return;
    reader_->rearm();
    if (reader_->available() > 0)
        emit readyRead();
    // Tested again because a slot on readyRead() may have closed the port. Loss comes after
    // readyRead(), so the last bytes can be taken first.
    if (reader_ && reader_->ended())
        reportLost(tr("the line went away: the device was unplugged, or the other end closed it"));
}

void SerialPort::reportLost(const QString& reason)
{
    if (lostReported_)
        return;
    lostReported_ = true;
    error_ = reason;
    emit lost(error_);
}

qint64 SerialPort::inBufferCount() const
{
    return reader_ ? reader_->available() : 0;
}

qint64 SerialPort::msSinceLastByte() const
{
    return reader_ ? reader_->msSinceLastByte() : 0;
}

qint64 SerialPort::input(char* into, qint64 maxBytes)
{
    if (!reader_ || maxBytes <= 0)
        return 0;
    return reader_->take(into, maxBytes);
}

LineCounts SerialPort::lineMarks() const
{
    return reader_ ? reader_->marks() : LineCounts{};
}

qint64 SerialPort::taken() const
{
    return reader_ ? reader_->takenTotal() : 0;
}

qint64 SerialPort::heldCount() const
{
    return inBufferCount() + (reader_ ? reader_->queued() : 0);
}

QByteArray SerialPort::input(qint64 maxBytes)
{
    // With 40 bytes waiting, a request for 100 allocates 40 and a negative one none; the resize
    // then trims to what was really taken.
    QByteArray out(std::max<qint64>(0, std::min(maxBytes, inBufferCount())), Qt::Uninitialized);
    out.resize(input(out.data(), out.size()));
    return out;
}

QByteArray SerialPort::waiting() const
{
    return reader_ ? reader_->peek() : QByteArray();
}

bool SerialPort::mayHoldBack() const
{
    return !reader_ || reader_->mayHoldBack();
}

void SerialPort::setGatherLimit(std::chrono::microseconds most)
{
    // Without a reader the limit is dropped, not kept for the next open.
    if (reader_)
        reader_->setGatherLimit(most);
}
