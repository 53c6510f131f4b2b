#include "receive/session.h"

#include "receive/outputfile.h"
#include "serial/serial.h"

#include <algorithm>

TransferSession::TransferSession(SerialPort& serial, const Clock& clock, QObject* parent)
    : QObject(parent), serial_(serial), clock_(clock), portCounters_(serial)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TransferSession::pass);
    connect(&serial_, &SerialPort::readyRead, this, &TransferSession::pass);
    connect(&serial_, &SerialPort::lost, this, &TransferSession::onLost);
}

TransferSession::~TransferSession() = default;

void TransferSession::setTimeout(double seconds)
{
    timeout_ = seconds;
    if (receiver_)
        receiver_->setTimeout(seconds);
}

void TransferSession::setWaitTimeout(double seconds)
{
    wait_ = seconds;
    if (receiver_)
        receiver_->setWaitTimeout(seconds);
}

void TransferSession::begin(OutputFile& sink, LineCounterSource* counters, bool started,
                            std::optional<LineCounts> countsFrom)
{
    sink_ = &sink;
    disconnect(sinkFailed_);
    sinkFailed_ = connect(&sink, &OutputFile::writeFailed, this, &TransferSession::onWriteFailed);
    counters_ = counters ? counters : &portCounters_;
    countsAtStart_ = countsFrom ? std::move(countsFrom) : counters_->counts();
    takenAtStart_ = serial_.taken();
    lineErrors_.reset();
    countsAtEnd_.reset();
    receiver_ = std::make_unique<Receiver>(clock_, serial_, sink, timeout_);
    if (wait_)
        receiver_->setWaitTimeout(*wait_);
    receiver_->setRoom([&sink] { return sink.room(); });
    receiver_->setUnread([this] { return serial_.heldCount() > serial_.inBufferCount(); });
    // Bytes the driver gathered are timed by the rate the line ran at; a sender that paused
    // within a gathering brought its last byte later than that says, by the gathering at most.
    // Gathering at most a third of the quiet keeps every quiet that ends a file two thirds long
    // or more however the bytes came (as long as T where they came steadily), and the last
    // bytes reach the receiver well within it.
    const double third = std::min(timeout_ / 3, 3600.0);
    serial_.setGatherLimit(std::chrono::microseconds(qint64(third * 1e6)));
    receiver_->begin(started);
    active_ = true;
    if (started)
        emit receivingStarted();
    lastCount_ = lastArrived_ = -1;
    noticedAt_ = -1;
    // Bytes may already be waiting from before the wait began.
    pass();
}

void TransferSession::completeNow()
{
    if (active())
        finish(Outcome::Completed, {});
}

void TransferSession::setTakeEverything(bool on)
{
    if (!receiver_)
        return;
    receiver_->setTakeEverything(on);
    // The bytes already waiting may be the file's last: taken now, not at the next deadline.
    QMetaObject::invokeMethod(this, &TransferSession::pass, Qt::QueuedConnection);
}

bool TransferSession::startedReceiving() const
{
    if (!receiver_)
        return false;
    const Receiver::State s = receiver_->state();
    return s != Receiver::State::Idle && s != Receiver::State::Waiting &&
           s != Receiver::State::TimedOut;
}

qint64 TransferSession::bytesReceived() const
{
    return receiver_ ? receiver_->bytesReceived() : 0;
}

QString TransferSession::countText() const
{
    return receiver_ ? receiver_->countText() : QStringLiteral("0");
}

qint64 TransferSession::elapsedSeconds() const
{
    return receiver_ ? receiver_->elapsedSeconds() : 0;
}

