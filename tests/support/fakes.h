#pragma once

// Stand-ins for what a Receiver reads: its clock and its port. Nothing of the window, so that
// the tests of the engine build without it (the window's are in support/window.h).
#include "receive/clock.h"
#include "receive/receiver.h"

#include <QByteArray>

class ManualClock : public Clock
{
public:
    qint64 nowMs() const override { return now; }
    void advance(qint64 ms) { now += ms; }
    qint64 now = 1000;
};

// Bytes "arrive" when a test says so and wait until taken, as in a port's buffer.
class ScriptedPort : public InputPort
{
public:
    qint64 inBufferCount() const override { return buffer.size(); }
    QByteArray input(qint64 maxBytes) override
    {
        const QByteArray out = buffer.left(maxBytes);
        buffer.remove(0, out.size());
        return out;
    }
    qint64 msSinceLastByte() const override { return ageMs; }
    void arrive(const QByteArray& bytes) { buffer += bytes; }
    QByteArray buffer;
    qint64 ageMs = 0; // how long ago the newest waiting byte arrived
};
