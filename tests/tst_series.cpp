// quayline-recv -d: files one after another into a folder, named by their format or as the
// sender announces them, from a sender that writes what an Amiga's script would.
#include "cli/amiga.h"
#include "cli/console.h"
#include "cli/names.h"
#include "cli/series.h"
#include "cli/uaem.h"
#include "receive/clock.h"
#include "serial/serial.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/series.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace
{

using namespace series;

// What an Amiga sends for one file: Echo's line (it ends with a line feed) when the name is
// announced, then Copy's bytes.
QByteArray announced(const QByteArray& name, const QByteArray& bytes,
                     const QByteArray& lineEnd = "\n")
{
    return "QUAYLINE-NAME " + name + lineEnd + bytes;
}

// A ZIP archive of one stored member.
QByteArray zipOf(const QByteArray& member)
{
    QTemporaryDir d;
    writeFile(d.filePath("m.bin"), member);
    QProcess zip;
    zip.setWorkingDirectory(d.path());
    zip.start("python3", {"-c", "import zipfile; z = zipfile.ZipFile('a.zip', 'w'); "
                                "z.write('m.bin'); z.close()"});
    zip.waitForFinished();
    return readAll(d.filePath("a.zip"));
}

QByteArray lhaFixture()
{
    return readAll(QStringLiteral(QUAYLINE_SOURCE_DIR "/tests/fixtures/lha/lh5.lzh"));
}

// An AmigaDOS line's arguments: blanks apart, quotes kept together, BCPL's escapes inside
// quotes (*N a new line, *" a quote, ** a star).
QStringList amigaArguments(const QString& line)
{
    QStringList args;
    QString arg;
    bool inQuotes = false, any = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (inQuotes && c == QLatin1Char('*') && i + 1 < line.size()) {
            const QChar e = line[++i];
            arg += e.toUpper() == QLatin1Char('N') ? QChar('\n') : e;
        } else if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            any = true;
        } else if (c == QLatin1Char(' ') && !inQuotes) {
            if (any || !arg.isEmpty())
                args << arg;
            arg.clear();
            any = false;
        } else {
            arg += c;
        }
    }
    if (any || !arg.isEmpty())
        args << arg;
    return args;
}

} // namespace

class TestSeries : public QObject
{
    Q_OBJECT
private slots:
    void readsTheAnnouncement_data();
    void readsTheAnnouncement();
    void keepsOnlySafeNames_data();
    void keepsOnlySafeNames();
    void namesWindowsRefuses_data();
    void namesWindowsRefuses();
    void variantsFitAName_data();
    void variantsFitAName();
    void aLongNameTakenGetsAVariant();
    void filesNamedByTheirFormat();
    void filesNamedAsAnnounced();
    void aShortPauseJoinsTwoFiles();
    void theAmigaScriptSendsASeries_data();
    void theAmigaScriptSendsASeries();
    void interrupts_data();
    void interrupts();
    void exitStatusTellsTheOutcome();
    void aMissingFolderIsMade();
    void diskFillsDuringTheThirdFile();
    void aNameLineWaitsForItsFile();
    void filesAnnouncedWithTheirSize_data();
    void filesAnnouncedWithTheirSize();
    void aFolderOfManyNumberedFiles();
    void aLongBacklogUnderFewDescriptors();
    void keepsStepWithTheLine_data();
    void keepsStepWithTheLine();
    void aSignalWhileTheNextAnnouncementIsSought();
    void marksGoWithTheirFile_data();
    void marksGoWithTheirFile();
    void onATerminal();
    void aVolumeArrivesAsItsTree();
    void aTreeNeverLeavesItsFolder();
};

void TestSeries::readsTheAnnouncement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("size"); // announced with QUAYLINE-FILE; -1 for none
    using H = names::Head;
    QTest::newRow("LF") << QByteArray("QUAYLINE-NAME a.txt\nbody") << false << int(H::Named)
                        << QByteArray("a.txt") << 20 << qint64(-1);
    QTest::newRow("CR LF") << QByteArray("QUAYLINE-NAME a.txt\r\nbody") << false << int(H::Named)
                           << QByteArray("a.txt") << 21 << qint64(-1);
    QTest::newRow("part of the word, more to come")
        << QByteArray("QUAYL") << false << int(H::NeedMore) << QByteArray() << 0 << qint64(-1);
    QTest::newRow("no line end yet") << QByteArray("QUAYLINE-NAME a") << false << int(H::NeedMore)
                                     << QByteArray() << 0 << qint64(-1);
    QTest::newRow("no line end, and no more")
        << QByteArray("QUAYLINE-NAME a") << true << int(H::None) << QByteArray() << 0 << qint64(-1);
    QTest::newRow("a file that starts otherwise")
        << QByteArray("FORM\0\0\0\4ILBM", 12) << false << int(H::None) << QByteArray() << 0
        << qint64(-1);
    QTest::newRow("the word later on") << QByteArray("text\nQUAYLINE-NAME x\n") << false
                                       << int(H::None) << QByteArray() << 0 << qint64(-1);
    QTest::newRow("a line too long to be one")
        << QByteArray("QUAYLINE-NAME ") + QByteArray(2000, 'x') + "\n"
        << false << int(H::None) << QByteArray() << 0 << qint64(-1);
    QTest::newRow("an empty file after it") << QByteArray("QUAYLINE-NAME e\n") << true
                                            << int(H::Named) << QByteArray("e") << 16 << qint64(-1);
    QTest::newRow("with its size") << QByteArray("QUAYLINE-FILE 12 a.txt\nbody") << false
                                   << int(H::Named) << QByteArray("a.txt") << 23 << qint64(12);
    QTest::newRow("with its size, CR LF") << QByteArray("QUAYLINE-FILE 0 e\r\n") << true
                                          << int(H::Named) << QByteArray("e") << 19 << qint64(0);
    // List prints a file of no bytes as "empty".
    QTest::newRow("empty, as List says it") << QByteArray("QUAYLINE-FILE empty e\n") << true
                                            << int(H::Named) << QByteArray("e") << 22 << qint64(0);
    QTest::newRow("a name with a space")
        << QByteArray("QUAYLINE-FILE 5 it s.txt\"\n") << false << int(H::Named)
        << QByteArray("it s.txt\"") << 26 << qint64(5);
    QTest::newRow("part of the sized word")
        << QByteArray("QUAYLINE-F") << false << int(H::NeedMore) << QByteArray() << 0 << qint64(-1);
    for (const char* bad : {"QUAYLINE-FILE 12x a\n", "QUAYLINE-FILE a.txt\n", "QUAYLINE-FILE 12\n",
                            "QUAYLINE-FILE  12 a\n", "QUAYLINE-FILE 12 \n"})
        QTest::newRow(qPrintable(QStringLiteral("unreadable: %1").arg(QString(bad).trimmed())))
            << QByteArray(bad) << false << int(H::None) << QByteArray() << 0 << qint64(-1);
}

void TestSeries::readsTheAnnouncement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, atEnd);
    QFETCH(int, kind);
    QFETCH(QByteArray, name);
    QFETCH(int, length);
    QFETCH(qint64, size);
    const names::Head head = names::readHead(bytes, atEnd);
    QCOMPARE(int(head.kind), kind);
    QCOMPARE(head.name, name);
    QCOMPARE(head.length, qint64(length));
    QCOMPARE(head.size, size);
}

