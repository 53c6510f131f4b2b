// quayline-recv end to end: the real program on a pseudo-terminal.
#include "serial/serial.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/series.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

Finished recv(const QStringList& args)
{
    return run(QStringLiteral(QUAYLINE_RECV), args);
}

// Starts quayline-recv and waits until it listens: its .part file is there once the port is open.
bool listening(QProcess& p, const QStringList& args, const QString& out)
{
    p.start(QStringLiteral(QUAYLINE_RECV), args);
    return p.waitForStarted() &&
           QTest::qWaitFor([&] { return QFile::exists(out + QStringLiteral(".part")); }, 5000);
}

} // namespace

class TestRecv : public QObject
{
    Q_OBJECT
private slots:
    void receivesAFile();
    void writesToStandardOutput();
    void checksStandardOutputWhenAFile();
    void signalWhileStandardOutputIsFull();
    void noDataLeavesNothing();
    void portFailures_data();
    void portFailures();
    void senderGoneKeepsThePart();
    void longPortNames();
    void honoursOtherProgramsLocks_data();
    void honoursOtherProgramsLocks();
    void noLockFolder();
    void signalDuringTheCheck();
    void fileSizeLimit();
    void replacingKeepsTheOwner();
    void badArguments_data();
    void badArguments();
    void helpAndVersion();
    void namesTheFormatAndItsVerdict();
    void progressOnATerminal();
    void damagedFileIsReported();
    void waitApartFromTheTimeout();
    void noClobber();
    void summaryAddsUp();
    void aShortQuietWaitsForWhatTheDriverHolds();
    void windowProgramAnswersWithoutADisplay();
    void windowProgramEndsOnSignals();
    void bashCompletion_data();
    void bashCompletion();

private:
    QTemporaryDir dir_;
};

void TestRecv::receivesAFile()
{
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("file.bin"));
    QFile old(out);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    QProcess p;
    p.start(QStringLiteral(QUAYLINE_RECV),
            {"-p", pty.slavePath(), "-b", "115200", "-t", "1", "-o", out});
    QVERIFY(p.waitForStarted());
    const QByteArray data = everyByte(20000);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(out + ".part"); }, 5000));
    Sender sender(pty, data, 20000);
    QTest::qWait(300);
    // While the bytes arrive, the old file stands and the new one grows beside it.
    QCOMPARE(readAll(out), QByteArray("old content"));
    QCOMPARE(QFileInfo(out + ".part").permissions() & 0x0077, 0);
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(out), data);
    QVERIFY(!QFile::exists(out + ".part"));
    const QByteArray sha = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    QVERIFY2(r.err.contains("20,000 bytes in ") &&
                 r.err.contains(", then 1 s quiet; SHA-256 " + sha),
             r.err);
}

void TestRecv::writesToStandardOutput()
{
    // With -o -, or with no -o at all when standard output is a file or a pipe, as cat does.
    for (const bool named : {true, false}) {
        Pty pty;
        QVERIFY(pty.ok());
        QStringList args{"-p", pty.slavePath(), "-t", "1", "-q"};
        if (named)
            args << "-o"
                 << "-";
        QProcess p;
        p.start(QStringLiteral(QUAYLINE_RECV), args);
        QVERIFY(p.waitForStarted());
        QTest::qWait(300);
        const QByteArray data = everyByte(5000);
        Sender sender(pty, data);
        const Finished r = finish(p);
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out == data);
        QVERIFY2(r.err.isEmpty(), r.err);
    }
    // Onto a terminal only when told to: the bytes would fill the screen.
    for (const QStringList& output :
         {QStringList{}, QStringList{"-o", "-"}, QStringList{"-o", "-", "--force"}}) {
        Pty pty, terminal;
        QVERIFY(pty.ok() && terminal.ok());
        const QByteArray tty = QFile::encodeName(terminal.slavePath());
        QProcess p;
        p.setChildProcessModifier([tty] {
            const int fd = ::open(tty.constData(), O_WRONLY | O_NOCTTY);
            ::dup2(fd, STDOUT_FILENO);
        });
        p.start(QStringLiteral(QUAYLINE_RECV),
                QStringList{"-p", pty.slavePath(), "-t", "0.5", "-q"} + output);
        QVERIFY(p.waitForStarted());
        if (output.contains("--force")) {
            QTest::qWait(300);
            Sender sender(pty, "shown anyway");
            QCOMPARE(finish(p).exitCode, 0);
            char buf[64] = {};
            QCOMPARE(::read(terminal.master(), buf, sizeof buf - 1), qint64(12));
            QCOMPARE(QByteArray(buf), QByteArray("shown anyway"));
            continue;
        }
        const Finished r = finish(p);
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains(output.isEmpty() ? "say where the file goes with -o FILE"
                                                 : "add --force to write them there anyway"),
                 r.err);
    }
}

