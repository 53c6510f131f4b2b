// The thread that reads a port: every byte in order, a prompt stop, the end of the line, and
// what the device still holds at the close. On a pseudo-terminal, with no event loop.
#include "serial/linereader.h"
#include "support/pty.h"

#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <memory>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(LineCounts)

namespace
{

// The port as the serial layer hands it to the reader: its own blocking descriptor, VMIN 1.
int openForReader(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Takes from the reader until it holds want bytes or ms pass. Like the serial layer it rearms
// after a wake, and it also looks on its own now and then, as the quiet timer makes it do: the
// last bytes before a pause may come without a wake of their own.
QByteArray takeAll(LineReader& reader, std::atomic<int>& wakes, qint64 want, int ms = 20000)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    int seen = 0;
    while (got.size() < want && timer.elapsed() < ms) {
        if (wakes.load() != seen) {
            seen = wakes.load();
            reader.rearm();
        }
        QByteArray piece(reader.available(), Qt::Uninitialized);
        piece.resize(reader.take(piece.data(), piece.size()));
        got += piece;
        QThread::msleep(1);
    }
    return got;
}

// Whether stop() comes back, within a generous bound: a read left blocked would hang it. If it
// does not, a byte sent frees the read, so the test fails instead of hanging.
bool stops(LineReader& reader, Pty& pty)
{
    auto done = std::async(std::launch::async, [&] { reader.stop(); });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    pty.send("!");
    return false;
}

// Takes from the reader only when it has been woken, as an owner with nothing else to wake it
// would, until it holds want bytes or ms pass.
QByteArray takeWhenWoken(LineReader& reader, std::atomic<int>& wakes, qint64 want, int ms)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    int seen = 0;
    while (got.size() < want && timer.elapsed() < ms) {
        QThread::msleep(1);
        if (wakes.load() == seen)
            continue;
        seen = wakes.load();
        reader.rearm();
        QByteArray piece(reader.available(), Qt::Uninitialized);
        piece.resize(reader.take(piece.data(), piece.size()));
        got += piece;
    }
    return got;
}

// A reader on a fresh pseudo-terminal, counting its wake-ups; the descriptor is closed after
// the reader has ended.
struct Line {
    explicit Line(std::chrono::microseconds gather = std::chrono::microseconds(0))
    {
        fd = pty.ok() ? openForReader(pty.slavePath()) : -1;
        if (fd >= 0)
            reader = std::make_unique<LineReader>(
                fd, [this] { ++wakes; }, gather);
    }
    ~Line()
    {
        reader.reset();
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return reader != nullptr; }
    bool stops() { return ::stops(*reader, pty); }

    Pty pty;
    int fd = -1;
    std::atomic<int> wakes{0};
    std::unique_ptr<LineReader> reader;
};

} // namespace

class TestLineReader : public QObject
{
    Q_OBJECT
private slots:
    void everyByteInOrder();
    void stopBreaksABlockedRead();
    void lineEndsAfterItsLastByte();
    void drainTakesWhatTheDeviceHolds();
    void takesOfAnySizeWhileMoreComes_data();
    void takesOfAnySizeWhileMoreComes();
    void gatheringNeverRisksTheDriversBuffer_data();
    void gatheringNeverRisksTheDriversBuffer();
    void slowLineIsReadInGatheredPieces();
    void gatheringHeldToTheOwnersLimit();
    void aGatheredByteIsTimedWhenItCame();
    void marksAreTakenOut();
    void lineCountsSayWhere_data();
    void lineCountsSayWhere();
};

void TestLineReader::everyByteInOrder()
{
    Line line;
    QVERIFY(line.ok());
    const QByteArray data = everyByte(3 * 1024 * 1024 + 17);
    Sender sender(line.pty, data);
    // Signals to the process on the way (our own interrupt among them) lose nothing.
    for (int i = 0; i < 20; ++i) {
        ::kill(::getpid(), SIGURG);
        QThread::msleep(2);
    }
    const QByteArray got = takeAll(*line.reader, line.wakes, data.size());
    sender.join();
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    // Woken in batches, not once for every read of at most 4 KiB.
    QVERIFY2(line.wakes.load() < data.size() / 4096, qPrintable(QString::number(line.wakes)));
    // The arrival time is the read's, not the take's.
    QThread::msleep(300);
    QVERIFY(line.reader->msSinceLastByte() >= 250);
    QVERIFY(!line.reader->ended());
    QVERIFY(line.stops());
}