void TestSeries::keepsOnlySafeNames_data()
{
    QTest::addColumn<QByteArray>("amiga");
    QTest::addColumn<QString>("kept"); // empty: not kept
    QTest::newRow("plain") << QByteArray("ReadMe.txt") << "ReadMe.txt";
    QTest::newRow("ISO-8859-1") << QByteArray("W\xe4rme \xbd.txt")
                                << QString::fromUtf8("Wärme ½.txt");
    QTest::newRow("volume and folders") << QByteArray("Work:Docs/Notes") << "Notes";
    QTest::newRow("climbing") << QByteArray("../../etc/passwd") << "passwd";
    QTest::newRow("a folder") << QByteArray("Docs/..") << "";
    QTest::newRow("dot") << QByteArray(".") << "";
    QTest::newRow("hidden") << QByteArray(".profile") << "";
    QTest::newRow("ends in a slash") << QByteArray("Docs/") << "";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("control byte") << QByteArray("bad\x01name") << "";
    QTest::newRow("C1 control") << QByteArray("bad\x85name") << "";
    QTest::newRow("DEL") << QByteArray("bad\x7fname") << "";
    QTest::newRow("255 bytes") << QByteArray(255, 'a') << QString(255, QLatin1Char('a'));
    // 200 letters of two bytes each in UTF-8: 400 bytes.
    QTest::newRow("too long in UTF-8") << QByteArray(200, '\xe4') << "";
}

void TestSeries::keepsOnlySafeNames()
{
    QFETCH(QByteArray, amiga);
    QFETCH(QString, kept);
    const names::Kept k = names::safeName(amiga);
    QCOMPARE(k.name, kept);
    QCOMPARE(k.why.isEmpty(), !kept.isEmpty());
}

void TestSeries::namesWindowsRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why"); // empty: Windows makes it as it is
    QTest::newRow("plain") << "ReadMe.txt"
                           << "";
    QTest::newRow("a device") << "CON"
                              << "CON is a device's name on Windows";
    QTest::newRow("a device in lower case, with an extension")
        << "aux.txt"
        << "AUX is a device's name on Windows";
    QTest::newRow("a numbered device") << "com7.info"
                                       << "COM7 is a device's name on Windows";
    QTest::newRow("a device's name inside a longer one") << "console.log"
                                                         << "";
    QTest::newRow("COM10 is no device") << "COM10"
                                        << "";
    QTest::newRow("a colon") << "a:b"
                             << "it holds :, which Windows refuses in a name";
    QTest::newRow("a backslash") << "a\\b"
                                 << "it holds \\, which Windows refuses in a name";
    QTest::newRow("a question mark") << "why?"
                                     << "it holds ?, which Windows refuses in a name";
    QTest::newRow("a trailing dot") << "notes."
                                    << "it ends in a dot or a space, which Windows drops";
    QTest::newRow("a trailing space") << "notes "
                                      << "it ends in a dot or a space, which Windows drops";
}

void TestSeries::namesWindowsRefuses()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QCOMPARE(names::windowsRefuses(name), why);
}

void TestSeries::variantsFitAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("variant");
    QTest::newRow("plain") << "ReadMe.txt" << 2 << "ReadMe-2.txt";
    QTest::newRow("no extension") << "Makefile" << 3 << "Makefile-3";
    QTest::newRow("255 bytes with an extension")
        << QString(251, 'a') + ".txt" << 2 << QString(249, 'a') + "-2.txt";
    QTest::newRow("255 bytes, no extension, two digits")
        << QString(255, 'a') << 10 << QString(252, 'a') + "-10";
    // Two bytes a letter in UTF-8: the stem loses whole letters.
    QTest::newRow("254 bytes in UTF-8")
        << QString(125, QChar(0xe4)) + ".iff" << 2 << QString(124, QChar(0xe4)) + "-2.iff";
    QTest::newRow("an extension too long to keep a stem")
        << "a." + QString(252, 'x') << 2 << "a." + QString(251, 'x') + "-2";
}

// A variant of a name as long as a name may be is still a name the folder takes.
void TestSeries::variantsFitAName()
{
    QFETCH(QString, name);
    QFETCH(int, k);
    QFETCH(QString, variant);
    QCOMPARE(names::variant(name, k), variant);
    QVERIFY(variant.toUtf8().size() <= 255);
    // Where case does not count (Windows), a note names the file that is there.
    QCOMPARE(names::shownAs({"a.txt", "b.txt"}, "A.TXT", Qt::CaseInsensitive), "a.txt");
    QCOMPARE(names::shownAs({"a.txt"}, "A.TXT", Qt::CaseSensitive), "A.TXT");
}

void TestSeries::aLongNameTakenGetsAVariant()
{
    QTemporaryDir dir;
    const QByteArray longName = QByteArray(251, 'n') + ".txt";
    writeFile(dir.filePath(QString::fromLatin1(longName)), "already here\n");
    SeriesRun run({"-w", "3", "--names"}, dir.path());
    QVERIFY(run.started());
    QVERIFY(run.send({announced(longName, text(3))}));
    const Finished f = run.end();
    QVERIFY2(f.exitCode == 0, f.err.constData());
    const QString variant = QString(249, 'n') + "-2.txt";
    QCOMPARE(readAll(dir.filePath(variant)), text(3));
    QCOMPARE(readAll(dir.filePath(QString::fromLatin1(longName))), QByteArray("already here\n"));
    QVERIFY2(f.err.contains(longName + " exists already"), f.err.constData());
    QCOMPARE(run.parts(), QStringList());
}

void TestSeries::filesNamedByTheirFormat()
{
    SeriesRun run({"-w", "3"});
    QVERIFY(run.started());
    const QByteArray iff = iffPicture(300), txt = text(20), bin = everyByte(70000),
                     lha = lhaFixture(), zip = zipOf(everyByte(5000));
    QVERIFY(!lha.isEmpty() && !zip.isEmpty());
    QVERIFY(run.send({iff, txt, bin, lha, zip}));
    const Finished f = run.end();
    QCOMPARE(f.exitCode, 0);
    QCOMPARE(run.entries(), QStringList({"received-001.iff", "received-002.txt", "received-003.bin",
                                         "received-004.lha", "received-005.zip"}));
    QVERIFY(readAll(run.path("received-001.iff")) == iff);
    QVERIFY(readAll(run.path("received-002.txt")) == txt);
    QVERIFY(readAll(run.path("received-003.bin")) == bin);
    QVERIFY(readAll(run.path("received-004.lha")) == lha);
    QVERIFY(readAll(run.path("received-005.zip")) == zip);
    // A line for each file, with its size and hash, and the tally.
    QVERIFY2(f.err.contains("received-003.bin: 70,000 bytes"), f.err.constData());
    QVERIFY(f.err.contains(QCryptographicHash::hash(bin, QCryptographicHash::Sha256).toHex()));
    QVERIFY2(f.err.contains("5 files, "), f.err.constData());
    QVERIFY2(f.err.contains(": 3 intact, 0 incomplete, 0 damaged, 2 not checkable"),
             f.err.constData());
}