void TransferSession::pass()
{
    if (!active() || inPass_)
        return;
    inPass_ = true;
    const bool wasWaiting = receiver_->state() == Receiver::State::Waiting;
    const Receiver::State state = receiver_->step();
    inPass_ = false;

    if (wasWaiting && state != Receiver::State::Waiting && state != Receiver::State::TimedOut)
        emit receivingStarted();
    if (state != Receiver::State::Waiting && state != Receiver::State::TimedOut &&
        receiver_->bytesReceived() != lastCount_) {
        lastCount_ = receiver_->bytesReceived();
        emit progress(lastCount_);
    }
    switch (state) {
    case Receiver::State::TimedOut:
        finish(Outcome::TimedOut, {});
        return;
    case Receiver::State::Completed:
        finish(Outcome::Completed, {});
        return;
    case Receiver::State::WriteFailed:
        finish(Outcome::WriteFailed, receiver_->errorString());
        return;
    default:
        break;
    }
    // While bytes keep coming the deadline keeps moving later, and the timer with it: setting
    // it again costs less than a wake-up, and a timer left due before the deadline would wake
    // the program for nothing once per timeout (and per quiet notice) while the line runs.
    qint64 next = receiver_->msUntilNextPass();
    if (quietNoticeMs_ > 0 && state == Receiver::State::Receiving &&
        noticedAt_ != receiver_->lastByteMs()) {
        const qint64 quiet = clock_.nowMs() - receiver_->lastByteMs();
        if (quiet >= quietNoticeMs_) {
            noticedAt_ = receiver_->lastByteMs();
            emit quietNoticed(receiver_->bytesReceived());
            if (!active())
                return;
        } else {
            const qint64 untilNotice = std::max<qint64>(1, quietNoticeMs_ - quiet);
            next = next < 0 ? untilNotice : std::min(next, untilNotice);
        }
    }
    // The reader announces the first bytes after a pause and then whole batches: the end of a
    // burst can wait in it unannounced. While new bytes turn up, a pass follows this one soon;
    // each pass puts it off again, so it comes only once the reader falls silent, and finds
    // what the reader still holds.
    const qint64 arrived = receiver_->bytesReceived() + serial_.inBufferCount();
    const bool followUp =
        state == Receiver::State::Receiving && arrived != lastArrived_ && serial_.mayHoldBack();
    lastArrived_ = arrived;
    if (followUp && (next < 0 || next >= FollowUpMs)) {
        timerDue_ = clock_.nowMs() + FollowUpMs;
        timer_.start(int(FollowUpMs));
        return;
    }
    if (next < 0)
        return;
    const qint64 due = clock_.nowMs() + next;
    if (!timer_.isActive() || timerDue_ != due) {
        timerDue_ = due;
        timer_.start(int(next));
    }
}

void TransferSession::onLost(const QString& reason)
{
    if (!active())
        return;
    // What arrived before the port went away is kept.
    if (!receiver_->salvage()) {
        finish(Outcome::WriteFailed, receiver_->errorString());
        return;
    }
    if (receiver_->bytesReceived() != lastCount_ && receiver_->bytesReceived() > 0) {
        lastCount_ = receiver_->bytesReceived();
        emit progress(lastCount_);
    }
    finish(Outcome::PortLost, reason);
}

void TransferSession::onWriteFailed(const QString& reason)
{
    if (active())
        finish(Outcome::WriteFailed, reason);
}

bool TransferSession::abort()
{
    if (!active())
        return true;
    active_ = false;
    timer_.stop();
    serial_.drain();
    bool ok = receiver_->salvage() && sink_->flushPending();
    abortError_ = ok ? QString() : sink_->errorString();
    serial_.setPortOpen(false);
    return ok;
}

void TransferSession::finish(Outcome outcome, QString detail)
{
    active_ = false;
    timer_.stop();
    // The last batch goes out before anyone is told the file is there.
    if (outcome != Outcome::WriteFailed && !sink_->flushPending()) {
        outcome = Outcome::WriteFailed;
        detail = sink_->errorString();
    }
    countsAtEnd_ = counters_->counts();
    if (countsAtEnd_ && countsAtStart_)
        lineErrors_ = (*countsAtEnd_ - *countsAtStart_).placed(takenAtStart_);
    if (!keepPortOpen_ || outcome != Outcome::Completed)
        serial_.setPortOpen(false);
    emit finished(outcome, detail);
}

qint64 TransferSession::dataSpanMs() const
{
    return receiver_ ? receiver_->dataSpanMs() : 0;
}
