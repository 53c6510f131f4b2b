#pragma once

#include <QTimer>

#include <functional>

class Clock;
class SerialPort;
class TransferSession;

namespace recv
{

struct Options;

// One line on a terminal, rewritten in place: the bytes so far and the rate while they come,
// then the quiet time counting up to the timeout.
class ProgressLine
{
public:
    ProgressLine(const TransferSession& session, const SerialPort& serial, const Clock& clock,
                 const Options& options)
        : session_(session), serial_(serial), clock_(clock), o_(options)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { show(); });
    }
    bool shown() const { return timer_.isActive(); }
    // For files announced with their size: while awaiting() says the rest of one is awaited,
    // the quiet counts up to the stall time instead.
    void setStall(std::function<bool()> awaiting) { awaiting_ = std::move(awaiting); }
    // The bytes to show, when not all those from the line (an announcement is not the file's).
    void setBytes(std::function<qint64()> bytes) { bytes_ = std::move(bytes); }
    void start();
    // Shows the last figures and ends the line; nothing when it was not shown.
    void stop();

private:
    void show();

    const TransferSession& session_;
    const SerialPort& serial_;
    const Clock& clock_;
    const Options& o_;
    std::function<bool()> awaiting_;
    std::function<qint64()> bytes_;
    QTimer timer_;
};

} // namespace recv