void TestSeries::filesNamedAsAnnounced()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("taken.txt"), "already here\n");
    SeriesRun run({"-w", "3", "--names"}, dir.path());
    QVERIFY(run.started());
    const QByteArray inside = "first line\nQUAYLINE-NAME split.txt\nlast line\n";
    QVERIFY(run.send({
        announced("ReadMe.txt", text(3)),
        announced("W\xe4rme.iff", iffPicture(64), "\r\n"),
        announced("Work:Docs/../Notes", text(2)),
        announced("Docs/..", text(1)),
        // A name line alone is an empty file when another name line follows it.
        announced("Empty", QByteArray()),
        announced("taken.txt", text(4)),
        inside,
        announced("bad\x01name", "x"),
    }));
    const Finished f = run.end();
    QCOMPARE(f.exitCode, 0);
    QCOMPARE(readAll(dir.filePath("ReadMe.txt")), text(3));
    QCOMPARE(readAll(dir.filePath(QString::fromUtf8("Wärme.iff"))), iffPicture(64));
    QCOMPARE(readAll(dir.filePath("Notes")), text(2));
    // A name that is a folder falls back to the number, with a note.
    QCOMPARE(readAll(dir.filePath("received-004.txt")), text(1));
    QVERIFY2(f.err.contains("the announced name \"Docs/..\" is not kept: it names a folder"),
             f.err.constData());
    // An existing file is never replaced: the next free variant, and the summary says so.
    QCOMPARE(readAll(dir.filePath("taken.txt")), QByteArray("already here\n"));
    QCOMPARE(readAll(dir.filePath("taken-2.txt")), text(4));
    QVERIFY(f.err.contains("taken-2.txt: ") && f.err.contains("taken.txt exists already"));
    QVERIFY(QFileInfo::exists(dir.filePath("Empty")));
    QCOMPARE(QFileInfo(dir.filePath("Empty")).size(), 0);
    // The word inside a file does not split or name it.
    QCOMPARE(readAll(dir.filePath("received-007.txt")), inside);
    QCOMPARE(readAll(dir.filePath("received-008.txt")), QByteArray("x"));
    // Shown with its control character written out, never sent to the terminal as it is.
    QVERIFY(f.err.contains("\"bad\\x01name\" is not kept: it holds control characters"));
    QVERIFY(!f.err.contains('\x01'));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 9);
}

void TestSeries::aShortPauseJoinsTwoFiles()
{
    SeriesRun run({"-w", "3", "--names"});
    QVERIFY(run.started());
    const QByteArray a = announced("a.txt", text(5)), b = announced("b.txt", text(6));
    QVERIFY(run.send({a}, TimeoutS * 1000 / 3));
    QVERIFY(run.send({b}));
    const Finished f = run.end();
    QCOMPARE(f.exitCode, 0);
    QCOMPARE(run.entries(), QStringList({"a.txt"}));
    // The second announcement is just bytes of the first file.
    QCOMPARE(readAll(run.path("a.txt")), text(5) + b);
}

void TestSeries::theAmigaScriptSendsASeries_data()
{
    QTest::addColumn<int>("line"); // of the List command in the script printed
    QTest::newRow("AmigaDOS 2.0 and later, with sizes") << 3;
    QTest::newRow("AmigaDOS 1.3") << 6;
}

// What the printed List line makes the Amiga send, played here: LFORMAT filled in for each
// file of the folder as List does, then each line of the script run as Execute would.
void TestSeries::theAmigaScriptSendsASeries()
{
    QFETCH(int, line);
    const QStringList script =
        recv::amigaScript(QStringLiteral("DF0:Docs/#?"), TimeoutS, true, 19200)
            .split(QLatin1Char('\n'));
    QVERIFY2(script.size() > line, qPrintable(script.join('\n')));
    QVERIFY(script[line + 1] == QLatin1String("Execute RAM:quayline-send"));
    const QStringList args = amigaArguments(script[line]);
    QCOMPARE(args.first(), QStringLiteral("List"));
    const int at = args.indexOf(
        QRegularExpression("LFORMAT=.*", QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption));
    QVERIFY(at > 0);
    const QString format = args[at].mid(8);
    // With the sizes announced, no pause is needed between files.
    QCOMPARE(format.contains("Wait"), line != 3);
    const QList<QPair<QString, QByteArray>> folder = {
        {"ReadMe", text(4)}, {QString::fromUtf8("Wärme.iff"), iffPicture(100)}, {"Empty", {}}};
    QStringList commands;
    for (const auto& file : folder) {
        QString filled = format;
        // 1.3's %s: the path and the name in turn. 2.0's %p and %n.
        int s = 0;
        for (int i = filled.indexOf("%s"); i >= 0; i = filled.indexOf("%s", i)) {
            const QString with = s++ % 2 == 0 ? QStringLiteral("DF0:Docs/") : file.first;
            filled.replace(i, 2, with);
            i += with.size();
        }
        // List's %l: the file's length in bytes.
        filled.replace("%p", "DF0:Docs/")
            .replace("%n", file.first)
            .replace("%l", QString::number(file.second.size()));
        commands += filled.split(QLatin1Char('\n'));
    }
    SeriesRun run({"-w", "4", "--names"});
    QVERIFY(run.started());
    for (const QString& command : commands) {
        const QStringList a = amigaArguments(command);
        if (a.value(0) == QLatin1String("Echo")) {
            QCOMPARE(a.value(1), QStringLiteral(">SER:"));
            QVERIFY(run.pty.send(a.value(2).toLatin1() + "\n"));
        } else if (a.value(0) == QLatin1String("Copy")) {
            QCOMPARE(a.mid(2), QStringList({"TO", "SER:"}));
            const QString name = a.value(1).mid(QStringLiteral("DF0:Docs/").size());
            for (const auto& file : folder)
                if (file.first == name && !file.second.isEmpty())
                    QVERIFY(run.pty.send(file.second));
        } else {
            QCOMPARE(a.value(0), QStringLiteral("Wait"));
            QCOMPARE(a.value(2), QStringLiteral("SECS"));
            // Longer than the timeout, or the next file would join this one.
            QVERIFY(a.value(1).toInt() > TimeoutS);
            QTest::qWait(a.value(1).toInt() * 1000);
        }
    }
    const Finished f = run.end();
    QCOMPARE(f.exitCode, 0);
    QCOMPARE(readAll(run.path("ReadMe")), text(4));
    QCOMPARE(readAll(run.path(QString::fromUtf8("Wärme.iff"))), iffPicture(100));
    QVERIFY(QFileInfo::exists(run.path("Empty")));
    QCOMPARE(run.entries().size(), 3);
}

void TestSeries::interrupts_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("before"); // whole files sent first
    QTest::addColumn<bool>("midFile");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT between files") << SIGINT << 2 << false << 0;
    QTest::newRow("SIGTERM between files") << SIGTERM << 1 << false << 0;
    QTest::newRow("SIGINT before any file") << SIGINT << 0 << false << 1;
    QTest::newRow("SIGINT in the middle of a file") << SIGINT << 1 << true << 128 + SIGINT;
    QTest::newRow("SIGHUP in the middle of a file") << SIGHUP << 2 << true << 128 + SIGHUP;
}

void TestSeries::interrupts()
{
    QFETCH(int, signal);
    QFETCH(int, before);
    QFETCH(bool, midFile);
    QFETCH(int, exitCode);
    SeriesRun run;
    QVERIFY(run.started());
    QList<QByteArray> files;
    for (int i = 0; i < before; ++i)
        files << text(10 + i);
    QVERIFY(run.send(files));
    QByteArray half;
    if (midFile) {
        half = everyByte(3000);
        QVERIFY(run.pty.send(half));
        QTest::qWait(300); // less than the timeout: the file is still coming
    }
    const Finished f = run.end(signal);
    QCOMPARE(f.exitCode, exitCode);
    QStringList expected;
    for (int i = 0; i < before; ++i) {
        const QString name = QStringLiteral("received-%1.txt").arg(i + 1, 3, 10, QChar('0'));
        QCOMPARE(readAll(run.path(name)), text(10 + i));
        expected << name;
    }
    if (midFile) {
        // The file coming in is kept as it is, under its number.
        const QString part = QStringLiteral("received-%1.part").arg(before + 1, 3, 10, QChar('0'));
        QCOMPARE(readAll(run.path(part)), half);
        expected << part;
        QVERIFY2(f.err.contains("3,000 bytes kept in"), f.err.constData());
    }
    // Nothing else is left behind: no empty .part for a file that never came.
    expected.sort();
    QCOMPARE(run.entries(), expected);
    if (before > 0)
        QVERIFY2(f.err.contains(QStringLiteral("%1 file").arg(before).toLatin1()),
                 f.err.constData());
}