// "PORT > file" is checked as -o file is; a pipe cannot be read back, and the summary says so.
void TestRecv::checksStandardOutputWhenAFile()
{
    const QByteArray cut = slowToCheck().left(200);
    for (const bool toFile : {true, false}) {
        Pty pty;
        QVERIFY(pty.ok());
        const QString out = dir_.filePath(QStringLiteral("stdout.zip"));
        QFile::remove(out);
        QProcess p;
        if (toFile)
            p.setStandardOutputFile(out);
        p.start(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-t", "0.5"});
        QVERIFY(p.waitForStarted());
        QTest::qWait(300);
        QVERIFY(pty.send(cut));
        const Finished r = finish(p);
        if (toFile) {
            QCOMPARE(r.exitCode, 4);
            QCOMPARE(readAll(out), cut);
            QVERIFY2(r.err.contains("; ZIP archive, incomplete"), r.err);
        } else {
            QCOMPARE(r.exitCode, 0);
            QVERIFY(r.out == cut);
            QVERIFY2(r.err.contains("; not checked: standard output is not a file"), r.err);
        }
    }
}

// -o - into a pipe nobody reads (a paused pager): the bytes still come in, and a signal is
// taken at once, saying how much standard output did not take.
void TestRecv::signalWhileStandardOutputIsFull()
{
    series::FullPipe pipe;
    Pty pty;
    QVERIFY(pty.ok());
    QProcess p;
    pipe.attach(p, STDOUT_FILENO);
    p.start(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-t", "5", "-o", "-"});
    QVERIFY(p.waitForStarted());
    QTest::qWait(300);
    QVERIFY(pty.send(everyByte(70000)));
    QTest::qWait(500); // within the quiet: the file is still coming
    ::kill(pid_t(p.processId()), SIGTERM);
    QElapsedTimer taken;
    taken.start();
    const bool ended = p.waitForFinished(10000);
    const Finished r = finish(p);
    QVERIFY2(ended, "the signal was not taken while standard output was full");
    QCOMPARE(r.exitCode, 128 + SIGTERM);
    QVERIFY2(r.err.contains("interrupted by SIGTERM; standard output could not be written (its "
                            "reader took no more;"),
             r.err);
    QVERIFY2(taken.elapsed() < 5000, qPrintable(QString::number(taken.elapsed())));
}

void TestRecv::noDataLeavesNothing()
{
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("nothing.bin"));
    const Finished r = recv({"-p", pty.slavePath(), "-t", "0.5", "-o", out});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("quayline-recv: nothing arrived on " +
                            QFile::encodeName(pty.slavePath()) + " within 0.5 s"),
             r.err);
    QVERIFY(!QFile::exists(out));
    QVERIFY(!QFile::exists(out + ".part"));
}

void TestRecv::portFailures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QString>("message");
    // A missing port names what was tried and points to the list.
    QTest::newRow("missing") << "/dev/ttyQuaylineMissing" << false
                             << "quayline-recv: /dev/ttyQuaylineMissing does not exist; ";
    QTest::newRow("port 0") << "COM" << false << "quayline-recv: \"COM\" names no serial port; ";
    QTest::newRow("held") << "" << true << " is in use by another program\n";
    QTest::newRow("not a serial port")
        << "/etc/hostname" << false << "quayline-recv: /etc/hostname is not a serial port\n";
}

void TestRecv::portFailures()
{
    QFETCH(QString, port);
    QFETCH(bool, hold);
    QFETCH(QString, message);
    Pty pty;
    QVERIFY(pty.ok());
    SerialPort other;
    if (hold) {
        port = pty.slavePath();
        other.setCommPort(port);
        QCOMPARE(other.setPortOpen(true), SerialPort::NoError);
    }
    const QString out = dir_.filePath(QStringLiteral("never.bin"));
    const Finished r = recv({"-p", port, "-t", "1", "-o", out});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err);
    if (!hold && !port.startsWith(QLatin1String("/etc")))
        QVERIFY2(r.err.contains("(quayline-recv -l lists them)") ||
                     r.err.contains("no serial ports were found"),
                 r.err);
    QVERIFY(!QFile::exists(out) && !QFile::exists(out + ".part"));
}

