// quayline-recv's front program: the port it opens before Qt has loaded is the one the Qt
// program reads, its lock file names the one PID and goes at every ending, and what it leaves
// to the Qt program comes out as before.
#include "cli/usage.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pty.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace
{

// Where the lock file for a device is, if any: the folders a lock may be made in.
QString lockFileOf(const QString& device)
{
    const QString name =
        "LCK.." + QFileInfo(device).canonicalFilePath().mid(5).replace(QLatin1Char('/'), '_');
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                               "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QString path = QString::fromLatin1(folder) + '/' + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// The descriptors of process pid open on path.
QList<int> descriptorsOn(qint64 pid, const QString& path)
{
    QList<int> found;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(folder).entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(folder + '/' + fd) == path)
            found << fd.toInt();
    return found;
}

// The port the front handed over, as the environment the Qt program started with names it:
// the descriptor first. -1 for none.
int handedDescriptor(qint64 pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& entry : environ.readAll().split('\0'))
        if (entry.startsWith("QUAYLINE_HANDED_PORT="))
            return entry.mid(21).split(' ').value(0).toInt();
    return -1;
}

bool closeOnExec(qint64 pid, int fd)
{
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : info.readAll().split('\n'))
        if (line.startsWith("flags:"))
            return line.mid(6).trimmed().toInt(nullptr, 8) & 02000000;
    return false;
}

} // namespace

class TestFront : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersionAsQtSaysThem();
    void handsThePortOver_data();
    void handsThePortOver();
    void portLetGoWhenTheQtProgramRefuses();
    void signalJustAfterTheOpen();
    void leftToTheQtProgram_data();
    void leftToTheQtProgram();
    void portHeldByAnother();

private:
    QTemporaryDir dir_;
};

void TestFront::helpAndVersionAsQtSaysThem()
{
    // The layout of --help is Qt's: the same table through QCommandLineParser.
    QCommandLineParser parser;
    for (const usage::Option& o : usage::options) {
        QStringList names;
        if (o.shortName)
            names << o.shortName;
        names << o.longName;
        parser.addOption(QCommandLineOption(names, o.description, o.valueName ? o.valueName : "",
                                            o.defaultValue ? o.defaultValue : ""));
    }
    parser.setApplicationDescription(QString::fromStdString(usage::description));
    parser.addPositionalArgument(usage::portArgument, usage::portArgumentDescription,
                                 usage::portArgumentSyntax);
    QString qt = parser.helpText();
    qt.replace(QCoreApplication::arguments().constFirst(), QStringLiteral("quayline-recv"));
    QCOMPARE(QString::fromStdString(usage::helpText()), qt);

    // The front's and the Qt program's (-h goes on to it with an option more) alike.
    const Finished front = run(QStringLiteral(QUAYLINE_RECV), {"--help"});
    const Finished body = run(QStringLiteral(QUAYLINE_RECV), {"-q", "--help"});
    QCOMPARE(front.exitCode, 0);
    QCOMPARE(body.exitCode, 0);
    QCOMPARE(front.out, qt.toUtf8());
    QCOMPARE(body.out, qt.toUtf8());
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"-q", "--version"}}) {
        const Finished version = run(QStringLiteral(QUAYLINE_RECV), args);
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QByteArray::fromStdString(usage::versionText()));
    }
}

void TestFront::handsThePortOver_data()
{
    QTest::addColumn<QStringList>("args"); // PORT stands for the port, OUT for the file
    // The wait long enough for the test to look before the first byte.
    QTest::newRow("PORT") << QStringList{"PORT", "-t", "0.5", "-w", "10", "-o", "OUT"};
    QTest::newRow("-p PORT, long forms") << QStringList{
        "-p", "PORT", "--baud=115200", "--timeout", "0.5", "--wait=10", "--output=OUT", "-q"};
    QTest::newRow("-w, -f") << QStringList{"-w", "10", "-t", "0.5", "PORT", "-f", "-o", "OUT"};
}

void TestFront::handsThePortOver()
{
    QFETCH(QStringList, args);
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("handed.bin"));
    QFile::remove(out);
    args.replaceInStrings(QRegularExpression("^PORT$"), pty.slavePath());
    args.replaceInStrings(QRegularExpression("(^|=)OUT$"), "\\1" + out);
    QProcess p;
    p.start(QStringLiteral(QUAYLINE_RECV), args);
    QVERIFY(p.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(out + ".part"); }, 5000));
    // The Qt program reads the very descriptor the front opened (no second one), and no child
    // of it would inherit that.
    const qint64 pid = p.processId();
    const int handed = handedDescriptor(pid);
    QVERIFY2(handed >= 3, "no port handed over");
    QCOMPARE(descriptorsOn(pid, pty.slavePath()), QList<int>{handed});
    QVERIFY(closeOnExec(pid, handed));
    // One lock file, with the one PID the two programs share.
    const QString lock = lockFileOf(pty.slavePath());
    QVERIFY2(!lock.isEmpty(), "no lock file");
    QCOMPARE(readAll(lock), QByteArray::number(pid).rightJustified(10, ' ') + "\nquayline-recv\n");

    QVERIFY(pty.send("handed over"));
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(out), QByteArray("handed over"));
    QVERIFY(!QFileInfo::exists(lock));
}