void TestSeries::exitStatusTellsTheOutcome()
{
    {
        // Nothing came within the wait: 1, and nothing left.
        SeriesRun run({"-w", "1"});
        QVERIFY(run.started());
        const Finished f = run.end();
        QCOMPARE(f.exitCode, 1);
        QVERIFY(run.entries().isEmpty());
        QVERIFY2(f.err.contains("nothing arrived on"), f.err.constData());
    }
    {
        // One file cut short among whole ones: 4, every file kept, the tally says which.
        SeriesRun run({"-w", "3"});
        QVERIFY(run.started());
        QVERIFY(run.send({text(3), iffPicture(4000).left(1000), text(4)}));
        const Finished f = run.end();
        QCOMPARE(f.exitCode, 4);
        QCOMPARE(run.entries().size(), 3);
        QVERIFY(QFileInfo::exists(run.path("received-002.iff")));
        QVERIFY2(f.err.contains(": 0 intact, 1 incomplete, 0 damaged, 2 not checkable"),
                 f.err.constData());
        QVERIFY(f.err.contains("warning: received-002.iff"));
    }
}

// The README's example names a folder that is not there yet: its last part is made, by the
// umask, and said once; a missing parent is a typing error, named, and nothing is made.
void TestSeries::aMissingFolderIsMade()
{
    QTemporaryDir top;
    const QString rescued = top.filePath("rescued");
    {
        SeriesRun run({"-w", "3"}, rescued,
                      [](QProcess& p) { p.setChildProcessModifier([] { ::umask(027); }); });
        QVERIFY(run.started());
        QVERIFY(run.send({text(2)}));
        const Finished f = run.end();
        QCOMPARE(f.exitCode, 0);
        QCOMPARE(run.entries(), QStringList{"received-001.txt"});
        QCOMPARE(f.err.count("made the folder " + rescued.toUtf8()), 1);
        struct stat st {
        };
        QVERIFY(::stat(QFile::encodeName(rescued).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0750));
    }
    Pty pty;
    const QString deeper = top.filePath("missing/rescued");
    const Finished f = run(QStringLiteral(QUAYLINE_RECV), {pty.slavePath(), "-d", deeper});
    QCOMPARE(f.exitCode, 3);
    QVERIFY2(f.err.contains("the folder " + top.filePath("missing").toUtf8() + " does not exist"),
             f.err.constData());
    QVERIFY(!QFileInfo::exists(top.filePath("missing")));
}

void TestSeries::diskFillsDuringTheThirdFile()
{
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("small"), 64);
    if (!disk.mounted())
        QSKIP("mounting a small disk needs root");
    {
        SeriesRun run({"-w", "3"}, dir.filePath("small"));
        QVERIFY(run.started());
        const QByteArray big = everyByte(200000);
        QVERIFY(run.send({text(50), text(60)}));
        run.pty.send(big); // refused part of the way, as the disk fills
        const Finished f = run.end();
        QCOMPARE(f.exitCode, 3);
        QCOMPARE(readAll(run.path("received-001.txt")), text(50));
        QCOMPARE(readAll(run.path("received-002.txt")), text(60));
        // What fitted is kept in the third file's .part, and the message says how much.
        const QByteArray part = readAll(run.path("received-003.part"));
        QVERIFY(!part.isEmpty() && big.startsWith(part));
        QVERIFY2(f.err.contains("No space left on device"), f.err.constData());
        QVERIFY(f.err.contains(QStringLiteral("after %1 bytes")
                                   .arg(QLocale(QLocale::English).toString(part.size()))
                                   .toLatin1()));
        QVERIFY(f.err.contains("2 files, "));
    }
}

// The Amiga announces the name, then takes a while (loading Copy, reading the floppy) before
// the first byte of the file: the name is still the file's.
void TestSeries::aNameLineWaitsForItsFile()
{
    SeriesRun run({"-w", "4", "--names"});
    QVERIFY(run.started());
    const QByteArray picture = iffPicture(500);
    QVERIFY(run.send({"QUAYLINE-NAME boat.iff\n"}, 2 * TimeoutS * 1000));
    QVERIFY(run.send({picture, "QUAYLINE-NAME empty\n"}));
    const Finished f = run.end();
    QCOMPARE(f.exitCode, 0);
    QCOMPARE(run.entries(), QStringList({"boat.iff", "empty"}));
    QCOMPARE(readAll(run.path("boat.iff")), picture);
    // A name line with nothing after it before the series ends: an empty file.
    QCOMPARE(QFileInfo(run.path("empty")).size(), 0);
}

// What the sender writes, in turn: bytes, or a pause (a row of its own, in ms).
struct Step {
    QByteArray bytes;
    int pauseMs = 0;
};
using Steps = QList<Step>;
using Files = QMap<QString, QByteArray>;
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Files)

QByteArray sized(const QByteArray& name, const QByteArray& bytes, qint64 size = -1)
{
    return "QUAYLINE-FILE " + QByteArray::number(size < 0 ? bytes.size() : size) + " " + name +
           "\n" + bytes;
}

// A row of a series of files announced with their sizes: what the sender writes, and what it
// leaves: exactly these files in the folder, the exit status, and words the summary says.
struct SizedRow {
    Steps steps;
    Files files;
    int exitCode = 0;
    QByteArrayList said;

    static void addColumns()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<Files>("files");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArrayList>("said");
    }
    static SizedRow fetch()
    {
        QFETCH(Steps, steps);
        QFETCH(Files, files);
        QFETCH(int, exitCode);
        QFETCH(QByteArrayList, said);
        return {steps, files, exitCode, said};
    }
    // The steps in turn: false when the line took no bytes.
    bool send(SeriesRun& run) const
    {
        for (const Step& step : steps) {
            if (!step.bytes.isEmpty() && !run.pty.send(step.bytes))
                return false;
            if (step.pauseMs)
                QTest::qWait(step.pauseMs);
        }
        return true;
    }
    bool allNamed(const SeriesRun& run) const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (!QFileInfo::exists(run.path(it.key())))
                return false;
        return true;
    }
    // Called last in a test: it returns at the first failure.
    void verify(const SeriesRun& run, const Finished& f) const
    {
        QCOMPARE(f.exitCode, exitCode);
        QCOMPARE(run.entries(), QStringList(files.keys()));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(readAll(run.path(it.key())) == it.value(), qPrintable(it.key()));
        for (const QByteArray& words : said)
            QVERIFY2(f.err.contains(words), f.err.constData());
    }
};