void TestRecv::honoursOtherProgramsLocks_data()
{
    QTest::addColumn<QString>("form");   // of the lock file
    QTest::addColumn<QString>("holder"); // "alive", "gone" or "zombie"
    QTest::addColumn<QString>("said");   // in the message; empty: the port is taken over
    // As minicom 2.8 writes it: the PID alone, padded to ten places.
    QTest::newRow("live, PID alone") << "text"
                                     << "alive"
                                     << "sleep (PID ";
    QTest::newRow("live, with its name") << "named"
                                         << "alive"
                                         << "minicom (PID ";
    QTest::newRow("stale") << "text"
                           << "gone"
                           << "";
    // Old UUCP programs write the PID as four bytes; its age says nothing of its holder.
    QTest::newRow("live, binary, an hour old") << "binary"
                                               << "alive"
                                               << "sleep (PID ";
    QTest::newRow("stale, binary") << "binary"
                                   << "gone"
                                   << "";
    QTest::newRow("a zombie's") << "text"
                                << "zombie"
                                << "";
    // What anyone may plant in a folder of mode 1777.
    QTest::newRow("a symbolic link") << "link"
                                     << "alive"
                                     << "(it is a symbolic link)";
    QTest::newRow("a FIFO") << "fifo"
                            << "alive"
                            << "(it is not an ordinary file)";
    QTest::newRow("1 GB with no line end") << "huge"
                                           << "alive"
                                           << "(it says no process that holds the port)";
    QTest::newRow("escape sequences for its name") << "escapes"
                                                   << "alive"
                                                   << "\\x1b]0;owned\\x07\\x1b[2J (PID ";
}

// Another program's UUCP lock on the port: honoured while its process lives, whatever its
// form, taken once it is gone; one that cannot be read is never taken nor waited on, and what
// it says is shown as text.
void TestRecv::honoursOtherProgramsLocks()
{
    QFETCH(QString, form);
    QFETCH(QString, holder);
    QFETCH(QString, said);
    QString folder;
    for (const char* f : {"/var/lock", "/run/lock"})
        if (::access(f, W_OK) == 0) {
            folder = QString::fromLatin1(f);
            break;
        }
    if (folder.isEmpty())
        QSKIP("no folder for lock files can be written here");
    Pty pty;
    QVERIFY(pty.ok());
    QProcess holderProcess;
    qint64 pid = 0;
    pid_t zombie = 0;
    if (holder == QLatin1String("alive")) {
        holderProcess.start("sleep", {"30"});
        QVERIFY(holderProcess.waitForStarted());
        pid = holderProcess.processId();
    } else {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        if (holder == QLatin1String("gone"))
            ::waitpid(child, nullptr, 0);
        else
            QTest::qWait(100); // ended, and not waited for: a zombie
        zombie = holder == QLatin1String("zombie") ? child : 0;
        pid = child;
    }
    const QString device = QFileInfo(pty.slavePath()).canonicalFilePath().mid(5);
    const QString lock = folder + "/LCK.." + QString(device).replace('/', '_');
    QFile::remove(lock);
    const QByteArray text = QByteArray::number(pid).rightJustified(10, ' ') + "\n";
    QByteArray content = text;
    if (form == QLatin1String("named"))
        content += "minicom\n";
    else if (form == QLatin1String("escapes"))
        content += "\x1b]0;owned\x07\x1b[2J\n";
    if (form == QLatin1String("binary")) {
        const qint32 binary = qint32(pid);
        content = QByteArray(reinterpret_cast<const char*>(&binary), 4);
    }
    const QString target = dir_.filePath(QStringLiteral("lock-target"));
    if (form == QLatin1String("link")) {
        QVERIFY(writeFile(target, text));
        QVERIFY(QFile::link(target, lock));
    } else if (form == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0644), 0);
    } else if (form == QLatin1String("huge")) {
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(1) << 30)); // sparse: costs the disk nothing
    } else {
        QVERIFY(writeFile(lock, content));
    }
    if (form == QLatin1String("binary")) {
        const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0},
                                              {::time(nullptr) - 3600, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(lock).constData(), anHourAgo, 0), 0);
    }
    const QString out = dir_.filePath(QStringLiteral("locked.bin"));
    QFile::remove(out);
    QProcess p;
    p.start(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-t", "0.5", "-o", out});
    QVERIFY(p.waitForStarted());
    if (said.isEmpty()) {
        QTest::qWait(300);
        QVERIFY(pty.send("taken over"));
    }
    const Finished r = finish(p, 10000);
    if (zombie)
        ::waitpid(zombie, nullptr, 0);
    if (holderProcess.state() != QProcess::NotRunning) {
        holderProcess.kill();
        holderProcess.waitForFinished();
    }
    struct stat st {
    };
    const bool lockThere = ::lstat(QFile::encodeName(lock).constData(), &st) == 0;
    const bool regular = form != QLatin1String("link") && form != QLatin1String("fifo") &&
                         form != QLatin1String("huge");
    const QByteArray left = lockThere && regular ? readAll(lock) : QByteArray();
    QFile::remove(lock);
    if (said.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readAll(out), QByteArray("taken over"));
        QVERIFY(!lockThere); // taken, then let go
        return;
    }
    QCOMPARE(r.exitCode, 2); // not killed after 10 s: nothing waited on a FIFO or a huge file
    QVERIFY2(r.err.contains(" is in use by "), r.err);
    QVERIFY2(r.err.contains(said.toUtf8()), r.err);
    if (regular)
        QVERIFY2(r.err.contains(QByteArray::number(pid) + ")"), r.err);
    QVERIFY2(!r.err.contains('\x1b') && !r.err.contains('\x07'), r.err);
    QVERIFY(lockThere); // left alone
    if (regular)
        QCOMPARE(left, content);
    QVERIFY(!QFile::exists(out) && !QFile::exists(out + ".part"));
}

