// Whole transfers through a pseudo-terminal, with the main window created offscreen.
#include "support/fakes.h"
#include "support/files.h"
#include "support/lha.h"
#include "support/pty.h"
#include "support/window.h"
#include "window/application.h"
#include "window/main_window.h"
#include "window/stats_window.h"
#include "window/tabset.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace
{

const QString Completed =
    QStringLiteral("Remote computer has stopped sending. File transfer completed");

} // namespace

class TestTransfer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receivesByteExact_data();
    void receivesByteExact();
    void statusLineFollowsTheTransfer();
    void burstShownBeforeTheQuietEnds();
    void timeoutWithoutSender();
    void missingPort();
    void portHeldByAnotherProgram();
    void notASerialPort();
    void senderGoesAwayMidTransfer();
    void writeErrorWhileReceiving();
    void temporaryFileIsPrivate();
    void portGoesAwayWhileWaiting();
    void realMessageBox();
    void anotherReaderIsNoticed_data();
    void anotherReaderIsNoticed();
    void damagedFileIsReported();
    void settingsLockedDuringACommand();
    void closingMidTransferKeepsWhatArrived();
    void endSignalsCloseTheWindow_data();
    void endSignalsCloseTheWindow();
    void windowLiveWhileTheFileIsChecked();
    void checkThatFallsBehindLosesNothing();
    void fileSizeLimitIsAWriteFailure();
    void cacheFolderMustBeYoursAlone_data();
    void cacheFolderMustBeYoursAlone();
    void onlyAnOrdinaryTemporaryFile();
    void portTakenExclusively();

private:
    QL_Main* makeWindow(const QString& tempPath = {}, Messages* messages = nullptr);
    void startWait(const QString& port, const QString& timeout = QStringLiteral("1"));
    bool waitForResults(int ms = 20000);
    bool waitForFailure(int ms = 20000);
    void expectFailure(const QString& messagePart);
    void expectTransferWorks();

    QTemporaryDir dir_;
    RecordingMessages messages_;
    QL_Main* w_ = nullptr;
    QString tempPath_;
};

void TestTransfer::init()
{
    messages_.shown.clear();
    tempPath_ = dir_.filePath(QStringLiteral("qlrecv.tmp"));
    w_ = makeWindow(tempPath_);
}

void TestTransfer::cleanup()
{
    delete w_;
    w_ = nullptr;
}

QL_Main* TestTransfer::makeWindow(const QString& tempPath, Messages* messages)
{
    return openWindow(tempPath, messages ? messages : &messages_);
}

void TestTransfer::startWait(const QString& port, const QString& timeout)
{
    w_->C_Port->setCurrentText(port);
    w_->EOF_Timeout->setCurrentText(timeout);
    w_->SSTab1->setCurrentIndex(0);
    QTest::mouseClick(w_->Command1, Qt::LeftButton);
}

bool TestTransfer::waitForResults(int ms)
{
    return QTest::qWaitFor([&] { return w_->stats() && w_->stats()->isVisible(); }, ms);
}

bool TestTransfer::waitForFailure(int ms)
{
    return QTest::qWaitFor([&] { return w_->Label3->text() == QStringLiteral("Error!"); }, ms);
}

void TestTransfer::expectFailure(const QString& messagePart)
{
    QVERIFY(waitForFailure());
    QCOMPARE(messages_.shown.size(), 1);
    QVERIFY(messages_.shown[0].exclamation);
    QVERIFY2(messages_.shown[0].text.contains(messagePart), qPrintable(messages_.shown[0].text));
    QCOMPARE(w_->Label3->palette().color(QPalette::WindowText), QColor(192, 64, 0));
    QVERIFY(w_->Command1->isEnabled());
    QVERIFY(!w_->Serial->portOpen());
    QVERIFY(!w_->stats());
}

// A following transfer on a fresh line goes through.
void TestTransfer::expectTransferWorks()
{
    messages_.shown.clear();
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath());
    QCOMPARE(w_->Label3->text(), QStringLiteral("Waiting For Send..."));
    QCOMPARE(w_->Label3->palette().color(QPalette::WindowText), QColor(Qt::black));
    const QByteArray data = everyByte(1500);
    Sender sender(pty, data);
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), data);
    QCOMPARE(messages_.texts(), QStringList{Completed});
}