void TestSeries::filesAnnouncedWithTheirSize_data()
{
    SizedRow::addColumns();
    const QByteArray a = text(30), b = everyByte(5000), c = iffPicture(800);
    const int t = TimeoutS * 1000;
    QTest::newRow("back to back, no pause")
        << Steps{{sized("a.txt", a) + sized("b.bin", b) + sized("c.iff", c)}}
        << Files{{"a.txt", a}, {"b.bin", b}, {"c.iff", c}} << 0
        << QByteArrayList{"a.txt: 1,160 bytes", "complete, 1,160 bytes as announced; text",
                          "complete, 5,000 bytes as announced; unknown format",
                          ": 3 intact, 0 incomplete, 0 damaged, 0 not checkable"};
    // Archives one after the other, each checked by the members decoded as it came.
    const QByteArray lha = lhaFixture();
    QByteArray badLha = lha;
    badLha[badLha.size() - 12] = char(badLha[badLha.size() - 12] ^ 0x10);
    QTest::newRow("archives back to back, the second damaged")
        << Steps{{sized("good.lha", lha) + sized("bad.lha", badLha) + sized("a.txt", a)}}
        << Files{{"good.lha", lha}, {"bad.lha", badLha}, {"a.txt", a}} << 4
        << QByteArrayList{"good.lha: ", "LhA archive, 2 members, every CRC matches",
                          "bad.lha: ", "LhA archive, damaged: the CRC of member 2",
                          ": 2 intact, 0 incomplete, 1 damaged, 0 not checkable"};
    QTest::newRow("a pause of 2.5 T inside")
        << Steps{{sized("b.bin", b).left(3000)}, {{}, t * 5 / 2}, {sized("b.bin", b).mid(3000)}}
        << Files{{"b.bin", b}} << 0 << QByteArrayList{"complete, 5,000 bytes as announced"};
    QTest::newRow("1,500 bytes short, the rest never comes")
        << Steps{{sized("b.bin", b.left(3500), 5000)}} << Files{{"b.bin", b.left(3500)}} << 4
        << QByteArrayList{"b.bin: ", "incomplete: 1,500 bytes short of the 5,000 announced",
                          "then 3 s quiet (the --stall wait)", "give a longer --stall"};
    QTest::newRow("cut short, then a pause and the next announcement")
        << Steps{{sized("b.bin", b.left(3500), 5000)}, {{}, t * 2}, {sized("a.txt", a)}}
        << Files{{"b.bin", b.left(3500)}, {"a.txt", a}} << 4
        << QByteArrayList{"incomplete: 1,500 bytes short of the 5,000 announced",
                          "complete, 1,160 bytes as announced"};
    QTest::newRow("an empty file, then another at once")
        << Steps{{sized("empty", {}) + sized("a.txt", a)}} << Files{{"empty", {}}, {"a.txt", a}}
        << 0 << QByteArrayList{"complete, 0 bytes as announced"};
    // With no announcement after them, the bytes past its size are its own.
    QTest::newRow("more bytes than announced")
        << Steps{{sized("a.txt", a) + "and then some\n"}} << Files{{"a.txt", a + "and then some\n"}}
        << 4 << QByteArrayList{"damaged: 14 bytes more than the 1,160 announced"};
    QTest::newRow("a size that cannot be read")
        << Steps{{"QUAYLINE-FILE 12x3 d.txt\n" + a}}
        << Files{{"received-001.txt", "QUAYLINE-FILE 12x3 d.txt\n" + a}} << 0 << QByteArrayList{};
}

// Files announced with QUAYLINE-FILE <size> <name>: each ends at its last byte, whatever the
// pauses, and is complete when that many bytes came.
void TestSeries::filesAnnouncedWithTheirSize()
{
    const SizedRow row = SizedRow::fetch();
    SeriesRun run({"-w", "4", "--names", "--stall", "3"});
    QVERIFY(run.started());
    QVERIFY(row.send(run));
    const Finished f = run.end();
    row.verify(run, f);
}

// A folder that holds thousands of numbered files: the series begins at once, and each file
// takes the first number no name there has, whatever its extension or variant.
void TestSeries::aFolderOfManyNumberedFiles()
{
    QTemporaryDir dir;
    for (int n = 1; n <= 8000; ++n) {
        if (n == 7)
            continue;
        const QString ext = n % 3 == 0 ? QString() : n % 3 == 1 ? ".zip" : "-2.txt";
        writeFile(dir.filePath(names::numbered(n, ext)), QByteArray());
    }
    // Not 7's: other digits, or more of the name after them.
    for (const char* decoy : {"received-07.txt", "received-0007", "received-007x.txt"})
        writeFile(dir.filePath(decoy), QByteArray());
    SeriesRun run({"-w", "3"}, dir.path());
    QVERIFY(run.started());
    QVERIFY(run.send({text(2), text(3)}));
    const Finished f = run.end();
    QCOMPARE(f.exitCode, 0);
    QCOMPARE(readAll(dir.filePath("received-007.txt")), text(2));
    QCOMPARE(readAll(dir.filePath("received-8001.txt")), text(3));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 7999 + 3 + 2);
}