void TestLineReader::stopBreaksABlockedRead()
{
    Line line;
    QVERIFY(line.ok());
    QThread::msleep(100); // blocked in read by now: nothing was sent
    QVERIFY(line.stops());
    QCOMPARE(line.wakes.load(), 0);
    QVERIFY(!line.reader->ended());
    // Stopping twice, and destroying a stopped reader, are both fine.
    QVERIFY(line.stops());
}

void TestLineReader::lineEndsAfterItsLastByte()
{
    Line line;
    QVERIFY(line.ok());
    const QByteArray data = everyByte(100000);
    Sender sender(line.pty, data, 0, /*closeAfter=*/true);
    sender.join();
    QTRY_VERIFY_WITH_TIMEOUT(line.reader->ended(), 10000);
    QCOMPARE(line.reader->endError(), EIO); // how a pseudo-terminal says the other end closed
    // Everything sent before the end is there, and the end woke the owner.
    const QByteArray got = takeAll(*line.reader, line.wakes, data.size());
    QVERIFY(got == data);
    QVERIFY(line.wakes.load() >= 1);
    QVERIFY(line.stops());
}

void TestLineReader::drainTakesWhatTheDeviceHolds()
{
    Line line;
    QVERIFY(line.ok());
    QVERIFY(line.stops());
    // Sent after the thread ended: only a drain can take it.
    const QByteArray data = everyByte(3000);
    QVERIFY(line.pty.send(data));
    QThread::msleep(100);
    QCOMPARE(line.reader->available(), 0);
    line.reader->drain(64);
    QCOMPARE(line.reader->available(), data.size());
    QByteArray got(data.size(), Qt::Uninitialized);
    QCOMPARE(line.reader->take(got.data(), got.size()), data.size());
    QVERIFY(got == data);
}

void TestLineReader::takesOfAnySizeWhileMoreComes_data()
{
    QTest::addColumn<int>("piece");
    // Less than a read, a block's worth and a byte more, and more than everything held.
    for (int piece : {1, 1000, 64 * 1024, 64 * 1024 + 1, 1 << 20})
        QTest::addRow("%d bytes at a time", piece) << piece;
}

void TestLineReader::takesOfAnySizeWhileMoreComes()
{
    QFETCH(int, piece);
    Line line;
    QVERIFY(line.ok());
    // Far more than the owner takes at once, held while it does not look.
    const QByteArray first = everyByte(300 * 1024 + 5);
    QVERIFY(line.pty.send(first));
    QTRY_COMPARE_WITH_TIMEOUT(line.reader->available(), first.size(), 10000);
    QVERIFY(line.reader->peek() == first);
    // Taken in pieces, with more coming between them: all of it in order, the count right at
    // every step, and what is waiting there to see.
    const QByteArray second = everyByte(150 * 1024 + 3).mid(7);
    const QByteArray all = first + second;
    QByteArray got;
    bool sentMore = false;
    for (int i = 0; got.size() < all.size(); ++i) {
        QByteArray p(piece, Qt::Uninitialized);
        // More may come at any moment, so counts are bounds: never less than was there.
        const qint64 held = line.reader->available();
        const qint64 n = line.reader->take(p.data(), piece);
        QVERIFY(n >= std::min<qint64>(piece, held) && n <= piece);
        got += p.left(n);
        if (i % 64 == 0) { // a copy of everything held is too dear to make at every step
            const QByteArray waiting = line.reader->peek();
            QVERIFY(waiting == all.mid(got.size(), waiting.size()));
            QVERIFY(line.reader->available() >= waiting.size());
        }
        if (!sentMore && got.size() >= first.size() / 2) {
            sentMore = true;
            QVERIFY(line.pty.send(second));
        }
        if (n == 0)
            QTRY_VERIFY_WITH_TIMEOUT(line.reader->available() > 0, 10000);
    }
    QVERIFY(got == all);
    QCOMPARE(line.reader->available(), 0);
    QVERIFY(line.stops());
}

void TestLineReader::gatheringNeverRisksTheDriversBuffer_data()
{
    QTest::addColumn<qint64>("baud");
    for (qint64 baud : {300, 2400, 9600, 115200, 230400, 921600, 4000000, 12000000})
        QTest::newRow(qPrintable(QString::number(baud))) << baud;
}