void TestTransfer::receivesByteExact_data()
{
    QTest::addColumn<int>("bytesPerSecond");
    QTest::addColumn<int>("size");
    QTest::newRow("2400 baud") << 240 << 1300;
    QTest::newRow("19200 baud") << 1920 << 5000;
    QTest::newRow("115200 baud") << 11520 << 30000;
    QTest::newRow("unpaced") << 0 << (1 << 20) + 77;
}

void TestTransfer::receivesByteExact()
{
    QFETCH(int, bytesPerSecond);
    QFETCH(int, size);
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath());
    QVERIFY(!w_->Command1->isEnabled());
    QVERIFY(w_->Serial->portOpen());
    const QByteArray data = everyByte(size);
    Sender sender(pty, data, bytesPerSecond);
    QVERIFY(waitForResults(60000));
    const QByteArray received = readAll(tempPath_);
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
    QCOMPARE(w_->Label3->text(), QStringLiteral("Receiving File (%1 Bytes)").arg(size));
    QCOMPARE(messages_.shown.size(), 1);
    QVERIFY(!messages_.shown[0].exclamation);
    QCOMPARE(messages_.shown[0].text, Completed);
    QVERIFY(!w_->Serial->portOpen());
    Stats* stats = w_->stats();
    QVERIFY(!w_->isEnabled());
    QVERIFY(!w_->Command1->isEnabled());
    QCOMPARE(stats->Label1->text(),
             QStringLiteral("File Size : %1 Bytes (%2 Kb)")
                 .arg(size)
                 .arg(QLocale::c().toString(size / 1024.0, 'g', 15).prepend(' ')));
    QVERIFY(stats->Label2->text().startsWith(QStringLiteral("Time Taken : 0m ")));
}

void TestTransfer::statusLineFollowsTheTransfer()
{
    // The window keeps running during a transfer: the status line is seen counting in blocks.
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath());
    QStringList seen;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (seen.isEmpty() || seen.last() != w_->Label3->text())
            seen << w_->Label3->text();
    });
    seen << w_->Label3->text();
    sampler.start(20);
    const QByteArray data = everyByte(3000);
    Sender sender(pty, data, 1000);
    QVERIFY(waitForResults());
    sampler.stop();
    QCOMPARE(seen.first(), QStringLiteral("Waiting For Send..."));
    QVERIFY2(seen.contains(QStringLiteral("Receiving File (1024 Bytes)")),
             qPrintable(seen.join('|')));
    QVERIFY(seen.contains(QStringLiteral("Receiving File (2048 Bytes)")));
    QCOMPARE(w_->Label3->text(), QStringLiteral("Receiving File (3000 Bytes)"));
    QCOMPARE(readAll(tempPath_).size(), 3000);
}

void TestTransfer::burstShownBeforeTheQuietEnds()
{
    // The end of a burst reaches the file and the status line soon after it arrives, not when
    // the quiet period is over: every full block, the rest (under a block) at the end.
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("5"));
    const QByteArray data = everyByte(1000000);
    // The window's own event loop runs meanwhile, taking bytes as a running program does.
    QEventLoop loop;
    bool sent = false;
    std::thread sender([&] {
        const bool ok = pty.sendAtOnce(data);
        QMetaObject::invokeMethod(&loop, [&, ok] {
            sent = ok;
            loop.quit();
        });
    });
    loop.exec();
    sender.join();
    QVERIFY(sent);
    const qint64 blocks = data.size() / 1024 * 1024;
    QTRY_COMPARE_WITH_TIMEOUT(w_->Label3->text(),
                              QStringLiteral("Receiving File (%1 Bytes)").arg(blocks), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(tempPath_).size(), blocks, 1000);
    QVERIFY(messages_.shown.isEmpty()); // still within the quiet period
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), data);
}

void TestTransfer::timeoutWithoutSender()
{
    Pty pty;
    QVERIFY(pty.ok());
    QElapsedTimer timer;
    timer.start();
    startWait(pty.slavePath(), QStringLiteral("1"));
    QVERIFY(QFile::exists(tempPath_));
    expectFailure(
        QStringLiteral("The timeout was reached and the remote computer did not send any data"));
    QVERIFY(timer.elapsed() >= 1000);
    QVERIFY(!QFile::exists(tempPath_));
    expectTransferWorks();
}