void TestRecv::longPortNames()
{
    // A link with a long name is opened as the device it names, lock file and all.
    Pty pty;
    QVERIFY(pty.ok());
    const QString link = dir_.filePath(QString(240, QLatin1Char('p')));
    QVERIFY(QFile::link(pty.slavePath(), link));
    const QString out = dir_.filePath(QStringLiteral("by-link.bin"));
    QProcess p;
    QVERIFY(listening(p, {link, "-t", "0.5", "-o", out}, out));
    Sender sender(pty, everyByte(2000));
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(out), everyByte(2000));

    // A device whose own name is too long for a lock file (here the port itself, mounted under
    // such a name): said so, not "in use".
    if (::geteuid() != 0)
        QSKIP("mounting the port under another name needs root");
    const QString node = dir_.filePath(QString(250, QLatin1Char('n')));
    QVERIFY(writeFile(node, {}));
    const QByteArray nodeName = QFile::encodeName(node);
    QCOMPARE(::mount(QFile::encodeName(pty.slavePath()).constData(), nodeName.constData(), nullptr,
                     MS_BIND, nullptr),
             0);
    const Finished refused = recv({node, "-t", "0.5", "-o", dir_.filePath("never.bin")});
    ::umount(nodeName.constData());
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("its name is too long for its lock file; open it by a shorter "
                                  "name") &&
                 !refused.err.contains("in use"),
             refused.err);
}

void TestRecv::noLockFolder()
{
    // Where no folder for lock files can be written (here every one made read-only, in a mount
    // namespace of its own, its files still there), the port is not said to be in use, and
    // Qt's own notes stay out.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("a mount namespace needs root and unshare");
    Pty pty;
    QVERIFY(pty.ok());
    const QString script =
        QStringLiteral("for d in /tmp /var/tmp /run/lock; do mount --bind \"$d\" \"$d\" && "
                       "mount -o remount,bind,ro \"$d\" || exit 99; done; exec \"$0\" \"$@\"");
    const Finished r =
        run(QStringLiteral("unshare"), {"-m", "sh", "-c", script, QStringLiteral(QUAYLINE_RECV),
                                        pty.slavePath(), "-t", "0.3", "-q", "-o", "-"});
    if (r.exitCode == 99)
        QSKIP("read-only folders cannot be mounted here");
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, "quayline-recv: " + QFile::encodeName(pty.slavePath()) +
                        " could not be opened: no folder for serial-port lock files (/var/lock, "
                        "/run/lock, /tmp) can be written\n");
}

void TestRecv::senderGoneKeepsThePart()
{
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("cut.bin"));
    QProcess p;
    QVERIFY(listening(p, {"-p", pty.slavePath(), "-t", "5", "-o", out}, out));
    const QByteArray data = everyByte(3000);
    Sender sender(pty, data, 0, true);
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("kept in " + QFile::encodeName(out) + ".part"), r.err);
    // The real cause, not a stale errno.
    QVERIFY2(r.err.contains("(the line went away: ") && !r.err.contains("ioctl"), r.err);
    QVERIFY(!QFile::exists(out));
    QCOMPARE(readAll(out + ".part"), data);
}

void TestRecv::signalDuringTheCheck()
{
    // The file is in place when its check begins; a signal then ends the program at once, with
    // the signal's status, and the file stays.
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("slow.zip"));
    QProcess p;
    QVERIFY(listening(p, {"-p", pty.slavePath(), "-t", "0.3", "-o", out}, out));
    const QByteArray data = slowToCheck();
    Sender sender(pty, data);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(out); }, 10000));
    ::kill(pid_t(p.processId()), SIGINT);
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(r.err.contains("quayline-recv: interrupted by SIGINT while checking the file; 326 "
                            "bytes kept in " +
                            QFile::encodeName(out)),
             r.err);
    QVERIFY2(!r.err.contains("SHA-256"), r.err);
    QCOMPARE(readAll(out), data);
}