// Small files announced with their sizes, sent flat out: the line runs far ahead of the checks,
// and the backlog holds no descriptor a file. Under a limit of 64 open files every one of them
// arrives whole, under its name.
void TestSeries::aLongBacklogUnderFewDescriptors()
{
    SeriesRun run({"-w", "3", "--names", "-q"}, {}, [](QProcess& p) {
        p.setChildProcessModifier([] {
            const rlimit limit{64, 64};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    });
    QVERIFY(run.started());
    Files files;
    QByteArray all;
    for (int i = 0; i < 400; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".txt";
        files[QString::fromLatin1(name)] = text(i % 7 + 1) + QByteArray::number(i);
        all += sized(name, files[QString::fromLatin1(name)]);
    }
    QVERIFY(run.pty.sendAtOnce(all));
    const Finished f = run.end(0);
    QVERIFY2(f.exitCode == 0, f.err.constData());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(readAll(run.path(it.key())) == it.value(), qPrintable(it.key()));
    QCOMPARE(run.entries().size(), files.size());
}

void TestSeries::keepsStepWithTheLine_data()
{
    SizedRow::addColumns();
    // Three files back to back, as the 2.0 recipe sends them, the first damaged on the way.
    const QByteArray one = text(30).left(780), b = everyByte(5000), c = iffPicture(800);
    const QByteArray rest = sized("b.bin", b) + sized("c.iff", c);
    const Files later{{"b.bin", b}, {"c.iff", c}};
    const QByteArrayList laterSaid{"b.bin: 5,000 bytes", "complete, 5,000 bytes as announced",
                                   "c.iff: ", "IFF ILBM picture"};
    for (const auto& [where, at] : {std::pair{"start", 0}, {"middle", 390}, {"end", 779}}) {
        QByteArray lost = one;
        lost.remove(at, 1);
        Files files = later;
        files["one.txt"] = lost;
        QTest::newRow(qPrintable(QStringLiteral("a byte lost at the %1").arg(where)))
            << Steps{{sized("one.txt", lost, 780) + rest}} << files << 4
            << laterSaid + QByteArrayList{"one.txt: 779 bytes",
                                          "incomplete: 1 byte short of the 780 announced",
                                          "1 byte of it was lost on the line",
                                          ": 2 intact, 1 incomplete, 0 damaged, 0 not checkable"};
        QByteArray added = one;
        added.insert(at == 779 ? 780 : at, '\xff');
        files["one.txt"] = added;
        QTest::newRow(qPrintable(QStringLiteral("a byte added at the %1").arg(where)))
            << Steps{{sized("one.txt", added, 780) + rest}} << files << 4
            << laterSaid + QByteArrayList{"one.txt: 781 bytes",
                                          "damaged: 1 byte more than the 780 announced",
                                          "1 byte more came for it than announced",
                                          ": 2 intact, 0 incomplete, 1 damaged, 0 not checkable"};
    }
    // Two files damaged one after the other: each keeps its own bytes.
    QByteArray lost = one;
    lost.remove(390, 1);
    QTest::newRow("a byte lost in the first, one added at the end of the second")
        << Steps{{sized("one.txt", lost, 780) + sized("b.bin", b + "\xff", 5000) +
                  sized("c.iff", c)}}
        << Files{{"one.txt", lost}, {"b.bin", b + "\xff"}, {"c.iff", c}} << 4
        << QByteArrayList{"1 byte short of the 780 announced",
                          "1 byte more than the 5,000 announced",
                          ": 1 intact, 1 incomplete, 1 damaged, 0 not checkable"};
    // The next announcement and 975 of its file's bytes fell inside the first one.
    const QByteArray big = everyByte(5000), bigRest = sized("b.txt", text(130)) + sized("c.iff", c);
    QTest::newRow("1,000 of 5,000 bytes lost")
        << Steps{{sized("a.bin", big.left(4000), 5000) + bigRest}}
        << Files{{"a.bin", big.left(4000)}, {"b.txt", text(130)}, {"c.iff", c}} << 4
        << QByteArrayList{"a.bin: 4,000 bytes", "1,000 bytes short of the 5,000 announced",
                          "complete, 5,090 bytes as announced; text",
                          ": 2 intact, 1 incomplete, 0 damaged, 0 not checkable"};
    for (const QByteArray& noise :
         {QByteArray(1, '\0'), QByteArray("\xff\xff"), QByteArray("\0\xff\0", 3)}) {
        Files files = later;
        files["one.txt"] = one;
        const QByteArray count =
            noise.size() == 1 ? QByteArray("1 byte") : QByteArray::number(noise.size()) + " bytes";
        QTest::newRow(count + " of noise before the first announcement")
            << Steps{{noise + sized("one.txt", one) + rest}} << files << 0
            << laterSaid +
                   QByteArrayList{count + " of line noise before its announcement set aside",
                                  ": 3 intact, 0 incomplete, 0 damaged, 0 not checkable"};
    }
    // A file cut short, then after pauses longer than the timeout (shorter than the stall) a
    // small file, each way one may be announced: none vanishes.
    const QByteArray small = text(2);
    const QList<std::tuple<const char*, QByteArray, QString, QByteArray>> smalls{
        {"a small announced file", sized("s.txt", small), "s.txt", small},
        {"a small file after a name line", announced("s.txt", small), "s.txt", small},
        {"an empty announced file", sized("e", {}), "e", {}}};
    for (const auto& [title, sent, name, kept] : smalls)
        QTest::newRow(title)
            << Steps{{sized("a.bin", b.left(3500), 5000), 1500}, {sent, 1500}, {sized("c.iff", c)}}
            << Files{{"a.bin", b.left(3500)}, {name, kept}, {"c.iff", c}} << 4
            << QByteArrayList{"1,500 bytes short of the 5,000 announced", "3 files, "};
}

// A real line loses, adds and breaks bytes: the files after a damaged one are still each
// exact and named, the damaged one keeps exactly the bytes that came for it, and each is
// judged as it arrived.
void TestSeries::keepsStepWithTheLine()
{
    const SizedRow row = SizedRow::fetch();
    SeriesRun run({"-w", "10", "--names", "--stall", "3"});
    QVERIFY(run.started());
    QVERIFY(row.send(run));
    // Ended once every file is named, as a user would end it.
    const bool named = SeriesRun::waitFor([&] { return row.allNamed(run); });
    const Finished f = run.end(SIGINT);
    QVERIFY2(named, f.err.constData());
    row.verify(run, f);
}

// Standard error on a terminal: each file's line on a line of its own, never after the next
// file's progress; the stall's wait counted as such; a file cut short by Ctrl-C counted without
// its announcement.
// A byte lost in the first of two files sent back to back, and a signal before the line is
// quiet: the first is cut where the second's announcement is, and the second, whole by its
// size, is named; neither is left inside the other's .part.
void TestSeries::aSignalWhileTheNextAnnouncementIsSought()
{
    SeriesRun run({"-w", "5", "--names"});
    QVERIFY(run.started());
    QByteArray lost = everyByte(3000);
    lost.remove(1000, 1);
    const QByteArray second = text(60);
    QVERIFY(run.pty.send(sized("f0.bin", lost, 3000) + sized("f1.txt", second)));
    QTest::qWait(300); // less than the timeout
    const Finished f = run.end(SIGINT);
    QCOMPARE(f.exitCode, 128 + SIGINT);
    QCOMPARE(run.entries(), QStringList({"f0.bin", "f1.txt"}));
    QCOMPARE(readAll(run.path("f0.bin")), lost);
    QCOMPARE(readAll(run.path("f1.txt")), second);
    QVERIFY2(f.err.contains("1 byte short of the 3,000 announced"), f.err.constData());
}

namespace
{

// A port's counts as a driver that marks a break or a damaged byte in place gives them: the
// mark at byte at of what was sent, there once the reader has read past it. With countedAfter,
// the driver has counted it already, the reader not yet there, in every reading after the
// first that found that many bytes taken.
class MarkedLine : public LineCounterSource
{
public:
    MarkedLine(SerialPort& port, qint64 at, bool isBreak, qint64 countedAfter = -1)
        : port_(port), at_(at), break_(isBreak), countedAfter_(countedAfter)
    {
    }
    std::optional<LineCounts> counts() override
    {
        LineCounts c;
        c.received = port_.taken() + port_.inBufferCount();
        const bool read = c.received > at_;
        const bool counted = read || counted_;
        if (countedAfter_ >= 0 && port_.taken() >= countedAfter_)
            counted_ = true;
        if (!counted)
            return c;
        if (break_) {
            // Its byte (a NUL) came off the line, and the reader dropped it.
            c.breaks = 1;
            ++c.received;
            if (read) {
                c.dropped = 1;
                c.breakAt = {at_};
            }
        } else {
            c.framing = 1;
            if (read)
                c.errorAt = {at_};
        }
        return c;
    }
    bool countedAhead() const { return counted_; }

private:
    SerialPort& port_;
    const qint64 at_;
    const bool break_;
    const qint64 countedAfter_;
    bool counted_ = false;
};

// Standard error into a file while it lives, for a series run in this process.
class CapturedError
{
public:
    CapturedError() : saved_(::dup(STDERR_FILENO))
    {
        if (file_.open())
            ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~CapturedError() { restore(); }
    QByteArray text()
    {
        recv::Console::instance().flush();
        restore();
        return readAll(file_.fileName());
    }

private:
    void restore()
    {
        if (saved_ >= 0)
            ::dup2(saved_, STDERR_FILENO);
        if (saved_ >= 0)
            ::close(std::exchange(saved_, -1));
    }
    QTemporaryFile file_;
    int saved_;
};

} // namespace

void TestSeries::marksGoWithTheirFile_data()
{
    QTest::addColumn<qint64>("at"); // in the bytes sent
    QTest::addColumn<bool>("isBreak");
    QTest::addColumn<QByteArray>("first"); // the line errors each file's line says, "" for none
    QTest::addColumn<QByteArray>("second");
    // -1: the files in one write. Else the second sent once the first has ended, the driver
    // counting the mark from the turn after the reading that found this many bytes taken.
    QTest::addColumn<qint64>("countedAfter");
    const QByteArray a = everyByte(1000), b = text(10);
    const qint64 first = sized("a.bin", a).size();
    const qint64 head = sized("b.txt", b).size() - b.size();
    QTest::newRow("a break in the second file's first bytes")
        << first + head + 10 << true << QByteArray() << QByteArray("a break at about byte 10")
        << qint64(-1);
    QTest::newRow("a framing error in the second file's first bytes")
        << first + head + 3 << false << QByteArray()
        << QByteArray("1 framing error at about byte 3") << qint64(-1);
    QTest::newRow("a break in the second file's announcement")
        << first + 5 << true << QByteArray() << QByteArray("a break at about byte 0") << qint64(-1);
    QTest::newRow("a break in the first file")
        << first - a.size() + 500 << true << QByteArray("a break at about byte 500") << QByteArray()
        << qint64(-1);
    // Counted by the driver between the first file's end and the second's start: the second's.
    QTest::newRow("a break counted between the files")
        << first << true << QByteArray() << QByteArray("a break at about byte 0") << first;
    QTest::newRow("a framing error in the second file counted between the files")
        << first + head + 3 << false << QByteArray()
        << QByteArray("1 framing error at about byte 3") << first;
}

// Two files announced with their sizes, back to back on a port that marks breaks and errors in
// place: the first file's end reached, the second's first bytes, which may hold a mark, are read
// already; or the mark counted in the turn between the two. Each mark is said in the line of
// the file whose bytes it is in, and only that file is not counted intact.
void TestSeries::marksGoWithTheirFile()
{
    QFETCH(qint64, at);
    QFETCH(bool, isBreak);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(qint64, countedAfter);
    const QByteArray a = everyByte(1000), b = text(10);
    Pty pty;
    QVERIFY(pty.ok());
    SerialPort serial;
    serial.setCommPort(pty.slavePath());
    QVERIFY(serial.setSettings(QStringLiteral("115200,N,8,1")));
    QCOMPARE(serial.setPortOpen(true), SerialPort::NoError);
    MarkedLine line(serial, at, isBreak, countedAfter);
    QTemporaryDir dir;
    recv::Options options;
    options.into = dir.path();
    options.names = true;
    options.timeout = TimeoutS;
    options.wait = 2;
    SteadyClock clock;
    CapturedError err;
    std::optional<int> code;
    {
        recv::Series series(serial, clock, options, false);
        series.setLineCounters(&line);
        connect(&series, &recv::Series::ended, this, [&](int c) { code = c; });
        series.start();
        if (countedAfter < 0) {
            // In one write: the reader has the second file's first bytes by the first one's end.
            QVERIFY(pty.sendAtOnce(sized("a.bin", a) + sized("b.txt", b)));
        } else {
            QVERIFY(pty.sendAtOnce(sized("a.bin", a)));
            QVERIFY(QTest::qWaitFor([&] { return line.countedAhead(); }, 10000));
            QVERIFY(pty.sendAtOnce(sized("b.txt", b)));
        }
        QVERIFY(QTest::qWaitFor([&] { return code.has_value(); }, 20000));
    }
    const QByteArray said = '\n' + err.text();
    QCOMPARE(readAll(QDir(dir.path()).filePath("a.bin")), a);
    QCOMPARE(readAll(QDir(dir.path()).filePath("b.txt")), b);
    QCOMPARE(*code, 4);
    QVERIFY2(said.contains(": 1 intact, 0 incomplete, 1 damaged"), said.constData());
    // Bytes the port counted and the files got tally: none read by another program.
    QVERIFY2(!said.contains("another program"), said.constData());
    for (const auto& [name, errors] :
         {std::pair{QByteArray("a.bin: "), first}, std::pair{QByteArray("b.txt: "), second}}) {
        const qsizetype from = said.indexOf("\n" + name);
        QVERIFY2(from >= 0, said.constData());
        const QByteArray shown = said.mid(from + 1, said.indexOf('\n', from + 1) - from - 1);
        if (errors.isEmpty())
            QVERIFY2(!shown.contains("line errors"), shown.constData());
        else
            QVERIFY2(shown.contains("; line errors: " + errors), shown.constData());
    }
}

void TestSeries::onATerminal()
{
    Pty terminal;
    QVERIFY(terminal.ok());
    const QByteArray tty = QFile::encodeName(terminal.slavePath());
    SeriesRun run({"-w", "10", "--names", "--stall", "4"}, {}, [tty](QProcess& p) {
        p.setChildProcessModifier([tty] {
            const int fd = ::open(tty.constData(), O_WRONLY | O_NOCTTY);
            ::dup2(fd, STDERR_FILENO);
        });
    });
    QVERIFY(run.started());
    // a.txt alone a while (under the timeout: the next announcement ends it), so the progress
    // line shows it; then b.bin.
    QVERIFY(run.pty.send(sized("a.txt", text(3))));
    QTest::qWait(600);
    QVERIFY(run.pty.send(sized("b.bin", everyByte(3000))));
    QVERIFY(SeriesRun::waitFor([&] { return QFileInfo::exists(run.path("b.bin")); }));
    QVERIFY(run.pty.send(sized("c.bin", everyByte(1200), 2000)));
    QTest::qWait(2600); // longer than the timeout, shorter than the stall
    const Finished f = run.end(SIGINT);
    QCOMPARE(f.exitCode, 128 + SIGINT);
    QCOMPARE(QFileInfo(run.path("received-003.part")).size(), 1200);
    QByteArray shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(terminal.master(), buf, sizeof buf)) > 0;)
        shown.append(buf, n);
    for (const QByteArray name : {"a.txt: ", "b.bin: "}) {
        const qsizetype at = shown.indexOf(name);
        QVERIFY2(at > 0 && (shown[at - 1] == '\r' || shown[at - 1] == '\n'), shown);
    }
    // The file's own bytes, as the line for a.txt says them.
    QVERIFY2(shown.contains("\r114 bytes"), shown);
    QVERIFY2(shown.contains("\r1,200 bytes, quiet 2/4 s, the rest awaited (--stall)"), shown);
    QVERIFY2(shown.contains("1,200 bytes kept in"), shown);
}

namespace
{

// A file or folder on the Amiga's volume, as List sees it.
struct Entry {
    QString path; // below Work:, a folder's ending in '/'
    QByteArray bytes;
    QString date, time, bits, comment;
    QDateTime when() const
    {
        return QDateTime(QDate::fromString(date, "dd-MMM-yy"), // Qt: 93 is 1993
                         QTime::fromString(time, "HH:mm:ss"));
    }
};

} // namespace

// The tree script printed for Work:, played as List and Execute would: ALL DIRS fills in the
// first LFORMAT for each folder, depth first, ALL FILES the second for each file; each line of
// the result run in turn. The tree arrives whole: three levels, an empty folder, each file's
// and folder's time, and with --uaem a sidecar for each that reads as FS-UAE's.
void TestSeries::aVolumeArrivesAsItsTree()
{
    const QList<Entry> volume = {
        {"Docs/", {}, "01-Feb-94", "10:00:00", "----rwed", "Letters and notes"},
        {"Docs/Letters/", {}, "02-Feb-94", "11:30:00", "----rwed", ""},
        {"Docs/Letters/Old/", {}, "03-Feb-94", "12:00:00", "----rwed", ""},
        {"Empty/", {}, "04-Mar-95", "08:15:00", "----rwed", "nothing yet"},
        {"S/", {}, "05-Apr-92", "09:00:00", "----rwed", ""},
        {"Docs/Letters/ReadMe", text(5), "12-Jan-93", "17:04:55", "----rwed", "Hello: world/1"},
        {"Docs/Letters/Old/Note", text(2), "11-Jan-93", "16:00:00", "----r-ed", ""},
        {"Docs/Letters/Dear.iff", iffPicture(200), "13-Jan-93", "18:00:00", "----rwed", ""},
        {"S/Startup-Sequence", "Echo hello\n", "05-Apr-92", "09:10:11", "-s--rwed", ""},
        {"Tool", everyByte(3000), "06-May-92", "10:20:30", "--p-rwed", "pure"},
        {"Docs/What?", text(1), "07-Jun-92", "11:00:00", "----rwed", ""},
    };
    // FS-UAE keeps such characters on the host as %xx.
    const auto host = [](QString path) { return path.replace("?", "%3f"); };
    const QStringList script =
        recv::amigaTreeScript(QStringLiteral("Work:"), TimeoutS, 19200).split(QLatin1Char('\n'));
    QStringList formats[2]; // the folders', the files'
    for (const QString& line : script) {
        const QStringList args = amigaArguments(line);
        if (args.value(0) != QLatin1String("List") || !args.contains("ALL"))
            continue;
        QCOMPARE(args.value(1), QStringLiteral("Work:"));
        QVERIFY(args.contains("DATES"));
        const int at = args.indexOf(
            QRegularExpression("LFORMAT=.*", QRegularExpression::DotMatchesEverythingOption));
        QVERIFY(at > 0);
        formats[args.contains("DIRS") ? 0 : 1] << args[at].mid(8);
    }
    QCOMPARE(formats[0].size(), 1);
    QCOMPARE(formats[1].size(), 1);
    QVERIFY(!formats[1][0].contains("Wait"));
    QStringList commands;
    for (int kind = 0; kind < 2; ++kind) {
        for (const Entry& e : volume) {
            if (e.path.endsWith('/') != (kind == 0))
                continue;
            QString path = e.path;
            if (path.endsWith('/'))
                path.chop(1);
            const qsizetype cut = path.lastIndexOf('/');
            QString filled = formats[kind][0];
            filled.replace("%p", "Work:" + path.left(cut + 1))
                .replace("%n", path.mid(cut + 1))
                .replace("%l", e.bytes.isEmpty() ? QStringLiteral("empty")
                                                 : QString::number(e.bytes.size()))
                .replace("%d", e.date)
                .replace("%t", e.time)
                .replace("%a", e.bits)
                .replace("%c", e.comment);
            commands += filled.split(QLatin1Char('\n'));
        }
    }
    SeriesRun run({"-w", "3", "--tree", "--uaem"});
    QVERIFY(run.started());
    for (const QString& command : commands) {
        const QStringList a = amigaArguments(command);
        if (a.value(0) == QLatin1String("Echo")) {
            QCOMPARE(a.value(1), QStringLiteral(">SER:"));
            QVERIFY(run.pty.send(a.value(2).toLatin1() + "\n"));
        } else {
            QCOMPARE(a.value(0), QStringLiteral("Copy"));
            for (const Entry& e : volume)
                if ("Work:" + e.path == a.value(1) && !e.bytes.isEmpty())
                    QVERIFY(run.pty.send(e.bytes));
        }
    }
    const Finished f = run.end();
    QVERIFY2(f.exitCode == 0, f.err.constData());
    for (const Entry& e : volume) {
        const QString where = run.path(host(e.path));
        QFileInfo info(where);
        QVERIFY2(info.exists(), qPrintable(e.path));
        QCOMPARE(info.isDir(), e.path.endsWith('/'));
        if (!info.isDir())
            QVERIFY2(readAll(where) == e.bytes, qPrintable(e.path));
        QCOMPARE(info.lastModified(), e.when());
        QString sidecarPath = where;
        if (sidecarPath.endsWith('/'))
            sidecarPath.chop(1);
        const std::optional<uaem::Sidecar> sidecar =
            uaem::parse(readAll(sidecarPath + QStringLiteral(".uaem")));
        QVERIFY2(sidecar, qPrintable(e.path));
        QCOMPARE(QString::fromLatin1(sidecar->bits), e.bits);
        QCOMPARE(sidecar->when, e.when());
        QCOMPARE(sidecar->comment, e.comment);
    }
    QCOMPARE(QDir(run.path("Empty")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    // Nothing else in the folder: no .part left, no file at the top but those sent there.
    QCOMPARE(run.entries(),
             QStringList({"Docs.uaem", "Empty.uaem", "S.uaem", "Tool", "Tool.uaem"}));
    QVERIFY2(f.err.contains("Docs/Letters/ReadMe: "), f.err.constData());
    QVERIFY2(f.err.contains("6 files, "), f.err.constData());
}

// Whatever the paths say, nothing is made outside the folder or through a link another user
// put there; a part that cannot be a name is said and replaced by the file's number, at any
// level; names that differ only by case are said.
void TestSeries::aTreeNeverLeavesItsFolder()
{
    QTemporaryDir dir, elsewhere;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther));
    const QByteArray link = QFile::encodeName(dir.filePath("Evil"));
    const QByteArray target = QFile::encodeName(elsewhere.path());
    QVERIFY(asAnotherUser([&] {
        if (::symlink(target.constData(), link.constData()) != 0)
            ::_exit(1);
    }));
    SeriesRun run({"-w", "3", "--tree"}, dir.path());
    QVERIFY(run.started());
    const QByteArray a = text(3);
    QVERIFY(run.pty.send(sized("Work:../escape.txt", a) + sized("Work:Evil/in.txt", a) +
                         sized("Work:Docs/.hidden/x.txt", a) + sized("Work:Docs/bad\x01", a) +
                         sized("/etc/passwd", a) + sized("Work:Docs/ReadMe", a) +
                         sized("Work:Docs/README", a) +
                         sized("12-Jan-93 17:04:55 ----rwed Work:Docs/Noted:a comment", a)));
    const Finished f = run.end();
    QVERIFY2(f.exitCode == 0, f.err.constData());
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!QFileInfo::exists(QDir(dir.path()).filePath("../escape.txt")));
    const QStringList expected = {"received-001/escape.txt",
                                  "Evil-2/in.txt",
                                  "Docs/received-003/x.txt",
                                  "Docs/received-004.txt",
                                  "received-005/etc/passwd",
                                  "Docs/ReadMe",
                                  "Docs/README"};
    for (const QString& path : expected)
        QVERIFY2(readAll(QDir(dir.path()).filePath(path)) == a, qPrintable(path));
    QVERIFY(QFileInfo(link).isSymLink());
    // Without --uaem the tree script's date is the file's time, and its comment an extended
    // attribute where the file system has them.
    const QString noted = QDir(dir.path()).filePath("Docs/Noted");
    QVERIFY(readAll(noted) == a);
    QCOMPARE(QFileInfo(noted).lastModified(), QDateTime(QDate(1993, 1, 12), QTime(17, 4, 55)));
    char comment[64] = {};
    const ssize_t n =
        ::getxattr(QFile::encodeName(noted).constData(), "user.xdg.comment", comment, 63);
    if (n < 0 && errno == ENOTSUP)
        QVERIFY(f.err.contains("its comment is not kept"));
    else
        QCOMPARE(QByteArray(comment, int(n)), QByteArray("a comment"));
    QVERIFY(!QFileInfo::exists(noted + ".uaem"));
    for (const QByteArray& said :
         QByteArrayList{"the folder name \"..\" is not kept: it names a folder; its files go into "
                        "received-001",
                        "Evil is not a folder of ours; its files go into Evil-2",
                        "the folder name \".hidden\" is not kept: it begins with a dot",
                        "\"Work:Docs/bad\\x01\" is not kept: it holds control characters",
                        "the folder name \"\" is not kept: it goes up a folder",
                        "ReadMe and README differ only by case"})
        QVERIFY2(f.err.contains(said), f.err.constData());
}

QTEST_GUILESS_MAIN(TestSeries)
#include "tst_series.moc"