void TestTransfer::missingPort()
{
    startWait(QStringLiteral("/dev/ttyQuaylineMissing"));
    expectFailure(
        QStringLiteral("The port you have requested to use does not exist.Please select a "
                       "valid communications port and try again"));
    messages_.shown.clear();
    startWait(QStringLiteral("COM10x"));
    expectFailure(QStringLiteral("does not exist."));
    expectTransferWorks();
}

void TestTransfer::portHeldByAnotherProgram()
{
    Pty pty;
    QVERIFY(pty.ok());
    {
        SerialPort other;
        other.setCommPort(pty.slavePath());
        QCOMPARE(other.setPortOpen(true), SerialPort::NoError);
        startWait(pty.slavePath());
        expectFailure(QStringLiteral("The port you have requested to use is already in use by "
                                     "another device. Please select a free communications port "
                                     "and try again"));
    }
    messages_.shown.clear();
    startWait(pty.slavePath());
    QCOMPARE(w_->Label3->text(), QStringLiteral("Waiting For Send..."));
    Sender sender(pty, "hello");
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), QByteArray("hello"));
}

void TestTransfer::notASerialPort()
{
    const QString plain = dir_.filePath(QStringLiteral("plain.txt"));
    {
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    startWait(plain);
    expectFailure(QStringLiteral("is not a serial port"));
    QCOMPARE(readAll(plain), QByteArray("keep me"));
}

void TestTransfer::senderGoesAwayMidTransfer()
{
    auto pty = std::make_unique<Pty>();
    QVERIFY(pty->ok());
    startWait(pty->slavePath(), QStringLiteral("5"));
    const QByteArray data = everyByte(3000);
    Sender sender(*pty, data, 0, true);
    expectFailure(QStringLiteral("stopped working"));
    QVERIFY(messages_.shown[0].text.contains(QStringLiteral("3000 bytes")));
    QCOMPARE(readAll(tempPath_), data);
    // Reported once: the flood of errors from the dead line stopped with the port's close.
    QTest::qWait(200);
    QCOMPARE(messages_.shown.size(), 1);
    expectTransferWorks();
}

void TestTransfer::writeErrorWhileReceiving()
{
    // A file size limit makes the disk refuse the bytes past 1500, with the system's own reason.
    struct rlimit before {
    };
    ::getrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, SIG_IGN);
    Pty pty;
    QVERIFY(pty.ok());
    for (int round = 0; round < 2; ++round) {
        // The second round shows the port was let go: it opens again.
        messages_.shown.clear();
        startWait(pty.slavePath());
        QCOMPARE(w_->Label3->text(), QStringLiteral("Waiting For Send..."));
        struct rlimit small = before;
        small.rlim_cur = 1500;
        ::setrlimit(RLIMIT_FSIZE, &small);
        Sender sender(pty, everyByte(4000));
        const bool failed = waitForFailure();
        ::setrlimit(RLIMIT_FSIZE, &before);
        QVERIFY(failed);
        QCOMPARE(messages_.shown.size(), 1);
        QVERIFY2(messages_.shown[0].text.contains(
                     QStringLiteral("The received file could not be written (File too large)")),
                 qPrintable(messages_.shown[0].text));
        QCOMPARE(readAll(tempPath_), everyByte(1500));
    }
}

void TestTransfer::temporaryFileIsPrivate()
{
    // A link planted at the temporary file's name is left alone, and so is what it points to.
    const QString target = dir_.filePath(QStringLiteral("precious.txt"));
    QFile precious(target);
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.write("precious");
    precious.close();
    QFile::remove(tempPath_);
    QVERIFY(QFile::link(target, tempPath_));
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath());
    expectFailure(QStringLiteral("is a link"));
    QCOMPARE(readAll(target), QByteArray("precious"));
    QVERIFY(QFile::remove(tempPath_));

    // Created owner-only, in a folder of its own made owner-only.
    delete w_;
    const QString nested = dir_.filePath(QStringLiteral("cache/quayline/qlrecv.tmp"));
    w_ = makeWindow(nested);
    tempPath_ = nested;
    messages_.shown.clear();
    startWait(pty.slavePath());
    QCOMPARE(QFileInfo(nested).permissions() & 0x0077, 0);
    QCOMPARE(QFileInfo(QFileInfo(nested).path()).permissions() & 0x0077, 0);
    Sender sender(pty, "data");
    QVERIFY(waitForResults());
    QCOMPARE(readAll(nested), QByteArray("data"));
}