void TestRecv::fileSizeLimit()
{
    // Under a file-size limit (a quota, prlimit --fsize) the write fails with its cause, and
    // what the file took is said and kept.
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("limited.bin"));
    QProcess p;
    p.setChildProcessModifier([] {
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    QVERIFY(listening(p, {"-p", pty.slavePath(), "-t", "1", "-o", out}, out));
    const QByteArray data = everyByte(300000);
    Sender sender(pty, data);
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("could not be written (File too large) after 100,000 bytes; they are "
                            "kept in " +
                            QFile::encodeName(out) + ".part"),
             r.err);
    QCOMPARE(readAll(out + ".part"), data.left(100000));
    QVERIFY(!QFile::exists(out));
}

void TestRecv::replacingKeepsTheOwner()
{
    // Root replacing a user's file leaves it theirs, with its mode, as "cat > FILE" would.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("theirs.bin"));
    QVERIFY(writeFile(out, "their old file"));
    QVERIFY(giveToAnotherUser(out));
    QProcess p;
    QVERIFY(listening(p, {"-p", pty.slavePath(), "-t", "0.5", "-o", out}, out));
    const QByteArray data = everyByte(3000);
    Sender sender(pty, data);
    QCOMPARE(finish(p).exitCode, 0);
    QCOMPARE(readAll(out), data);
    QVERIFY(stillTheOtherUsers(out));
}

void TestRecv::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("empty output") << QStringList{"-p", "COM1", "-o", ""};
    QTest::newRow("baud not a number") << QStringList{"-p", "COM1", "-b", "fast", "-o", "x"};
    QTest::newRow("baud zero") << QStringList{"-p", "COM1", "-b", "0", "-o", "x"};
    QTest::newRow("zero timeout") << QStringList{"-p", "COM1", "-t", "0", "-o", "x"};
    QTest::newRow("negative timeout") << QStringList{"-p", "COM1", "-t", "-1", "-o", "x"};
    QTest::newRow("nan timeout") << QStringList{"-p", "COM1", "-t", "nan", "-o", "x"};
    QTest::newRow("huge timeout") << QStringList{"-p", "COM1", "-t", "1e9", "-o", "x"};
    QTest::newRow("hex timeout") << QStringList{"-p", "COM1", "-t", "0x10", "-o", "x"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("extra argument") << QStringList{"-p", "COM1", "-o", "x", "extra"};
    QTest::newRow("two ports") << QStringList{"COM1", "-p", "COM2", "-o", "x"};
    QTest::newRow("wait not a number") << QStringList{"COM1", "-w", "soon", "-o", "x"};
    QTest::newRow("help for Qt's options") << QStringList{"--help-all"};
}

void TestRecv::badArguments()
{
    QFETCH(QStringList, args);
    const Finished r = recv(args);
    QCOMPARE(r.exitCode, 64);
    QVERIFY(r.err.startsWith("quayline-recv: "));
    if (args.first().startsWith(QLatin1String("--")))
        QVERIFY2(r.err.endsWith("; quayline-recv --help lists the options\n"), r.err);
    QVERIFY2(!r.err.contains(".;"), r.err);
    if (args.first() == QLatin1String("--frobnicate"))
        QCOMPARE(r.err, QByteArray("quayline-recv: unknown option 'frobnicate'; quayline-recv "
                                   "--help lists the options\n"));
    QVERIFY(!QFile::exists(QStringLiteral("x")) && !QFile::exists(QStringLiteral("x.part")));
}

