#include "receive/receiver.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>

Receiver::Receiver(const Clock& clock, InputPort& port, QIODevice& sink, double timeout)
    : clock_(clock), port_(port), sink_(sink), timeout_(timeout)
{
}

void Receiver::begin(bool started)
{
    state_ = State::Waiting;
    waitStart_ = clock_.nowMs();
    seen_ = received_ = elapsedSeconds_ = 0;
    quietArmed_ = unreadSeen_ = false;
    takeEverything_ = false;
    error_.clear();
    if (started) {
        state_ = State::Receiving;
        startTime_ = lastByteTime_ = waitStart_;
    }
}

Receiver::State Receiver::step()
{
    const qint64 now = clock_.nowMs();
    const double timeoutMs = timeout_ * 1000.0;
    switch (state_) {
    case State::Waiting:
        // Bytes already there are taken, however late it is.
        if (port_.inBufferCount() <= 0) {
            if (double(now - waitStart_) >= waitMs())
                state_ = State::TimedOut;
            return state_;
        }
        state_ = State::Receiving;
        startTime_ = lastByteTime_ = now;
        quietArmed_ = false;
        return receivePass(now, timeoutMs);
    case State::Receiving:
        return receivePass(now, timeoutMs);
    default:
        return state_;
    }
}

Receiver::State Receiver::receivePass(qint64 now, double timeoutMs)
{
    const qint64 waiting = port_.inBufferCount();
    unreadSeen_ = false;
    if (received_ + waiting > seen_) {
        // Any new byte restarts the quiet period, not only a full block. The period runs from
        // the byte's arrival, which a port that reads ahead of the passes knows.
        seen_ = received_ + waiting;
        lastByteTime_ = std::max(lastByteTime_, now - port_.msSinceLastByte());
    } else if (quietArmed_ && double(now - lastByteTime_) > timeoutMs) {
        // Bytes the driver holds may have come within the timeout; the reader reads them soon.
        unreadSeen_ = unread_ && unread_();
        if (!unreadSeen_) {
            complete(now);
            return state_;
        }
    }
    quietArmed_ = true;
    if (waiting >= BlockSize || (takeEverything_ && waiting > 0)) {
        takeBlocks();
        // The pass after a block never ends the transfer: it looks once more for bytes.
        quietArmed_ = false;
    }
    return state_;
}

void Receiver::takeBlocks()
{
    // All the full blocks waiting, piece by piece; the rest waits for more bytes or the end.
    for (;;) {
        const qint64 waiting = port_.inBufferCount();
        qint64 wanted = takeEverything_ ? waiting : waiting / BlockSize * BlockSize;
        if (const qint64 room = room_ ? room_() : -1; room >= 0)
            wanted = std::min(wanted, room);
        wanted = std::min(wanted, TakePiece);
        if (wanted <= 0)
            return;
        if (scratch_.size() < wanted)
            scratch_.resize(wanted);
        const qint64 got = port_.input(scratch_.data(), wanted);
        if (!write(scratch_.constData(), got)) {
            state_ = State::WriteFailed;
            return;
        }
        if (got < wanted)
            return;
    }
}

void Receiver::complete(qint64 now)
{
    if (!salvage()) {
        state_ = State::WriteFailed;
        return;
    }
    elapsedSeconds_ = roundHalfEvenSeconds(now - startTime_);
    state_ = State::Completed;
}

bool Receiver::salvage()
{
    return write(port_.input(port_.inBufferCount()));
}

bool Receiver::write(const char* data, qint64 size)
{
    if (size <= 0)
        return true;
    const qint64 written = sink_.write(data, size);
    if (written > 0)
        received_ += written;
    seen_ = std::max(seen_, received_);
    if (written != size) {
        error_ = sink_.errorString();
        return false;
    }
    return true;
}

qint64 Receiver::msUntilNextPass() const
{
    double deadline = 0;
    switch (state_) {
    case State::Waiting:
        deadline = double(waitStart_) + waitMs();
        break;
    case State::Receiving:
        if (unreadSeen_)
            return UnreadRetryMs;
        // The quiet test is strict: the pass must come after the deadline. After a block the
        // pass at the deadline only arms the test, and the one right after it may end the file.
        deadline = double(lastByteTime_) + timeout_ * 1000.0 + 1.0;
        break;
    default:
        return -1;
    }
    const double wait = std::ceil(deadline - double(clock_.nowMs()));
    if (!(wait > 0))
        return 0;
    return qint64(std::min(wait, double(MaxPassIntervalMs)));
}

qint64 roundHalfEvenSeconds(qint64 ms)
{
    qint64 whole = ms / 1000;
    const qint64 rest = ms % 1000;
    if (rest > 500 || (rest == 500 && whole % 2 != 0))
        ++whole;
    return whole;
}
