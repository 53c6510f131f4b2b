// The receive state machine, stepped through time with a manual clock.
#include "receive/receiver.h"
#include "support/fakes.h"

#include <QBuffer>
#include <QtTest>

#include <random>

namespace
{

struct Arrival {
    qint64 at; // ms after the wait began
    QByteArray bytes;
};

struct Run {
    Receiver::State state = Receiver::State::Idle;
    qint64 endedAt = -1; // ms after the wait began
    QByteArray file;
    qint64 elapsed = 0;
    QStringList counts; // the count after each pass that changed it
};

// Drives the receiver as the event loop does: a pass when bytes arrive and when the receiver
// asks for the next one.
Run simulate(const QList<Arrival>& arrivals, double timeout, qint64 limitMs = 600000)
{
    ManualClock clock;
    const qint64 origin = clock.now;
    ScriptedPort port;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    Receiver r(clock, port, sink, timeout);
    r.begin();
    Run run;
    int next = 0;
    QString lastCount;
    auto step = [&] {
        r.step();
        if (r.state() != Receiver::State::Waiting && r.countText() != lastCount)
            run.counts << (lastCount = r.countText());
    };
    step();
    while (clock.now - origin < limitMs) {
        const qint64 wait = r.msUntilNextPass();
        if (wait < 0)
            break;
        const qint64 due = clock.now + wait;
        if (next < arrivals.size() && origin + arrivals[next].at <= due) {
            clock.now = std::max(clock.now, origin + arrivals[next].at);
            port.arrive(arrivals[next++].bytes);
        } else {
            clock.now = due;
        }
        step();
    }
    run.state = r.state();
    run.endedAt = clock.now - origin;
    run.file = sink.data();
    run.elapsed = r.elapsedSeconds();
    return run;
}

// A sender at bytesPerSecond, in pieces every 10 ms, starting at startMs.
QList<Arrival> paced(const QByteArray& data, int bytesPerSecond, qint64 startMs = 100)
{
    QList<Arrival> out;
    const int piece = std::max(1, bytesPerSecond / 100);
    for (int at = 0; at < data.size(); at += piece)
        out.append({startMs + qint64(at) * 1000 / bytesPerSecond, data.mid(at, piece)});
    return out;
}

QByteArray pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + 3) & 0xff);
    return out;
}

// A receiver, begun, on a scripted port, writing into memory, with a timeout the test may
// change.
struct Rig {
    explicit Rig(double seconds) : r(clock, port, sink, seconds)
    {
        sink.open(QIODevice::WriteOnly);
        r.begin();
    }
    ManualClock clock;
    ScriptedPort port;
    QBuffer sink;
    Receiver r;
};

// Fails every write after the first limit bytes, as a full disk does.
class FullDisk : public QIODevice
{
public:
    explicit FullDisk(qint64 limit) : limit_(limit) { open(WriteOnly); }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* d, qint64 n) override
    {
        const qint64 room = std::min(n, limit_ - data.size());
        if (room < n)
            setErrorString(QStringLiteral("No space left on device"));
        if (room <= 0)
            return -1;
        data.append(d, room);
        return room;
    }

private:
    qint64 limit_;
};

} // namespace

class TestReceiver : public QObject
{
    Q_OBJECT
private slots:
    void transfers_data();
    void transfers();
    void waitEndsAtExactlyTheTimeout();
    void timeoutIsReadOnEveryPass();
    void passAfterABlockNeverEnds();
    void quietPeriodIsStrict();
    void quietPeriodRunsFromTheArrival();
    void countsInBlocksUntilTheEnd();
    void writeFailureKeepsWhatWasWritten();
    void salvageTakesWhatIsWaiting();
    void randomSchedules();
};