void TestRecv::helpAndVersion()
{
    const Finished help = recv({"--help"});
    QCOMPARE(help.exitCode, 0);
    // Named as typed, not by the path it was started from.
    QVERIFY2(help.out.startsWith("Usage: quayline-recv [options]"), help.out);
    for (const char* word : {"--port", "--baud", "--timeout", "--wait", "--output", "--no-clobber",
                             "--list", "--quiet"})
        QVERIFY2(help.out.contains(word), word);
    const Finished version = recv({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("quayline-recv " QUAYLINE_EXPECTED_VERSION "\n"));
    QVERIFY(!help.out.contains("--help-all"));
    QVERIFY2(help.out.contains("keeps the number of its place in the series"), help.out);
    const Finished list = recv({"--list"});
    QCOMPARE(list.exitCode, 0);
    // /dev/tty exists, but stands for nothing in a program without a terminal.
    QProcess detached;
    detached.setChildProcessModifier([] { ::setsid(); });
    detached.start(QStringLiteral(QUAYLINE_RECV), {"/dev/tty", "-o", dir_.filePath("tty.bin")});
    const Finished noTerminal = finish(detached);
    QCOMPARE(noTerminal.exitCode, 2);
    QVERIFY2(noTerminal.err.contains("/dev/tty could not be opened: this program has no "
                                     "controlling terminal"),
             noTerminal.err);
    // With no port named, none is taken unless it is the one USB adapter (none here).
    const Finished unnamed = recv({"-o", dir_.filePath("unnamed.bin")});
    QCOMPARE(unnamed.exitCode, 64);
    QVERIFY2(unnamed.err.startsWith("quayline-recv: name the port (quayline-recv PORT); a port is "
                                    "taken by itself only when it is the one USB serial adapter, "),
             unnamed.err);
}

void TestRecv::namesTheFormatAndItsVerdict()
{
    const QByteArray picture = iffPicture(6000);
    // The file is checked early, once the line has been quiet for half the timeout; a pause of
    // that long within the file must not leave the verdict on its first part.
    for (const int pauseMs : {0, 1600, 700}) {
        const bool pause = pauseMs > 1000;
        Pty pty;
        QVERIFY(pty.ok());
        const QString out = dir_.filePath(QStringLiteral("picture%1.iff").arg(pauseMs));
        QProcess p;
        QVERIFY(listening(p, {"-p", pty.slavePath(), "-t", "1", "-o", out}, out));
        // With the pause, longer than the timeout, the file ends where the sender stopped.
        std::thread sender([&] {
            pty.send(picture.left(4000));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            pty.send(picture.mid(4000));
        });
        const Finished r = finish(p);
        sender.join();
        if (pause) {
            QCOMPARE(r.exitCode, 4);
            QCOMPARE(readAll(out), picture.left(4000)); // kept all the same
            QVERIFY2(r.err.contains("; IFF ILBM picture, incomplete: declares 6,048 bytes, 4,000 "
                                    "arrived"),
                     r.err);
            QVERIFY(r.err.contains("warning: The received IFF ILBM picture"));
        } else {
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(readAll(out), picture);
            QVERIFY2(r.err.contains("; IFF ILBM picture, complete\n"), r.err);
            QVERIFY(!r.err.contains("warning"));
        }
    }
}

void TestRecv::damagedFileIsReported()
{
    // A byte changed on the way, in an archive that carries CRCs: kept, but exit 4 and a warning
    // that points at the line, not at the timeout.
    QFile fixture(QStringLiteral(QUAYLINE_SOURCE_DIR "/tests/fixtures/lha/lh5.lzh"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QByteArray archive = fixture.readAll();
    archive[archive.size() - 12] = char(archive[archive.size() - 12] ^ 0x10);
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("damaged.lzh"));
    QProcess p;
    QVERIFY(listening(p, {pty.slavePath(), "-t", "0.5", "-o", out}, out));
    QVERIFY(pty.send(archive));
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 4);
    QCOMPARE(readAll(out), archive);
    QVERIFY2(r.err.contains("; LhA archive, damaged: the CRC of member 2 (readme.txt) does not "
                            "match\n"),
             r.err);
    QVERIFY2(r.err.contains("warning: The received LhA archive is damaged") &&
                 r.err.contains("lower speed"),
             r.err);
}

void TestRecv::progressOnATerminal()
{
    // Standard error on a terminal of its own: where it waits, one line updated in place, then
    // the summary; -q silences them all.
    for (const bool quiet : {false, true}) {
        Pty line, terminal;
        QVERIFY(line.ok() && terminal.ok());
        const QString out = dir_.filePath(QStringLiteral("tty%1.bin").arg(quiet));
        QStringList args{line.slavePath(), "-b", "9600", "-t", "2", "-o", out};
        if (quiet)
            args << "-q";
        QProcess p;
        const QByteArray tty = QFile::encodeName(terminal.slavePath());
        p.setChildProcessModifier([tty] {
            const int fd = ::open(tty.constData(), O_WRONLY | O_NOCTTY);
            ::dup2(fd, STDERR_FILENO);
        });
        QVERIFY(listening(p, args, out));
        line.send(everyByte(1500), 960); // 9600 baud
        const Finished r = finish(p);
        QCOMPARE(r.exitCode, 0);
        QByteArray shown;
        char buf[4096];
        for (ssize_t n; (n = ::read(terminal.master(), buf, sizeof buf)) > 0;)
            shown.append(buf, n);
        if (quiet) {
            QVERIFY2(shown.isEmpty(), shown);
            continue;
        }
        const QByteArray port = QFile::encodeName(line.slavePath());
        QVERIFY2(shown.startsWith("waiting on " + port + " (9600 8N1) for up to 2 s; Ctrl-C stops"),
                 shown);
        QVERIFY2(shown.count('\r') >= 3, shown);
        QVERIFY(shown.contains(" bytes, ") && shown.contains(" B/s"));
        // Once the line is quiet, the quiet time counts up instead of a falling rate.
        QVERIFY2(shown.contains(", quiet 1/2 s"), shown);
        QVERIFY(!shown.contains("%"));
        const QRegularExpression summary(
            QStringLiteral("1,500 bytes in 1\\.[4-7] s \\([\\d,]+ B/s\\), then 2 s quiet; "));
        QVERIFY2(summary.match(QString::fromLocal8Bit(shown)).hasMatch(), shown);
    }
}

void TestRecv::waitApartFromTheTimeout()
{
    // -w bounds the wait for the first byte, whatever the quiet timeout.
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("waited.bin"));
    QElapsedTimer timer;
    timer.start();
    Finished r = recv({pty.slavePath(), "-w", "0.5", "-t", "30", "-o", out});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(r.err.contains(" within 0.5 s"), r.err);
    QVERIFY(!QFile::exists(out + ".part"));
    // -w 0 waits until the bytes come, then the quiet timeout ends the file.
    QProcess p;
    QVERIFY(listening(p, {pty.slavePath(), "-w", "0", "-t", "0.5", "-o", out}, out));
    QTest::qWait(1500); // three timeouts
    QCOMPARE(p.state(), QProcess::Running);
    QVERIFY(pty.send("late, but here"));
    r = finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(out), QByteArray("late, but here"));
}