void TestFront::portLetGoWhenTheQtProgramRefuses()
{
    // The front has no way to know the output's folder is missing; the Qt program refuses it,
    // and lets the port and its lock go as it ends.
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("missing/refused.bin"));
    const Finished r =
        run(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-t", "0.5", "-o", out});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.startsWith("quayline-recv: "), r.err);
    QVERIFY(lockFileOf(pty.slavePath()).isEmpty());
    // The port is free again: another program takes it.
    QProcess again;
    const QString next = dir_.filePath(QStringLiteral("after.bin"));
    again.start(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-t", "0.5", "-o", next});
    QVERIFY(again.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(next + ".part"); }, 5000));
    QVERIFY(pty.send("free"));
    QCOMPARE(finish(again).exitCode, 0);
    QCOMPARE(readAll(next), QByteArray("free"));
}

void TestFront::signalJustAfterTheOpen()
{
    // A signal the moment the port is open, before the Qt program has its handlers: it ends
    // the program as before, and the lock file goes with it.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Pty pty;
        QVERIFY(pty.ok());
        QProcess p;
        p.start(QStringLiteral(QUAYLINE_RECV),
                {pty.slavePath(), "-t", "5", "-o", dir_.filePath(QStringLiteral("cut.bin"))});
        QVERIFY(p.waitForStarted());
        QVERIFY(QTest::qWaitFor(
            [&] { return !descriptorsOn(p.processId(), pty.slavePath()).isEmpty(); }, 5000));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        // Either it died of the signal or its handlers said so: never a normal end.
        QVERIFY(p.exitStatus() == QProcess::CrashExit || p.exitCode() == 128 + signal);
        QVERIFY2(lockFileOf(pty.slavePath()).isEmpty(), "the lock file was left");
    }
}

void TestFront::leftToTheQtProgram_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard error
    // Forms only Qt's rules read: the Qt program takes the port itself, and receives.
    QTest::newRow("-b115200") << QStringList{"PORT", "-b115200", "-t", "0.5",
                                             "-w",   "10",       "-o", "OUT"}
                              << 0 << "";
    QTest::newRow("-qf") << QStringList{"PORT", "-qf", "-t", "0.5", "-w", "10", "-o", "OUT"} << 0
                         << "";
    QTest::newRow("-t twice") << QStringList{"PORT", "-t", "9",  "-t", "0.5",
                                             "-w",   "10", "-o", "OUT"}
                              << 0 << "";
    // Refused as before, with the Qt program's own words, the port untouched.
    QTest::newRow("unknown option")
        << QStringList{"PORT", "--frobnicate", "-o", "OUT"} << 64
        << "quayline-recv: unknown option 'frobnicate'; quayline-recv --help lists the options\n";
    QTest::newRow("bad baud") << QStringList{"PORT", "-b", "fast", "-o", "OUT"} << 64
                              << "quayline-recv: the baud rate must be a positive whole number\n";
    QTest::newRow("missing port") << QStringList{"/dev/ttyQuaylineMissing", "-o", "OUT"} << 2
                                  << "quayline-recv: /dev/ttyQuaylineMissing does not exist; ";
}

void TestFront::leftToTheQtProgram()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    Pty pty;
    QVERIFY(pty.ok());
    const QString out = dir_.filePath(QStringLiteral("left.bin"));
    QFile::remove(out);
    args.replaceInStrings(QRegularExpression("^PORT$"), pty.slavePath());
    args.replaceInStrings(QRegularExpression("^OUT$"), out);
    QProcess p;
    p.start(QStringLiteral(QUAYLINE_RECV), args);
    QVERIFY(p.waitForStarted());
    if (exitCode == 0) {
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(out + ".part"); }, 5000));
        QCOMPARE(handedDescriptor(p.processId()), -1);
        QVERIFY(pty.send("by Qt's rules"));
    }
    const Finished r = finish(p);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.startsWith(said.toUtf8()), r.err);
    QCOMPARE(readAll(out), exitCode == 0 ? QByteArray("by Qt's rules") : QByteArray());
    QVERIFY(lockFileOf(pty.slavePath()).isEmpty());
}

void TestFront::portHeldByAnother()
{
    // A port another quayline-recv holds: the front leaves it, and the Qt program refuses it as
    // it always has, at the device's own exclusive hold (a lock file alone: tst_recv).
    Pty pty;
    QVERIFY(pty.ok());
    const QString first = dir_.filePath(QStringLiteral("first.bin"));
    QProcess holder;
    holder.start(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-t", "5", "-o", first});
    QVERIFY(holder.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(first + ".part"); }, 5000));
    const QString lock = lockFileOf(pty.slavePath());
    const Finished second =
        run(QStringLiteral(QUAYLINE_RECV),
            {pty.slavePath(), "-t", "0.5", "-o", dir_.filePath(QStringLiteral("second.bin"))});
    QCOMPARE(second.exitCode, 2);
    QCOMPARE(second.err, "quayline-recv: " + QFile::encodeName(pty.slavePath()) +
                             " is in use by another program\n");
    QVERIFY(QFileInfo::exists(lock)); // the holder's, left alone
    QVERIFY(pty.send("first"));
    QCOMPARE(finish(holder).exitCode, 0);
    QCOMPARE(readAll(first), QByteArray("first"));
}

QTEST_GUILESS_MAIN(TestFront)
#include "tst_front.moc"