void TestLineReader::gatheringNeverRisksTheDriversBuffer()
{
    QFETCH(qint64, baud);
    const auto gather = LineReader::gather(baud);
    QVERIFY(gather.count() > 0);
    QVERIFY(gather <= LineReader::MaxGather);
    // At most a quarter of the driver's 4 KiB can come in while the reader sleeps.
    const double bytes = double(gather.count()) / 1e6 * double(baud) / 10;
    QVERIFY2(bytes <= 1024, qPrintable(QString::number(bytes)));
    // On a port that can be pulled out, what the kernel holds is never older than that limit.
    const auto pullable = LineReader::gather(baud, true);
    QVERIFY(pullable.count() > 0 && pullable <= gather);
    QVERIFY(pullable <= LineReader::MaxGatherPullable);
}

void TestLineReader::slowLineIsReadInGatheredPieces()
{
    // A 230400-baud line, full, in the 64-byte writes of a slow sender.
    Line line(LineReader::gather(230400));
    QVERIFY(line.ok());
    const QByteArray data = everyByte(23040 * 2);
    Sender sender(line.pty, data, 23040, /*closeAfter=*/false, /*pieceSize=*/64);
    // Taken only when woken: the last pieces must be handed over without any byte after them.
    const QByteArray got = takeWhenWoken(*line.reader, line.wakes, data.size(), 10000);
    sender.join();
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    // A read for every write would be 720 of them.
    const qint64 writes = data.size() / 64;
    QVERIFY2(line.reader->reads() <= writes / 4, qPrintable(QString::number(line.reader->reads())));
    QVERIFY(line.stops());
}

// The owner may hold the gathering under what the port's speed allows (half its quiet
// timeout): the driver is still let gather, but never for longer.
void TestLineReader::gatheringHeldToTheOwnersLimit()
{
    Line line(std::chrono::milliseconds(500));
    QVERIFY(line.ok());
    line.reader->setGatherLimit(std::chrono::milliseconds(20));
    const QByteArray data = everyByte(23040);
    Sender sender(line.pty, data, 23040, /*closeAfter=*/false, /*pieceSize=*/64);
    const QByteArray got = takeWhenWoken(*line.reader, line.wakes, data.size(), 10000);
    sender.join();
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    // A second of the line: some fifty gatherings of 20 ms, where without the limit 3 KiB at
    // the line's rate (133 ms) would make eight; and far fewer reads than writes.
    const qint64 reads = line.reader->reads();
    QVERIFY2(reads >= 20 && reads <= data.size() / 64 / 2, qPrintable(QString::number(reads)));
    QVERIFY(line.stops());
}

// The quiet that ends a file counts from the last byte's arrival. A line the driver is let
// gather for a long time (some 380 ms here), and a last piece sent just as a gathering begins:
// read only when the gathering ends, it is timed when it came, not then.
void TestLineReader::aGatheredByteIsTimedWhenItCame()
{
    Line line(std::chrono::milliseconds(500));
    QVERIFY(line.ok());
    QByteArray sent;
    QElapsedTimer clock;
    clock.start();
    // 8 bytes every 3 ms: the driver hands them over often, so the reader gathers.
    const auto piece = [&] {
        const QByteArray p = everyByte(sent.size() + 8).mid(sent.size());
        sent += p;
        return line.pty.send(p);
    };
    while (clock.elapsed() < 1500) {
        QVERIFY(piece());
        QThread::msleep(3);
    }
    // Once a read has just been made, so that a gathering begins, the last piece comes in it.
    const qint64 reads = line.reader->reads();
    QElapsedTimer sincePiece;
    sincePiece.start();
    while (line.reader->reads() == reads) {
        if (sincePiece.elapsed() >= 3) {
            QVERIFY(piece());
            sincePiece.restart();
        }
        QThread::usleep(200);
        QVERIFY(clock.elapsed() < 20000);
    }
    QVERIFY(piece());
    const qint64 lastSent = clock.elapsed();
    const QByteArray got = takeAll(*line.reader, line.wakes, sent.size());
    QVERIFY(got == sent);
    QThread::msleep(100);
    // How much later than its arrival the reader says the last byte came: read at the end of
    // the gathering, that was some 380 ms; a busy machine's delays are allowed for.
    const qint64 late = (clock.elapsed() - lastSent) - line.reader->msSinceLastByte();
    QVERIFY2(late > -150 && late < 150, qPrintable(QString::number(late)));
    QVERIFY(line.stops());
}