void TestRecv::noClobber()
{
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("precious.bin"));
    QVERIFY(writeFile(out, "precious"));
    // Refused before waiting: the port is never opened, nothing is written.
    Finished r = recv({pty.slavePath(), "-n", "-t", "5", "-o", out});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("exists and -n says not to replace it"), r.err);
    QVERIFY(!QFile::exists(out + ".part"));
    // And again at the end, for a file that appeared meanwhile: the bytes stay in the .part.
    QVERIFY(QFile::remove(out));
    QProcess p;
    QVERIFY(listening(p, {pty.slavePath(), "--no-clobber", "-t", "0.5", "-o", out}, out));
    QVERIFY(writeFile(out, "precious"));
    QVERIFY(pty.send("received"));
    r = finish(p);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("appeared meanwhile"), r.err);
    QCOMPARE(readAll(out), QByteArray("precious"));
    QCOMPARE(readAll(out + ".part"), QByteArray("received"));
}

void TestRecv::summaryAddsUp()
{
    // One byte: no plural, and no rate, which would mean nothing.
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("one.bin"));
    QProcess p;
    QVERIFY(listening(p, {pty.slavePath(), "-t", "0.5", "-o", out}, out));
    QVERIFY(pty.send("x"));
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.startsWith("1 byte, then 0.5 s quiet; SHA-256 "), r.err);
}

// A quiet shorter than the reader lets the driver gather (the reader at its default 19,200
// baud, a line running far faster): the bytes the driver holds while the reader waits came
// within the quiet, and the file does not end before them. 64 bytes every 5 ms for a second
// leave no gap of 50 ms; a sender held up that long makes a real quiet, and is tried again.
void TestRecv::aShortQuietWaitsForWhatTheDriverHolds()
{
    for (int attempt = 1;; ++attempt) {
        Pty pty;
        QVERIFY(pty.ok());
        const QString out = dir_.filePath(QStringLiteral("steady.bin"));
        QProcess p;
        QVERIFY(listening(p, {pty.slavePath(), "-t", "0.05", "-q", "-o", out}, out));
        QByteArray sent;
        qint64 longestGap = 0;
        QElapsedTimer clock;
        clock.start();
        for (qint64 last = 0; clock.elapsed() < 1000 && p.state() == QProcess::Running;) {
            const QByteArray piece = everyByte(int(sent.size()) + 64).mid(sent.size());
            QVERIFY(pty.send(piece));
            sent += piece;
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
            QThread::msleep(5);
        }
        const Finished r = finish(p);
        QCOMPARE(r.exitCode, 0);
        const QByteArray got = readAll(out);
        if (got != sent && longestGap >= 40 && attempt < 3)
            continue;
        QCOMPARE(got.size(), sent.size());
        QVERIFY(got == sent);
        return;
    }
}

