// The one rule a received file is judged by, as the window, quayline-recv and a series use it:
// its summary, its warnings and whether it is suspect, from its check, its announced size, the
// line's counts and the bytes another program read.
#include "receive/verdict.h"

#include <QtTest>

Q_DECLARE_METATYPE(verdict::Facts)

namespace
{

filecheck::Report report(filecheck::Report::Status status, const QString& why = {})
{
    filecheck::Report r;
    r.status = status;
    r.format = QStringLiteral("ZIP archive");
    r.size = 100;
    r.why = why;
    r.extension = QStringLiteral(".zip");
    return r;
}

verdict::Facts facts(const filecheck::Report& checked, qint64 announced = -1)
{
    verdict::Facts f;
    f.report = checked;
    f.bytes = f.got = checked.size;
    f.announcedSize = announced;
    return f;
}

LineCounts counts(qint64 received, qint64 framing = 0)
{
    LineCounts c;
    c.received = received;
    c.framing = framing;
    return c;
}

} // namespace

class TestVerdict : public QObject
{
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
};

void TestVerdict::judge_data()
{
    QTest::addColumn<verdict::Facts>("facts");
    QTest::addColumn<bool>("suspect");
    QTest::addColumn<int>("status"); // of the verdict's report
    QTest::addColumn<QString>("summary");
    // Each warning by its opening words.
    QTest::addColumn<QStringList>("warnings");

    const auto whole = report(filecheck::Report::Whole);
    const auto cut = report(filecheck::Report::Truncated, QStringLiteral("its end is missing"));
    const auto unknown = report(filecheck::Report::Unrecognised);
    QTest::newRow("whole") << facts(whole) << false << int(filecheck::Report::Whole)
                           << "ZIP archive, complete" << QStringList();
    QTest::newRow("cut short by its format")
        << facts(cut) << true << int(filecheck::Report::Truncated)
        << "ZIP archive, incomplete: its end is missing"
        << QStringList{"The received ZIP archive is incomplete: its end is missing."};

    // The announced size over the format: whole when that many came, whatever the format says.
    QTest::newRow("as announced") << facts(unknown, 100) << false
                                  << int(filecheck::Report::Unrecognised)
                                  << "complete, 100 bytes as announced; ZIP archive"
                                  << QStringList();
    QTest::newRow("short of the size, at a quiet line")
        << facts(whole, 1124) << true << int(filecheck::Report::Truncated)
        << "ZIP archive, incomplete: 1,024 bytes short of the 1,124 announced"
        << QStringList{"The received ZIP archive is incomplete: 1,024 bytes short of the 1,124 "
                       "announced. The sender probably paused"};
    verdict::Facts over = facts(cut, 99);
    over.sizeWarning = QStringLiteral("1 byte more came for it than announced");
    QTest::newRow("over the size, its ending's words")
        << over << true << int(filecheck::Report::Damaged)
        << "ZIP archive, damaged: 1 byte more than the 99 announced"
        << QStringList{"1 byte more came for it than announced"};
    verdict::Facts exact = facts(whole, 100);
    exact.sizeWarning = QStringLiteral("never said: the size is right");
    QTest::newRow("as announced, words for a wrong size unused")
        << exact << false << int(filecheck::Report::Whole)
        << "complete, 100 bytes as announced; ZIP archive, complete" << QStringList();

    // Not checked: said so, unless its size shows it short anyway.
    verdict::Facts unread = facts(unknown);
    unread.notChecked = QStringLiteral("not checked: standard output is not a file");
    QTest::newRow("not checked") << unread << false << int(filecheck::Report::Unrecognised)
                                 << "not checked: standard output is not a file" << QStringList();
    verdict::Facts unreadShort = facts(unknown, 200);
    unreadShort.notChecked = QStringLiteral("ZIP archive, not checked: interrupted");
    QTest::newRow("not checked, short of its size")
        << unreadShort << true << int(filecheck::Report::Truncated)
        << "ZIP archive, incomplete: 100 bytes short of the 200 announced"
        << QStringList{"The received ZIP archive is incomplete: 100 bytes short"};

    // The line's counts: errors, and bytes that reached another program.
    verdict::Facts noisy = facts(whole);
    noisy.lineErrors = counts(103, 3);
    QTest::newRow("line errors") << noisy << true << int(filecheck::Report::Whole)
                                 << "ZIP archive, complete; line errors: 3 framing errors"
                                 << QStringList{"The port reported 3 framing errors"};
    verdict::Facts quietPort = facts(whole);
    quietPort.lineErrors = counts(100);
    QTest::newRow("counts, nothing wrong") << quietPort << false << int(filecheck::Report::Whole)
                                           << "ZIP archive, complete" << QStringList();
    verdict::Facts shared = facts(whole);
    shared.lineErrors = counts(110);
    QTest::newRow("another program read some")
        << shared << true << int(filecheck::Report::Whole)
        << "ZIP archive, complete; 10 bytes read by another program"
        << QStringList{"Another program read 10 of the bytes from the port during the transfer "
                       "(the port received 110, Quayline got 100)"};
    // In a series the bytes counted past a file's last byte may be the next file's: the
    // caller reckons them, not the counts alone.
    verdict::Facts run = facts(whole);
    run.lineErrors = counts(110);
    run.elsewhere = 0;
    QTest::newRow("read elsewhere as the caller reckons it")
        << run << false << int(filecheck::Report::Whole) << "ZIP archive, complete"
        << QStringList();
    verdict::Facts everything = facts(cut, 150);
    everything.lineErrors = counts(160, 2);
    QTest::newRow("all at once, in order")
        << everything << true << int(filecheck::Report::Truncated)
        << "ZIP archive, incomplete: 50 bytes short of the 150 announced; line errors: 2 framing "
           "errors; 58 bytes read by another program"
        << QStringList{"The received ZIP archive is incomplete: 50 bytes short",
                       "The port reported 2 framing errors", "Another program read 58 of"};
}

void TestVerdict::judge()
{
    QFETCH(verdict::Facts, facts);
    QFETCH(bool, suspect);
    QFETCH(int, status);
    QFETCH(QString, summary);
    QFETCH(QStringList, warnings);
    const verdict::Verdict v = verdict::judge(facts);
    QCOMPARE(v.suspect, suspect);
    QCOMPARE(int(v.report.status), status);
    QCOMPARE(v.summary, summary);
    QCOMPARE(v.warnings.size(), warnings.size());
    for (qsizetype i = 0; i < warnings.size(); ++i)
        QVERIFY2(v.warnings[i].startsWith(warnings[i]), qPrintable(v.warnings[i]));
}

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