void TestTransfer::portGoesAwayWhileWaiting()
{
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("10"));
    QTest::qWait(100);
    pty.closeMaster();
    expectFailure(QStringLiteral("while waiting"));
    QVERIFY(!QFile::exists(tempPath_));
    QTest::qWait(200);
    QCOMPARE(messages_.shown.size(), 1);
}

void TestTransfer::damagedFileIsReported()
{
    // The sender pauses for longer than the timeout halfway through a picture; and the port
    // counts framing errors (as when the speeds differ).
    class Counters : public LineCounterSource
    {
    public:
        std::optional<LineCounts> counts() override
        {
            return calls++ == 0 ? LineCounts{5, 0, 0, 0} : atEnd;
        }
        int calls = 0;
        LineCounts atEnd{42, 0, 0, 0};
    } counters;
    delete w_;
    w_ = openWindow(tempPath_, &messages_, nullptr, nullptr, &counters);
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("1"));
    const QByteArray picture = iffPicture(20000);
    std::thread sender([&] {
        pty.send(picture.left(12345));
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        pty.send(picture.mid(12345));
    });
    QVERIFY(waitForResults());
    sender.join();
    QCOMPARE(readAll(tempPath_).size(), 12345);
    QCOMPARE(messages_.shown.size(), 2);
    QCOMPARE(messages_.shown[0].text, Completed);
    QVERIFY(messages_.shown[1].exclamation);
    const QString warning = messages_.shown[1].text;
    QVERIFY2(warning.contains(QStringLiteral("IFF ILBM picture declares 20,048 bytes, but 12,345 "
                                             "arrived")),
             qPrintable(warning));
    QVERIFY(warning.contains(QStringLiteral("37 framing errors")));
    QCOMPARE(counters.calls, 2);

    // A whole picture on a clean line: nothing more than the completion.
    messages_.shown.clear();
    counters.calls = 0;
    counters.atEnd = LineCounts{5, 0, 0, 0};
    w_->stats()->close();
    Pty next;
    startWait(next.slavePath(), QStringLiteral("1"));
    Sender whole(next, picture);
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), picture);
    QCOMPARE(messages_.texts(), QStringList{Completed});

    // Whole, but a byte changed on the way: one exclamation box after the completion, pointing
    // at the line, and the file kept.
    messages_.shown.clear();
    w_->stats()->close();
    QFile fixture(QStringLiteral(QUAYLINE_SOURCE_DIR "/tests/fixtures/lha/lh6.lzh"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QByteArray archive = fixture.readAll();
    archive[archive.size() - 12] = char(archive[archive.size() - 12] ^ 0x10);
    Pty third;
    startWait(third.slavePath(), QStringLiteral("1"));
    Sender damaged(third, archive);
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), archive);
    QCOMPARE(messages_.shown.size(), 2);
    QVERIFY(messages_.shown[1].exclamation);
    QVERIFY2(messages_.shown[1].text.startsWith(
                 QStringLiteral("The received LhA archive is damaged: the CRC of member 2")),
             qPrintable(messages_.shown[1].text));
    QVERIFY(messages_.shown[1].text.contains(QStringLiteral("lower speed")));
}

void TestTransfer::anotherReaderIsNoticed_data()
{
    QTest::addColumn<int>("elsewhere"); // bytes the port received that another program read
    QTest::newRow("every byte ours") << 0;
    QTest::newRow("some read by another program") << 700;
}