// A driver that marks breaks and damaged bytes in place (PARMRK): the marks come out, a break
// leaves no byte, a \377 of the data is one byte again, and each is placed among the bytes
// read, whichever reads the marks are split across.
void TestLineReader::marksAreTakenOut()
{
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    std::atomic<int> wakes{0};
    LineReader reader(
        fds[0], [&] { ++wakes; }, std::chrono::microseconds(0), true);
    // "a", a \377 of the data, "b", a break, "c", a damaged "x", "d", and a break at the end.
    const QList<QByteArray> pieces{"a\xff",
                                   QByteArray("\xff"
                                              "b\xff",
                                              3),
                                   QByteArray(1, '\0'),
                                   QByteArray("\0"
                                              "c\xff\0",
                                              4),
                                   "xd\xff",
                                   QByteArray("\0\0", 2)};
    QByteArray got;
    for (const QByteArray& piece : pieces) {
        QCOMPARE(::write(fds[1], piece.constData(), size_t(piece.size())), ssize_t(piece.size()));
        QTest::qWait(30); // each its own read
    }
    got += takeAll(reader, wakes, 6, 2000);
    QCOMPARE(got, QByteArray("a\xff"
                             "bcxd"));
    const LineCounts marks = reader.marks();
    QCOMPARE(marks.breaks, 2);
    QCOMPARE(marks.dropped, 2);
    QCOMPARE(marks.breakAt, QList<qint64>({3, 6}));
    QCOMPARE(marks.errorAt, QList<qint64>({4}));
    QCOMPARE(reader.bytesRead(), 6);
    QCOMPARE(reader.takenTotal(), 6);
    reader.stop();
    ::close(fds[0]);
    ::close(fds[1]);
}

void TestLineReader::lineCountsSayWhere_data()
{
    QTest::addColumn<LineCounts>("counts");
    QTest::addColumn<QString>("text");
    LineCounts one;
    one.breaks = one.dropped = 1;
    one.breakAt = {10000};
    QTest::newRow("a break") << one << "a break at about byte 10,000";
    LineCounts counted;
    counted.breaks = 1;
    QTest::newRow("a break the driver counted alone") << counted << "a break";
    LineCounts errors;
    errors.framing = 3;
    errors.errorAt = {12, 1500, 20000};
    errors.breaks = 4;
    errors.breakAt = {7, 8, 9, 10};
    QTest::newRow("errors and breaks, placed")
        << errors
        << "3 framing errors at about bytes 12, 1,500 and 20,000, 4 breaks at about bytes 7, 8, "
           "9 and others";
}

void TestLineReader::lineCountsSayWhere()
{
    QFETCH(LineCounts, counts);
    QFETCH(QString, text);
    QCOMPARE(counts.text(), text);
    QVERIFY(counts.total() > 0 && counts.warning().contains(QLatin1String("break")));
    // Placed from a later first byte, and taken apart from what came before.
    const LineCounts later = counts.placed(5);
    for (qsizetype i = 0; i < counts.breakAt.size(); ++i)
        QCOMPARE(later.breakAt[i], std::max<qint64>(0, counts.breakAt[i] - 5));
    LineCounts before;
    before.breakAt = counts.breakAt.mid(0, 1);
    QCOMPARE((counts - before).breakAt, counts.breakAt.mid(1));
    // Split where a file ends, at byte 10: the marks from there on go, placed from it, with
    // what they stand for; what no mark places stays.
    LineCounts kept = counts;
    const LineCounts after = kept.splitOff(10);
    QCOMPARE(kept.total() + after.total(), counts.total());
    QCOMPARE(kept.dropped + after.dropped, counts.dropped);
    QCOMPARE(kept.breakAt.size() + after.breakAt.size(), counts.breakAt.size());
    for (const qint64 p : kept.breakAt + kept.errorAt)
        QVERIFY(p < 10);
    for (qsizetype i = 0; i < after.breakAt.size(); ++i)
        QCOMPARE(after.breakAt[i], counts.breakAt[kept.breakAt.size() + i] - 10);
    QCOMPARE(after.breaks, after.breakAt.size());
    QCOMPARE(after.framing + after.parity, after.errorAt.size());
    QCOMPARE(after.overrun + after.received, 0);
}

QTEST_GUILESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
