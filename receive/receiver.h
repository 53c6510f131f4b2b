#pragma once

#include "receive/clock.h"
#include "serial/inputport.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>

class QIODevice;

// The decisions of one transfer, free of widgets and of the event loop: wait for the first
// byte, take the bytes in blocks of 1024, and recognise the end of the file by a quiet line.
// The owner calls step() whenever bytes arrive and when msUntilNextPass() has passed.
class Receiver
{
public:
    static constexpr qint64 BlockSize = 1024;
    enum class State { Idle, Waiting, Receiving, TimedOut, Completed, WriteFailed };

    // timeout: the seconds of quiet that end the file.
    Receiver(const Clock& clock, InputPort& port, QIODevice& sink, double timeout);

    // Either may change during a transfer (a series waits its stall time inside a file of known
    // size, a millisecond after a signal): the next pass goes by the new one.
    void setTimeout(double seconds) { timeout_ = seconds; }
    // How long to wait for the first byte, when it differs from the quiet timeout (infinity:
    // until the bytes come).
    void setWaitTimeout(double seconds) { wait_ = seconds; }

    // started: the file has begun already (its first bytes came with the one before it), so
    // there is no first byte to wait for.
    void begin(bool started = false);
    State step();
    // Every byte waiting is taken at each pass, not only whole blocks: for a file whose length
    // is known, which ends at its last byte rather than at a quiet line.
    void setTakeEverything(bool on) { takeEverything_ = on; }
    // How many more bytes the sink takes before it ends (-1: no end): the rest stay in the port,
    // for the next file, and are not copied through this one.
    void setRoom(std::function<qint64()> room) { room_ = std::move(room); }
    // Whether bytes have come that the port has yet to read (a reader letting the driver
    // gather): when each came is not known yet, so no quiet ends the file while there are any.
    void setUnread(std::function<bool()> unread) { unread_ = std::move(unread); }
    // How soon the quiet is looked at again while such bytes wait: the reader hands them over
    // by itself, and this is for a reader held up.
    static constexpr qint64 UnreadRetryMs = 10;
    // The most taken from the port in one piece: a sender that runs far ahead of the files
    // leaves its bytes in the port, not in a copy that grows with them.
    static constexpr qint64 TakePiece = 64 * 1024;
    // When the next pass is due: 0 for at once, -1 when the transfer is over. It sleeps straight
    // to the deadline the timeouts give now; should they change (see setTimeout()), the next
    // pass asks again.
    qint64 msUntilNextPass() const;
    // Writes whatever is waiting, for a transfer cut short; false when the write fails.
    bool salvage();

    // The longest single sleep, within a timer's range; a longer timeout takes several.
    static constexpr qint64 MaxPassIntervalMs = 1000 * 1000 * 1000;

    State state() const { return state_; }
    qint64 bytesReceived() const { return received_; }
    QString countText() const { return QString::number(received_); }
    qint64 elapsedSeconds() const { return elapsedSeconds_; }
    // From the first byte's detection to the last byte's, in ms.
    qint64 dataSpanMs() const { return lastByteTime_ - startTime_; }
    // When the last new byte was seen, on the clock.
    qint64 lastByteMs() const { return lastByteTime_; }
    QString errorString() const { return error_; }

private:
    State receivePass(qint64 now, double timeout);
    double waitMs() const { return wait_.value_or(timeout_) * 1000.0; }
    void takeBlocks();
    void complete(qint64 now);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    bool write(const char* data, qint64 size);

    const Clock& clock_;
    InputPort& port_;
    QIODevice& sink_;
    double timeout_;
    std::optional<double> wait_;
    std::function<qint64()> room_;
    std::function<bool()> unread_;

    State state_ = State::Idle;
    qint64 waitStart_ = 0;
    qint64 startTime_ = 0;
    qint64 lastByteTime_ = 0;
    qint64 seen_ = 0; // bytes taken plus bytes waiting at the last pass
    qint64 received_ = 0;
    qint64 elapsedSeconds_ = 0;
    bool quietArmed_ = false;
    bool unreadSeen_ = false; // the quiet was up, but bytes were still to be read
    bool takeEverything_ = false;
    QString error_;
    QByteArray scratch_; // for the blocks on their way from the port to the file
};

// Whole seconds from milliseconds, halves going to the even neighbour.
qint64 roundHalfEvenSeconds(qint64 ms);