void TestTransfer::anotherReaderIsNoticed()
{
    // Root, or a program that skips the lock, can still read a port we hold; the port's own
    // count of the bytes it received tells.
    QFETCH(int, elsewhere);
    const QByteArray data = everyByte(5000);
    class Counters : public LineCounterSource
    {
    public:
        std::optional<LineCounts> counts() override
        {
            LineCounts c;
            c.received = calls++ == 0 ? 100 : atEnd;
            return c;
        }
        int calls = 0;
        qint64 atEnd = 0;
    } counters;
    counters.atEnd = 100 + data.size() + elsewhere;
    delete w_;
    w_ = openWindow(tempPath_, &messages_, nullptr, nullptr, &counters);
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath());
    Sender sender(pty, data);
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), data);
    if (elsewhere == 0) {
        QCOMPARE(messages_.texts(), QStringList{Completed});
        return;
    }
    QCOMPARE(messages_.shown.size(), 2);
    QVERIFY(messages_.shown[1].exclamation);
    QVERIFY2(messages_.shown[1].text.startsWith(
                 QStringLiteral("Another program read 700 of the bytes from the port during the "
                                "transfer (the port received 5700, Quayline got 5000)")),
             qPrintable(messages_.shown[1].text));
}

void TestTransfer::realMessageBox()
{
    delete w_;
    w_ = openWindow(tempPath_, nullptr); // the program's own message boxes
    Pty pty;
    QVERIFY(pty.ok());
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(50);
    startWait(pty.slavePath(), QStringLiteral("0"));
    QVERIFY(waitForFailure());
    QCOMPARE(title, QStringLiteral("Quayline"));
    QCOMPARE(text, QStringLiteral(
                       "The timeout was reached and the remote computer did not send any data"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons.size(), 1);
}

void TestTransfer::settingsLockedDuringACommand()
{
    // What a user types or clicks mid-transfer changes nothing: every byte still arrives.
    QList<QWidget*> controls{w_->List1, w_->C_Port, w_->EOF_Timeout};
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("2"));
    for (QWidget* c : controls)
        QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    const QByteArray data = everyByte(3000);
    Sender sender(pty, data, 1000);
    QTest::qWait(1500);
    w_->SSTab1->setCurrentIndex(1);
    QTest::keyClick(w_->EOF_Timeout, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w_->EOF_Timeout, Qt::Key_Backspace);
    QTest::keyClicks(w_->C_Port, QStringLiteral("COM1"));
    QTest::mouseClick(w_->List1->viewport(), Qt::LeftButton, {},
                      w_->List1->visualItemRect(w_->List1->item(3)).center());
    QCOMPARE(w_->EOF_Timeout->currentText(), QStringLiteral("2"));
    QCOMPARE(w_->C_Port->currentText(), pty.slavePath());
    QCOMPARE(w_->List1->currentRow(), 0);
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), data);
    // Enabled again with Command1: after the statistics window, and after a failure.
    w_->stats()->close();
    for (QWidget* c : controls)
        QVERIFY(c->isEnabled());
    startWait(pty.slavePath(), QStringLiteral("0.3"));
    QVERIFY(!w_->EOF_Timeout->isEnabled());
    QVERIFY(waitForFailure());
    for (QWidget* c : controls)
        QVERIFY(c->isEnabled());
}

void TestTransfer::closingMidTransferKeepsWhatArrived()
{
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("5"));
    // Less than a block: some of it taken into the port's buffer, the rest still with the
    // system when the window closes.
    const QByteArray data = everyByte(200);
    QVERIFY(pty.send(data.left(126)));
    QTest::qWait(300);
    QVERIFY(pty.send(data.mid(126)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY(w_->close());
    QVERIFY(!w_->Serial->portOpen());
    QCOMPARE(readAll(tempPath_), data);
    // Closing while waiting leaves the empty file, and the port free.
    delete w_;
    w_ = makeWindow(tempPath_);
    startWait(pty.slavePath(), QStringLiteral("5"));
    QVERIFY(w_->close());
    QVERIFY(!w_->Serial->portOpen());
    QCOMPARE(QFileInfo(tempPath_).size(), 0);
}

void TestTransfer::endSignalsCloseTheWindow_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestTransfer::endSignalsCloseTheWindow()
{
    // A logout or a kill mid-transfer is a close: every byte that arrived is written, and the
    // port let go.
    QFETCH(int, signal);
    application::endOnSignals(w_, [this] { w_->endProgram(); });
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("5"));
    const QByteArray data = everyByte(150000);
    QVERIFY(pty.send(data));
    QVERIFY(QTest::qWaitFor([&] { return w_->Label3->text().startsWith("Receiving"); }, 5000));
    ::kill(::getpid(), signal);
    QVERIFY(QTest::qWaitFor([&] { return !w_->isVisible(); }, 5000));
    QVERIFY(!w_->Serial->portOpen());
    QCOMPARE(readAll(tempPath_), data);
    QVERIFY(messages_.shown.isEmpty());
}

