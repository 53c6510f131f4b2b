#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Milliseconds on a monotonic clock. Injected so tests can step a transfer through time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

class SteadyClock : public Clock
{
public:
    SteadyClock() { timer_.start(); }
    qint64 nowMs() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};
