// Writing a whole piece into a descriptor, as a file, a pager's pipe or a terminal takes it:
// every byte in order whatever the descriptor was left as, and the cause when it says no.
#include "common/writeall.h"
#include "common/writebehind.h"
#include "receive/outputfile.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace
{

QByteArray everyByte(qint64 size)
{
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[qsizetype(i)] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// SIGALRM held off in this thread, or let in again: the one thread that lets it in takes it.
void blockAlarms(bool block)
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &alarm, nullptr);
}

// A pipe whose reader takes a little at a time, so that a large write finds it full again and
// again; its write end left non-blocking when asked.
class SlowPipe
{
public:
    explicit SlowPipe(bool nonBlocking)
    {
        ok_ = ::pipe(fds_) == 0 &&
              (!nonBlocking ||
               ::fcntl(fds_[1], F_SETFL, O_NONBLOCK | ::fcntl(fds_[1], F_GETFL)) == 0);
        if (ok_)
            reader_ = std::thread([this] {
                blockAlarms(true); // the writer's to take
                char buf[4096];
                for (;;) {
                    const ssize_t n = ::read(fds_[0], buf, sizeof buf);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return;
                    got_.append(buf, int(n));
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
    }
    ~SlowPipe()
    {
        closeWriteEnd();
        if (reader_.joinable())
            reader_.join();
        ::close(fds_[0]);
    }
    bool ok() const { return ok_; }
    int writeEnd() const { return fds_[1]; }
    // All that was read, once the write end is closed.
    QByteArray received()
    {
        closeWriteEnd();
        if (reader_.joinable())
            reader_.join();
        return got_;
    }

private:
    void closeWriteEnd()
    {
        if (fds_[1] >= 0)
            ::close(std::exchange(fds_[1], -1));
    }
    int fds_[2] = {-1, -1};
    bool ok_ = false;
    std::thread reader_;
    QByteArray got_;
};

void onAlarm(int) {}

// SIGALRM every millisecond, interrupting the writes that wait, while it lives.
class Interruptions
{
public:
    Interruptions()
    {
        struct sigaction action {
        };
        action.sa_handler = onAlarm; // no SA_RESTART: a waiting write returns EINTR
        ::sigaction(SIGALRM, &action, &old_);
        const itimerval every{{0, 1000}, {0, 1000}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Interruptions()
    {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_ {
    };
};

} // namespace

class TestWriteAll : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }
    void everyByteArrives_data();
    void everyByteArrives();
    void failuresSayTheirCause();
};

void TestWriteAll::everyByteArrives_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("nonBlocking");
    QTest::addColumn<bool>("interrupted");
    for (const char* writer : {"writeAll", "OutputFile", "WriteBehind"}) {
        // A pager's pipe left non-blocking by whoever passed it on.
        QTest::addRow("%s, non-blocking", writer) << QString::fromLatin1(writer) << true << false;
        // A signal arriving while a write waits on a full pipe.
        QTest::addRow("%s, interrupted", writer) << QString::fromLatin1(writer) << false << true;
    }
}

void TestWriteAll::everyByteArrives()
{
    QFETCH(QString, writer);
    QFETCH(bool, nonBlocking);
    QFETCH(bool, interrupted);
    const QByteArray data = everyByte(1 << 20);
    SlowPipe pipe(nonBlocking);
    QVERIFY(pipe.ok());
    std::optional<Interruptions> alarms;
    if (interrupted)
        alarms.emplace();
    qint64 written = -1;
    if (writer == "writeAll") {
        written = 0;
        qint64 calls = 0;
        QCOMPARE(writeAll(pipe.writeEnd(), data.constData(), data.size(),
                          [&](qint64 n) {
                              QVERIFY(n > 0);
                              written += n;
                              ++calls;
                          }),
                 0);
        QVERIFY2(calls > 1, "the pipe never filled: the test shows nothing");
    } else if (writer == "OutputFile") {
        OutputFile file;
        QVERIFY(file.openDescriptor(pipe.writeEnd(), false));
        QCOMPARE(file.write(data), qint64(data.size()));
        QVERIFY2(file.finish(), qPrintable(file.errorString()));
        written = file.written();
    } else {
        WriteBehind behind(pipe.writeEnd());
        blockAlarms(true); // its thread takes them
        QVERIFY(behind.put(data.left(1000)));
        QVERIFY(behind.put(data.mid(1000)));
        const bool drained = behind.drain();
        blockAlarms(false);
        QVERIFY(drained);
        QCOMPARE(behind.error(), 0);
        written = behind.written();
    }
    alarms.reset();
    QCOMPARE(written, qint64(data.size()));
    const QByteArray got = pipe.received();
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
}

void TestWriteAll::failuresSayTheirCause()
{
    const QByteArray data = everyByte(10000);
    qint64 written = 0;
    const auto count = [&](qint64 n) { written += n; };

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    QVERIFY(full >= 0);
    QCOMPARE(writeAll(full, data.constData(), data.size(), count), ENOSPC);
    ::close(full);
    QCOMPARE(written, 0);

    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    ::close(fds[0]);
    QCOMPARE(writeAll(fds[1], data.constData(), data.size(), count), EPIPE);
    ::close(fds[1]);
    QCOMPARE(written, 0);

    // Refused part way: what went out is counted.
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath("limited")).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const int error = writeAll(fd, data.constData(), data.size(), count);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ::close(fd);
    QCOMPARE(error, EFBIG);
    QCOMPARE(written, 4096);
}

QTEST_GUILESS_MAIN(TestWriteAll)
#include "tst_writeall.moc"