void TestTransfer::windowLiveWhileTheFileIsChecked()
{
    // A file that takes a second to check: the completion is announced, the window keeps
    // handling events meanwhile, and the statistics follow the check.
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("1"));
    Sender sender(pty, slowToCheck());
    QVERIFY(QTest::qWaitFor([&] { return !messages_.shown.isEmpty(); }, 10000));
    QCOMPARE(messages_.texts(), QStringList{Completed});
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QVERIFY(!w_->stats());
    QVERIFY(!w_->Command1->isEnabled()); // no new transfer over the file being checked
    QVERIFY(waitForResults());
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QCOMPARE(messages_.texts(), QStringList{Completed}); // the archive is whole

    // Closing during the check ends it: no statistics window afterwards.
    w_->stats()->close();
    messages_.shown.clear();
    Pty next;
    startWait(next.slavePath(), QStringLiteral("1"));
    Sender again(next, slowToCheck());
    QVERIFY(QTest::qWaitFor([&] { return !messages_.shown.isEmpty(); }, 10000));
    QVERIFY(w_->close());
    QTest::qWait(1500);
    QVERIFY(!w_->stats() || !w_->stats()->isVisible());
}

// An archive whose check, run while it arrives, falls far behind the line: every byte is in
// the file all the same, the end is announced when the line is quiet, and the verdict is the
// archive's, once the check has caught up.
void TestTransfer::checkThatFallsBehindLosesNothing()
{
    delete w_;
    QL_Main::Parts parts;
    parts.tempPath = tempPath_;
    parts.messages = &messages_;
    parts.checkDelay = std::chrono::milliseconds(2);
    w_ = new QL_Main(parts);
    w_->show();
    QByteArray archive;
    for (int i = 0; i < 3; ++i)
        archive += lhatest::member(i, "part" + QByteArray::number(i) + ".bin", everyByte(400000));
    archive += QByteArray(1, 0);
    // A byte of the last member's data changed on the way: only its CRC can tell.
    archive[archive.size() - 100] = char(archive[archive.size() - 100] ^ 4);
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath(), QStringLiteral("1"));
    QElapsedTimer sent;
    Sender sender(pty, archive);
    QVERIFY(QTest::qWaitFor([&] { return !messages_.shown.isEmpty(); }, 20000));
    sent.start();
    QCOMPARE(messages_.shown[0].text, Completed);
    QVERIFY(waitForResults(60000));
    QCOMPARE(readAll(tempPath_), archive);
    QCOMPARE(messages_.shown.size(), 2);
    QVERIFY2(messages_.shown[1].text.startsWith(
                 QStringLiteral("The received LhA archive is damaged: the CRC of member 3")),
             qPrintable(messages_.shown[1].text));
    // It was behind: the statistics came well after the completion.
    QVERIFY2(sent.elapsed() > 300, qPrintable(QString::number(sent.elapsed())));
}

void TestTransfer::fileSizeLimitIsAWriteFailure()
{
    // Under a file-size limit the program is not killed: the write fails with its cause, and
    // what the file took stays.
    application::endOnSignals(w_, [this] { w_->endProgram(); });
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limited{100000, before.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Pty pty;
    startWait(pty.slavePath());
    const QByteArray data = everyByte(200000);
    Sender sender(pty, data);
    const bool failed = waitForFailure();
    ::setrlimit(RLIMIT_FSIZE, &before);
    QVERIFY(failed);
    QCOMPARE(messages_.shown.size(), 1);
    QVERIFY2(messages_.shown[0].text.contains(QStringLiteral("(File too large)")),
             qPrintable(messages_.shown[0].text));
    QCOMPARE(readAll(tempPath_), data.left(100000));
}

void TestTransfer::cacheFolderMustBeYoursAlone_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("someoneElses");
    QTest::addColumn<bool>("usable");
    QTest::newRow("yours, 0700") << 0700 << false << true;
    QTest::newRow("yours, 0755") << 0755 << false << true;
    QTest::newRow("yours, writable by all") << 0777 << false << false;
    QTest::newRow("yours, writable by the group") << 0770 << false << false;
    QTest::newRow("someone else's, 0777") << 0777 << true << false;
    QTest::newRow("someone else's, 0755") << 0755 << true << false;
}