void TestReceiver::transfers_data()
{
    QTest::addColumn<QList<Arrival>>("arrivals");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("endedAt");
    QTest::addColumn<qint64>("elapsed");

    const auto done = int(Receiver::State::Completed);
    const auto timedOut = int(Receiver::State::TimedOut);
    const QByteArray ten = pattern(10);
    QTest::newRow("nothing sent") << QList<Arrival>{} << 5.0 << timedOut << QByteArray() << 5000LL
                                  << 0LL;
    QTest::newRow("first byte just before the timeout")
        << QList<Arrival>{{4999, ten}} << 5.0 << done << ten << 4999LL + 5001 << 5LL;
    const QByteArray slow = pattern(5000);
    // 2400 baud is 240 bytes a second: 1024 bytes take over 4 s, longer than the timeout.
    QTest::newRow("slower than a block per timeout")
        << paced(slow, 240, 100) << 3.0 << done << slow << qint64(100 + 4998 * 1000 / 240 + 3001)
        << 24LL;
    const QByteArray f3000 = pattern(3000);
    QTest::newRow("3000 bytes: two blocks and 952")
        << QList<Arrival>{{100, f3000}} << 2.0 << done << f3000 << 2101LL << 2LL;
    const QByteArray f2048 = pattern(2048);
    QTest::newRow("2048 bytes: two blocks")
        << QList<Arrival>{{100, f2048}} << 2.0 << done << f2048 << 2101LL << 2LL;
    QTest::newRow("timeout reads as 0")
        << QList<Arrival>{{0, ten}} << 0.0 << timedOut << QByteArray() << 0LL << 0LL;
    QTest::newRow("pause under the timeout")
        << QList<Arrival>{{0, ten}, {2900, ten}} << 3.0 << done << ten + ten << 5901LL << 6LL;
    QTest::newRow("pause over the timeout ends the file")
        << QList<Arrival>{{0, ten}, {3100, ten}} << 3.0 << done << ten << 3001LL << 3LL;
}

void TestReceiver::transfers()
{
    QFETCH(QList<Arrival>, arrivals);
    QFETCH(double, timeout);
    QFETCH(int, state);
    QFETCH(QByteArray, file);
    QFETCH(qint64, endedAt);
    QFETCH(qint64, elapsed);
    const Run run = simulate(arrivals, timeout);
    QCOMPARE(int(run.state), state);
    QCOMPARE(run.file.size(), file.size());
    QVERIFY(run.file == file);
    QCOMPARE(run.endedAt, endedAt);
    QCOMPARE(run.elapsed, elapsed);
}

void TestReceiver::waitEndsAtExactlyTheTimeout()
{
    Rig t(5.0);
    // One sleep to the deadline, waiting and quiet alike: no wake-ups on the way.
    QCOMPARE(t.r.msUntilNextPass(), 5000);
    t.clock.advance(1000);
    QCOMPARE(t.r.step(), Receiver::State::Waiting);
    QCOMPARE(t.r.msUntilNextPass(), 4000);
    t.clock.advance(3999);
    QCOMPARE(t.r.step(), Receiver::State::Waiting);
    QCOMPARE(t.r.msUntilNextPass(), 1);
    t.clock.advance(1);
    QCOMPARE(t.r.step(), Receiver::State::TimedOut);
    QCOMPARE(t.r.msUntilNextPass(), -1);
}

void TestReceiver::timeoutIsReadOnEveryPass()
{
    Rig t(10);
    t.clock.advance(1500);
    QCOMPARE(t.r.step(), Receiver::State::Waiting);
    t.r.setTimeout(1);
    QCOMPARE(t.r.step(), Receiver::State::TimedOut);
    // And during a transfer: lowering it ends a quiet line sooner.
    t.r.begin();
    t.r.setTimeout(10);
    t.port.arrive("abc");
    QCOMPARE(t.r.step(), Receiver::State::Receiving);
    t.clock.advance(2000);
    QCOMPARE(t.r.step(), Receiver::State::Receiving);
    t.r.setTimeout(1.5);
    QCOMPARE(t.r.step(), Receiver::State::Completed);
    QCOMPARE(t.sink.data(), QByteArray("abc"));
}

void TestReceiver::passAfterABlockNeverEnds()
{
    Rig t(1);
    t.port.arrive(pattern(1024 + 5));
    QCOMPARE(t.r.step(), Receiver::State::Receiving);
    t.r.setTimeout(0);
    t.clock.advance(60000);                           // however long the line has been quiet
    QCOMPARE(t.r.step(), Receiver::State::Receiving); // the pass after the block looks once more
    QCOMPARE(t.r.step(), Receiver::State::Completed);
    QCOMPARE(t.sink.data(), pattern(1029));
}