void TestRecv::windowProgramAnswersWithoutADisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const char* option : {"--help", "--version"}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUAYLINE_WINDOW), {option});
        const Finished r = finish(p, 10000);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(option == QByteArray("--help")
                                      ? "Usage: quayline"
                                      : "quayline " QUAYLINE_EXPECTED_VERSION "\n"),
                 r.out);
    }
    // Without a display it says what it needs, not Qt's advice to reinstall it.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUAYLINE_WINDOW));
    const Finished r = finish(p, 10000);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err == "quayline: the window needs a display, and none could be reached (DISPLAY "
                      "is not set, or names one that is not there). quayline-recv(1) receives a "
                      "file without one.\n",
             r.err);
    // An option it does not know points to the help; Qt's own are still taken.
    for (const char* option : {"--frobnicate", "-x"}) {
        QProcess q;
        q.setProcessEnvironment(env);
        q.start(QStringLiteral(QUAYLINE_WINDOW), {option});
        const Finished refused = finish(q, 10000);
        QCOMPARE(refused.exitCode, 64);
        QCOMPARE(refused.err, "quayline: unknown option " + QByteArray(option) +
                                  "; quayline --help says what it takes\n");
    }
    QProcess qt;
    qt.setProcessEnvironment(env);
    qt.start(QStringLiteral(QUAYLINE_WINDOW), {"-platform", "offscreen", "--version"});
    QCOMPARE(finish(qt, 10000).exitCode, 0);
}

void TestRecv::windowProgramEndsOnSignals()
{
    // A logout or a kill closes the window as its close button does: a normal ending.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUAYLINE_WINDOW));
        QVERIFY(p.waitForStarted());
        QTest::qWait(2000); // its window up and its handlers in place
        ::kill(pid_t(p.processId()), signal);
        const Finished r = finish(p, 10000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(r.exitCode, 0);
    }
}

void TestRecv::bashCompletion_data()
{
    QTest::addColumn<QString>("line"); // the words so far; the last is being completed
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("an option") << "--no" << QStringList{"--no-clobber"};
    QTest::newRow("options that wait") << "-w" << QStringList{"-w"};
    QTest::newRow("a port after -p") << "-p COM" << QStringList{"COM1", "COM2", "COM3", "COM4"};
    QTest::newRow("the port first") << "COM3" << QStringList{"COM3"};
    QTest::newRow("a speed") << "-b 11" << QStringList{"115200"};
    // bash splits "--baud=11" at the "=".
    QTest::newRow("a speed after =") << "--baud = 11" << QStringList{"115200"};
    QTest::newRow("a speed just after =")
        << "--baud ="
        << QStringList{"2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400"};
    QTest::newRow("the port that was found")
        << "-p /tmp/quayline-completion-" << QStringList{"/tmp/quayline-completion-port"};
    QTest::newRow("a series' options") << "--in" << QStringList{"--into"};
    QTest::newRow("names") << "--na" << QStringList{"--names"};
    // A quiet of no time is refused; a wait of none means no limit.
    QTest::newRow("no zero timeout") << "-t 0" << QStringList{};
    QTest::newRow("a zero wait") << "-w 0" << QStringList{"0"};
    // Folders only, not the files beside them.
    QTest::newRow("a folder after -d") << "-d " QUAYLINE_SOURCE_DIR "/resources/ma"
                                       << QStringList{QUAYLINE_SOURCE_DIR "/resources/man"};
    QTest::newRow("a folder after -d, no files")
        << "-d " QUAYLINE_SOURCE_DIR "/README" << QStringList{};
    QTest::newRow("no port for the Amiga's pattern") << "--amiga-script DF" << QStringList{};
}

void TestRecv::bashCompletion()
{
    QFETCH(QString, line);
    QFETCH(QStringList, offered);
    // In a plain bash, without the bash-completion package, as bash calls it; the ports come
    // from quayline-recv --list (one stood in for here, which finds one).
    const QString bin = dir_.filePath(QStringLiteral("completion-bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(writeFile(bin + QStringLiteral("/quayline-recv"),
                      "#!/bin/sh\nprintf '/tmp/quayline-completion-port\\tUSB serial\\n'\n", true));
    const QString script =
        QStringLiteral("PATH=\"$3:$PATH\"; source \"$1\"\n"
                       "COMP_WORDS=(quayline-recv $2); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                       "complete -p quayline-recv >/dev/null || exit 3\n"
                       "_quayline_recv; printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const Finished r =
        run(QStringLiteral("bash"),
            {"-c", script, "bash",
             QStringLiteral(QUAYLINE_SOURCE_DIR "/resources/completion/quayline-recv"), line, bin});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), r.err);
    QStringList got = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    got.removeIf([](const QString& s) { return s.startsWith(QLatin1String("/dev/")); });
    QCOMPARE(got, offered);
}

QTEST_GUILESS_MAIN(TestRecv)
#include "tst_recv.moc"