void TestTransfer::cacheFolderMustBeYoursAlone()
{
    QFETCH(int, mode);
    QFETCH(bool, someoneElses);
    QFETCH(bool, usable);
    const QString folder = dir_.filePath(QStringLiteral("cache%1%2").arg(mode).arg(someoneElses));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray name = QFile::encodeName(folder);
    if (someoneElses && (::geteuid() != 0 || ::chown(name.constData(), 65534, 65534) != 0))
        QSKIP("giving a folder to someone else needs root");
    QVERIFY(::chmod(name.constData(), mode_t(mode)) == 0);
    const QString temp = folder + QStringLiteral("/qlrecv.tmp");
    delete w_;
    w_ = makeWindow(temp);
    Pty pty;
    QVERIFY(pty.ok());
    startWait(pty.slavePath());
    if (usable) {
        Sender sender(pty, "hello");
        QVERIFY(waitForResults());
        QCOMPARE(readAll(temp), QByteArray("hello"));
        return;
    }
    expectFailure(QStringLiteral("The folder %1 is not yours alone").arg(folder));
    QVERIFY(!QFile::exists(temp));
}

void TestTransfer::onlyAnOrdinaryTemporaryFile()
{
    // A FIFO there would block the open; it is refused at once and left alone.
    QFile::remove(tempPath_);
    QVERIFY(::mkfifo(QFile::encodeName(tempPath_).constData(), 0600) == 0);
    Pty pty;
    QVERIFY(pty.ok());
    QElapsedTimer timer;
    timer.start();
    startWait(pty.slavePath());
    expectFailure(QStringLiteral("is not an ordinary file; it is left alone"));
    QVERIFY(timer.elapsed() < 5000);
    QFileInfo fifo(tempPath_);
    QVERIFY(!fifo.isFile() && fifo.exists());
    QVERIFY(QFile::remove(tempPath_));
    // A stale ordinary file is emptied and reused.
    QVERIFY(writeFile(tempPath_, "an older transfer"));
    expectTransferWorks();
}

void TestTransfer::portTakenExclusively()
{
    Pty pty;
    QVERIFY(pty.ok());
    const QByteArray slave = QFile::encodeName(pty.slavePath());
    // A terminal program that holds the port (its flock) keeps Quayline off it...
    {
        const int other = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) == 0);
        startWait(pty.slavePath());
        expectFailure(QStringLiteral("already in use by another device"));
        ::close(other);
    }
    // ...and while Quayline holds it, another program can neither lock it nor, unless it is
    // root, open it at all; under another name of the same device too.
    messages_.shown.clear();
    startWait(pty.slavePath(), QStringLiteral("5"));
    QVERIFY(w_->Serial->portOpen());
    const int second = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (::geteuid() != 0)
        QVERIFY(second < 0 && errno == EBUSY);
    if (second >= 0) {
        QVERIFY(::flock(second, LOCK_EX | LOCK_NB) != 0);
        ::close(second);
    }
    const QString alias = dir_.filePath(QStringLiteral("ttyAlias"));
    QVERIFY(QFile::link(pty.slavePath(), alias));
    SerialPort viaAlias;
    viaAlias.setCommPort(alias);
    QCOMPARE(viaAlias.setPortOpen(true), SerialPort::PortInUse);
    QFile::remove(alias);
    Sender sender(pty, "all of it");
    QVERIFY(waitForResults());
    QCOMPARE(readAll(tempPath_), QByteArray("all of it"));
    // Let go afterwards: it opens again.
    SerialPort after;
    after.setCommPort(pty.slavePath());
    QCOMPARE(after.setPortOpen(true), SerialPort::NoError);
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestTransfer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_transfer.moc"