void TestReceiver::quietPeriodIsStrict()
{
    Rig t(2.0);
    t.port.arrive("x");
    t.r.step();
    QCOMPARE(t.r.msUntilNextPass(), 2001);
    t.clock.advance(2000);
    QCOMPARE(t.r.step(), Receiver::State::Receiving);
    QCOMPARE(t.r.msUntilNextPass(), 1);
    t.clock.advance(1);
    QCOMPARE(t.r.step(), Receiver::State::Completed);
}

void TestReceiver::quietPeriodRunsFromTheArrival()
{
    Rig t(1.0);
    t.port.arrive("first");
    QCOMPARE(t.r.step(), Receiver::State::Receiving);
    t.clock.advance(600);
    // Bytes the port read 400 ms ago and the owner is told of only now.
    t.port.arrive("second");
    t.port.ageMs = 400;
    QCOMPARE(t.r.step(), Receiver::State::Receiving);
    QCOMPARE(t.r.msUntilNextPass(), 601); // a second from their arrival, not from this pass
    t.clock.advance(601);
    QCOMPARE(t.r.step(), Receiver::State::Completed);
    QCOMPARE(t.sink.data(), QByteArray("firstsecond"));
}

void TestReceiver::countsInBlocksUntilTheEnd()
{
    const Run run = simulate(paced(pattern(2500), 1000, 0), 1.0);
    QCOMPARE(run.state, Receiver::State::Completed);
    QCOMPARE(run.counts, (QStringList{"0", "1024", "2048", "2500"}));
}

void TestReceiver::writeFailureKeepsWhatWasWritten()
{
    ManualClock clock;
    ScriptedPort port;
    FullDisk disk(1500);
    Receiver r(clock, port, disk, 5.0);
    r.begin();
    port.arrive(pattern(1024));
    QCOMPARE(r.step(), Receiver::State::Receiving);
    port.arrive(pattern(1024));
    QCOMPARE(r.step(), Receiver::State::WriteFailed);
    QCOMPARE(r.errorString(), QStringLiteral("No space left on device"));
    QCOMPARE(r.bytesReceived(), 1500);
    QCOMPARE(disk.data.size(), 1500);
    QCOMPARE(r.msUntilNextPass(), -1);
}

void TestReceiver::salvageTakesWhatIsWaiting()
{
    Rig t(5.0);
    t.port.arrive(pattern(1100));
    t.r.step();
    QVERIFY(t.r.salvage());
    QCOMPARE(t.sink.data(), pattern(1100));
    QCOMPARE(t.r.countText(), QStringLiteral("1100"));
}

void TestReceiver::randomSchedules()
{
    // Thousands of senders with random pieces and random gaps under the timeout: the file is
    // always what was sent, and the transfer never ends before the line has been quiet long
    // enough after the last piece.
    std::mt19937 random(1993); // fixed, so a failure can be replayed
    for (int round = 0; round < 3000; ++round) {
        const int timeoutMs = std::uniform_int_distribution<int>(1, 5000)(random);
        const int pieces = std::uniform_int_distribution<int>(1, 40)(random);
        std::uniform_int_distribution<int> size(1, 3000);
        std::uniform_int_distribution<int> gap(0, timeoutMs - 1);
        QList<Arrival> arrivals;
        QByteArray sent;
        qint64 at = gap(random);
        for (int i = 0; i < pieces; ++i) {
            QByteArray piece(size(random), Qt::Uninitialized);
            for (char& c : piece)
                c = char(random());
            sent += piece;
            arrivals.append({at, piece});
            at += gap(random);
        }
        const qint64 last = arrivals.last().at;
        const Run run = simulate(arrivals, timeoutMs / 1000.0, last + timeoutMs + 10000);
        QVERIFY2(run.state == Receiver::State::Completed, qPrintable(QString::number(round)));
        QVERIFY2(run.file == sent, qPrintable(QString::number(round)));
        QCOMPARE(run.endedAt, last + timeoutMs + 1);
    }
}

QTEST_APPLESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
