#pragma once

#include "receive/receiver.h"
#include "serial/linecounts.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class OutputFile;
class SerialPort;

// Drives a Receiver from the event loop: a pass whenever the port has new bytes and whenever
// the next deadline comes, so the user interface keeps running during a wait and a transfer.
// The port must already be open; the session closes it on every ending.
class TransferSession : public QObject
{
    Q_OBJECT
public:
    // While bytes come, a pass follows the last one within this time, so that what arrived
    // reaches the file and the status line soon, quiet line or not.
    static constexpr qint64 FollowUpMs = 50;

    enum class Outcome { TimedOut, Completed, WriteFailed, PortLost };
    Q_ENUM(Outcome)

    TransferSession(SerialPort& serial, const Clock& clock, QObject* parent = nullptr);
    ~TransferSession() override;

    // The seconds of quiet that end the file; set before begin(). It and the wait may change
    // during a transfer (see Receiver::setTimeout()).
    void setTimeout(double seconds);
    // How long to wait for the first byte, when not the quiet timeout.
    void setWaitTimeout(double seconds);
    // For files one after another: a completed file leaves the port open and reading, so the
    // next file's first bytes are not lost while this one is put away.
    void setKeepPortOpen(bool keep) { keepPortOpen_ = keep; }
    // quietNoticed() once the line has been quiet for this long while receiving (0: never), so
    // that work for the end can start before the end comes.
    void setQuietNotice(qint64 ms) { quietNoticeMs_ = ms; }
    // counters: where the line's error counts come from; null for the port's own.
    // started: the file's first bytes came already (see Receiver::begin).
    // countsFrom: for files one after another on a port kept open, the counts the transfer
    // before ended with (countsAtEnd()), from the same source: what the port counted between
    // the two is this one's. Nothing: from the counts as they are now.
    void begin(OutputFile& sink, LineCounterSource* counters = nullptr, bool started = false,
               std::optional<LineCounts> countsFrom = std::nullopt);
    // Ends the file here, as complete, without waiting for a quiet line: its length was known.
    // Bytes still waiting in the port are left for the next file.
    void completeNow();
    // See Receiver::setTakeEverything; a pass follows at once.
    void setTakeEverything(bool on);
    // Ends a transfer that is not over, for a program that is closing: every byte that has
    // arrived is written out and the port is closed; finished() is not sent. False when the
    // file refused the bytes (errorString() says why).
    bool abort();
    QString errorString() const { return abortError_; }
    // What the line counted between the start and the end, its places in bytes from the first
    // byte this transfer took from the port; nothing when the port keeps no counts.
    std::optional<LineCounts> lineErrors() const { return lineErrors_; }
    // The line's counts when the last transfer finished; nothing while one runs.
    std::optional<LineCounts> countsAtEnd() const { return countsAtEnd_; }
    bool active() const { return receiver_ != nullptr && active_; }

    // True once the first byte has arrived.
    bool startedReceiving() const;
    qint64 bytesReceived() const;
    QString countText() const;
    qint64 elapsedSeconds() const;
    qint64 dataSpanMs() const;
    qint64 lastByteMs() const { return receiver_ ? receiver_->lastByteMs() : 0; }

signals:
    void receivingStarted();
    // The count of bytes taken so far changed.
    void progress(qint64 bytes);
    // detail: the reason for a failure, empty otherwise.
    void finished(TransferSession::Outcome outcome, const QString& detail);
    // Once for every quiet stretch as long as the quiet notice, the bytes so far given.
    void quietNoticed(qint64 bytes);

private:
    void pass();
    void onLost(const QString& reason);
    void onWriteFailed(const QString& reason);
    void finish(Outcome outcome, QString detail);

    SerialPort& serial_;
    const Clock& clock_;
    double timeout_ = 0;
    std::optional<double> wait_;
    std::unique_ptr<Receiver> receiver_;
    OutputFile* sink_ = nullptr;
    QMetaObject::Connection sinkFailed_;
    QString abortError_;
    QTimer timer_;
    bool active_ = false;
    bool keepPortOpen_ = false;
    qint64 quietNoticeMs_ = 0;
    qint64 noticedAt_ = -1; // the last byte's time the quiet was noticed after
    bool inPass_ = false;
    qint64 lastCount_ = -1;
    qint64 lastArrived_ = -1; // bytes taken or waiting at the last pass
    qint64 timerDue_ = 0;     // when timer_ fires, on the clock
    PortLineCounters portCounters_;
    LineCounterSource* counters_ = nullptr;
    std::optional<LineCounts> countsAtStart_;
    qint64 takenAtStart_ = 0;
    std::optional<LineCounts> lineErrors_;
    std::optional<LineCounts> countsAtEnd_;
};
