// Recognising the formats that come off an Amiga, and telling whole files from cut ones.
#include "check/checkahead.h"
#include "check/filecheck.h"
#include "check/testing.h"
#include "serial/linecounts.h"

#include "support/files.h"
#include "support/lha.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>
#ifdef Q_OS_WIN
#include <io.h>
#else
#define O_BINARY 0
#endif

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{

QByteArray bytes(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (quint32 v : values)
        out += char(v & 0xff);
    return out;
}
QByteArray be32(quint32 v)
{
    return bytes({v >> 24, v >> 16, v >> 8, v});
}
QByteArray be16(quint16 v)
{
    return bytes({quint32(v) >> 8, v});
}
QByteArray le32(quint32 v)
{
    return bytes({v, v >> 8, v >> 16, v >> 24});
}
QByteArray le16(quint16 v)
{
    return bytes({v, quint32(v) >> 8});
}
QByteArray filler(int size, int salt = 0)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(i * 13 + salt);
    return out;
}

QByteArray iffPicture()
{
    const QByteArray bmhd = "BMHD" + be32(20) + filler(20);
    const QByteArray body = "BODY" + be32(1999) + filler(1999) + QByteArray(1, 0); // padded
    const QByteArray inner = "ILBM" + bmhd + body;
    return "FORM" + be32(inner.size()) + inner;
}

QByteArray hunkExecutable()
{
    QByteArray h = be32(0x3f3) + be32(0) + be32(2) + be32(0) + be32(1);
    h += be32(300) + be32(0xc0000000 | 2) + be32(0x10001);    // the second with its memory type
    h += be32(0x3e9) + be32(300) + filler(1200);              // code
    h += be32(0x3ec) + be32(1) + be32(1) + be32(8) + be32(0); // reloc32
    h += be32(0x3fc) + be16(2) + be16(1) + be16(4) + be16(12) + be16(0) + be16(0); // short
    h += be32(0x3f0) + be32(1) + QByteArray("main") + be32(0) + be32(0);           // symbols
    h += be32(0x3f2);
    h += be32(0x3ea) + be32(2) + filler(8, 5) + be32(0x3f2); // data
    return h;
}

QByteArray lhaMember(int level, const QByteArray& name, const QByteArray& data)
{
    return lhatest::member(level, name, data);
}

QByteArray lhaArchive()
{
    return lhaMember(0, "one.txt", filler(700)) + lhaMember(1, "two.bin", filler(800, 1)) +
           lhaMember(2, "three.iff", filler(300, 2)) + QByteArray(1, 0);
}

quint32 longAt(const QByteArray& d, qint64 at)
{
    const auto* p = reinterpret_cast<const uchar*>(d.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}
void setLong(QByteArray& d, qint64 at, quint32 v)
{
    d.replace(at, 4, be32(v));
}
// A block's checksum, in its longword 5, as the Amiga computes it.
void seal(QByteArray& d, qint64 block)
{
    setLong(d, block * 512 + 20, 0);
    quint32 sum = 0;
    for (int i = 0; i < 128; ++i)
        sum += longAt(d, block * 512 + i * 4);
    setLong(d, block * 512 + 20, quint32(0) - sum);
}

// A double-density DOS disk: the root (880) holds a directory (881) with a file (882, data in
// 883 and 884) and a file of its own (885, data in 886); OFS or FFS, bootable or not.
QByteArray adf(bool ofs = false, bool bootable = false)
{
    QByteArray disk(901120, 0);
    disk.replace(0, 4, QByteArray(ofs ? "DOS\x00" : "DOS\x01", 4));
    setLong(disk, 8, 880);
    if (bootable) {
        disk.replace(12, 64, filler(64, 3));
        quint32 sum = 0;
        for (int i = 0; i < 256; ++i) {
            const quint32 v = longAt(disk, i * 4);
            sum += v;
            if (sum < v)
                ++sum;
        }
        setLong(disk, 4, ~sum);
    }
    auto header = [&](qint64 block, quint32 secondary, qint64 parent) {
        setLong(disk, block * 512, 2);
        setLong(disk, block * 512 + 4, quint32(block));
        setLong(disk, block * 512 + 500, quint32(parent));
        setLong(disk, block * 512 + 508, secondary);
    };
    auto data = [&](qint64 block, qint64 file, quint32 seq, qint64 next) {
        setLong(disk, block * 512, 8);
        setLong(disk, block * 512 + 4, quint32(file));
        setLong(disk, block * 512 + 8, seq);
        setLong(disk, block * 512 + 12, 488);
        setLong(disk, block * 512 + 16, quint32(next));
        disk.replace(block * 512 + 24, 488, filler(488, int(block)));
    };
    header(880, 1, 0);
    setLong(disk, 880 * 512 + 12, 72);
    setLong(disk, 880 * 512 + 24 + 4 * 10, 881);
    setLong(disk, 880 * 512 + 24 + 4 * 20, 885);
    header(881, 2, 880);
    setLong(disk, 881 * 512 + 24 + 4 * 30, 882);
    header(882, 0xfffffffd, 881);
    setLong(disk, 882 * 512 + 16, 883);
    data(883, 882, 1, 884);
    data(884, 882, 2, 0);
    header(885, 0xfffffffd, 880);
    setLong(disk, 885 * 512 + 16, 886);
    data(886, 885, 1, 0);
    for (qint64 block : {880, 881, 882, 883, 884, 885, 886})
        seal(disk, block);
    return disk;
}

QByteArray flipped(QByteArray d, qint64 at)
{
    d[at] = char(d[at] ^ 0x10);
    return d;
}

// A DMS archive of tracks 0 to 3, stored, with every CRC as DMS computes it.
QByteArray dmsArchive()
{
    QByteArray header = "DMS!" + QByteArray(12, 0) + be16(0) + be16(3);
    header += QByteArray(54 - header.size(), 0);
    header += be16(lhatest::crc16(header.mid(4, 50)));
    for (quint16 track = 0; track <= 3; ++track) {
        const QByteArray data = filler(300, track);
        QByteArray th = "TR" + be16(track) + be16(0) + be16(quint16(data.size())) +
                        QByteArray(8, 0) + be16(lhatest::crc16(data));
        header += th + be16(lhatest::crc16(th)) + data;
    }
    return header;
}

QByteArray zipArchive()
{
    const QByteArray data = filler(1500);
    const QByteArray crc =
        le32(quint32(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))));
    const QByteArray sizes = crc + le32(data.size()) + le32(data.size()) + le16(5);
    QByteArray z = "PK\x03\x04" + QByteArray(10, 0) + sizes + le16(0) + "a.bin" + data;
    const int central = z.size();
    z += "PK\x01\x02" + QByteArray(12, 0) + sizes + QByteArray(16, 0) + "a.bin";
    z += "PK\x05\x06" + QByteArray(4, 0) + le16(1) + le16(1) + le32(z.size() - central) +
         le32(central) + le16(0);
    return z;
}

// A ZIP archive as libarchive writes it, its members stored or deflated.
QByteArray zipMade(bool deflate, const QList<QPair<QByteArray, QByteArray>>& members)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (!deflate)
        archive_write_set_options(a, "zip:compression=store");
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [name, data] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.constData());
        archive_entry_set_size(e, data.size());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), size_t(data.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return QByteArray(buffer.data(), qsizetype(used));
}

// A ZIP archive as most archivers write it to a file: members deflated or stored, with their
// sizes and CRCs in their local headers, no data descriptors.
QByteArray zipWithSizes(const QList<QPair<QByteArray, QByteArray>>& members, bool deflated = true)
{
    QByteArray body, central;
    for (const auto& [name, data] : members) {
        QByteArray packed = data;
        z_stream z{};
        if (deflated) {
            deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            packed.resize(int(deflateBound(&z, uLong(data.size()))));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
            z.avail_in = uInt(data.size());
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = uInt(packed.size());
            deflate(&z, Z_FINISH);
            packed.resize(int(z.total_out));
            deflateEnd(&z);
        }
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const QByteArray fields = le16(0) + le16(deflated ? 8 : 0) + le32(0) + le32(crc) +
                                  le32(packed.size()) + le32(data.size()) +
                                  le16(quint16(name.size()));
        central += "PK\x01\x02" + le16(20) + le16(20) + fields + le16(0) + le16(0) + le16(0) +
                   le16(0) + le32(0) + le32(body.size()) + name;
        body += "PK\x03\x04" + le16(20) + fields + le16(0) + name + packed;
    }
    return body + central + "PK\x05\x06" + le32(0) + le16(quint16(members.size())) +
           le16(quint16(members.size())) + le32(central.size()) + le32(body.size()) + le16(0);
}

QList<QPair<QByteArray, QByteArray>> zipMembers()
{
    return {{"readme.txt", QByteArray("Quayline test archive.\n").repeated(80)},
            {"boat.iff", "FORM" + be32(2992) + "ILBM" + filler(2992, 4)},
            {"empty", QByteArray()}};
}

// Where member n's data begins in a ZIP or LhA archive, for flipping a byte in it.
qint64 memberData(const QByteArray& archive, const QByteArray& name)
{
    return archive.indexOf(name) + name.size() + 12;
}

QByteArray lhaFixture(const char* name)
{
    QFile f(QStringLiteral(QUAYLINE_SOURCE_DIR "/tests/fixtures/lha/%1.lzh").arg(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A report as the user reads it: its summary, whether it is called suspect (anything but the
// all-good ending is), and for a damaged file the warning that points at the line.
void compareReport(const QByteArray& file, const QString& summary, QLatin1String allGood)
{
    const filecheck::Report r = filecheck::check(file);
    QCOMPARE(r.summary(), summary);
    // The same bytes on disk, checked by their path and through a descriptor, as a series
    // checks its files: every way gives the same verdict.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QVERIFY(writeFile(path, file));
    QCOMPARE(filecheck::checkFile(path).summary(), summary);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_BINARY);
    QVERIFY(fd >= 0);
    const QString throughDescriptor = filecheck::checkDescriptor(fd).summary();
    ::close(fd);
    QCOMPARE(throughDescriptor, summary);
    QCOMPARE(r.suspect(), !summary.endsWith(allGood));
    if (r.damaged())
        QVERIFY(r.warning().contains(QStringLiteral("noise on the line or a speed mismatch")));
}

// An LhA header of a method lhasa does not know, its data said to lie past the end of the file.
QByteArray lhaPastTheEnd()
{
    return QByteArray::fromHex(
        "00002d6c00002d20d02d6c68292d3500000098030000e73d945d20000a726561646d652e747874a1cd");
}

// A ZIP whose central directory lists entries empty members; no local headers are needed for
// the directory to be read.
QByteArray zipDirectoryOf(int entries)
{
    QByteArray z = "PK\x03\x04" + QByteArray(26, 0);
    const int central = z.size();
    for (int i = 0; i < entries; ++i)
        z += "PK\x01\x02" + QByteArray(42, 0);
    return z + "PK\x05\x06" + QByteArray(4, 0) + le16(quint16(entries)) + le16(quint16(entries)) +
           le32(z.size() - central) + le32(central) + le16(0);
}

// The check on a thread of its own, so that a hang fails the test instead of holding it.
std::optional<filecheck::Report> checkWithin(const QByteArray& file, std::chrono::seconds limit)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::optional<filecheck::Report> report;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, file] {
        filecheck::Report r = filecheck::check(file);
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->report = r;
        shared->done.notify_all();
    }).detach(); // a hung check is left behind; the test has failed by then
    std::unique_lock<std::mutex> hold(shared->lock);
    shared->done.wait_for(hold, limit, [&] { return shared->report.has_value(); });
    return shared->report;
}

// Ends the test run when the round it watches stays the same for too long: a hang on one input
// fails, naming the input, instead of holding the run until its own time limit.
class Watchdog
{
public:
    explicit Watchdog(const std::atomic<int>& round, std::chrono::seconds limit)
        : thread_([this, &round, limit] {
              std::unique_lock<std::mutex> hold(lock_);
              int seen = round;
              while (!done_) {
                  if (!wake_.wait_for(hold, limit, [this] { return done_; }) && round == seen)
                      qFatal("the check of input %d did not end", seen);
                  seen = round;
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

class TestFileCheck : public QObject
{
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
    void summaries();
    void archiveChecksums_data();
    void archiveChecksums();
    void diskChecksums_data();
    void diskChecksums();
    void aDemoBehindADosBootBlock();
    void textsRaiseNoAlarm_data();
    void textsRaiseNoAlarm();
    void randomFilesAreHandled();
    void hostileFilesEnd_data();
    void hostileFilesEnd();
    void budgetEndsTheCheck();
    void aFileAndWhatIsStillComing_data();
    void aFileAndWhatIsStillComing();
    void lineCounts();
    void lhaVerdictsAgreeWithLhasa();
    void aheadGivesTheSameVerdicts_data();
    void aheadGivesTheSameVerdicts();
    void aheadSparesTheEndItsWork_data();
    void aheadSparesTheEndItsWork();
};

void TestFileCheck::formats_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("trailing");
    using R = filecheck::Report;
    const QList<QPair<QString, QByteArray>> fixtures = {
        {"IFF ILBM picture", iffPicture()}, {"Amiga executable", hunkExecutable()},
        {"LhA archive", lhaArchive()},      {"ADF disk image (DOS, FFS)", adf()},
        {"DMS disk archive", dmsArchive()}, {"ZIP archive", zipArchive()},
    };
    for (const auto& [format, file] : fixtures) {
        const QByteArray name = format.toUtf8();
        QTest::newRow(name + ", whole") << file << int(R::Whole) << format << 0LL;
        QTest::newRow(name + ", one byte short")
            << file.chopped(1) << int(R::Truncated) << format << 0LL;
        QTest::newRow(name + ", a block short")
            << file.chopped(1024) << int(R::Truncated) << format << 0LL;
        QTest::newRow(name + ", trailing bytes")
            << file + filler(37, 9) << int(R::Whole) << format << 37LL;
    }
    QTest::newRow("IFF 8SVX sound") << "FORM" + be32(12) + "8SVX" + "BODY" + be32(0)
                                    << int(R::Whole) << "IFF 8SVX sound" << 0LL;
    QTest::newRow("IFF list") << "LIST" + be32(4) + "ILBM" << int(R::Whole)
                              << "IFF LIST ILBM picture" << 0LL;
    QTest::newRow("a disk of no DOS")
        << QByteArray(901120, 7) << int(R::Whole) << "ADF disk image" << 0LL;
    QTest::newRow("text") << QByteArray("Hello, Amiga!\r\nSecond line\n") << int(R::Unrecognised)
                          << "text" << 0LL;
    QTest::newRow("text that starts like a disk")
        << QByteArray("DOS is not this.\n") << int(R::Unrecognised) << "text" << 0LL;
    QTest::newRow("binary") << QByteArray("\x01\x02\x00\xff\xfe", 5) << int(R::Unrecognised)
                            << "unknown format" << 0LL;
    QTest::newRow("empty") << QByteArray() << int(R::Unrecognised) << "unknown format" << 0LL;
    QTest::newRow("executable, unknown block")
        << be32(0x3f3) + be32(0) + be32(1) + be32(0) + be32(0) + be32(1) + be32(0x3aa) + be32(0)
        << int(R::Unrecognised) << "Amiga executable" << 0LL;
}

void TestFileCheck::archiveChecksums_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("summary");
    for (const bool deflate : {false, true}) {
        const QByteArray zip = zipMade(deflate, zipMembers());
        const QByteArray how = deflate ? "ZIP, deflated" : "ZIP, stored";
        QTest::newRow(how + ", whole") << zip << "ZIP archive, 3 members, every CRC matches";
        QTest::newRow(how + ", cut short")
            << zip.chopped(30) << "ZIP archive, incomplete: its central directory is missing";
        const QByteArray bad = flipped(zip, memberData(zip, "boat.iff") + 200);
        QTest::newRow(how + ", a byte of member 2")
            << bad
            << (deflate ? "ZIP archive, damaged: member 2 (boat.iff) cannot be decoded: its "
                          "data has changed"
                        : "ZIP archive, damaged: the CRC of member 2 (boat.iff) does not match");
    }
    // Cut right after a stored member that is itself a ZIP: the inner archive's end is not this
    // archive's.
    const QByteArray inner = zipMade(false, zipMembers());
    const QByteArray outer = zipMade(false, {{"inner.zip", inner}});
    QVERIFY(outer.indexOf(inner) > 0);
    QTest::newRow("ZIP, cut after a stored ZIP")
        << outer.left(outer.indexOf(inner) + inner.size())
        << "ZIP archive, incomplete: its central directory is missing (the one at its end belongs "
           "to an archive stored in it)";
    QTest::newRow("ZIP, a stored ZIP, whole")
        << outer << "ZIP archive, 1 member, every CRC matches";
    const QByteArray dms = dmsArchive();
    QTest::newRow("DMS, whole") << dms << "DMS disk archive, 4 tracks, every CRC matches";
    QTest::newRow("DMS, a byte of track 2")
        << flipped(dms, 56 + 2 * 320 + 20 + 100)
        << "DMS disk archive, damaged: the CRC of track 2 does not match";
    QTest::newRow("DMS, a byte of the header of track 3")
        << flipped(dms, 56 + 3 * 320 + 10)
        << "DMS disk archive, damaged: the CRC of the header of track 3 does not match";
    QTest::newRow("DMS, a byte of its header")
        << flipped(dms, 30) << "DMS disk archive, damaged: the CRC of its header does not match";
    QTest::newRow("DMS, cut short")
        << dms.chopped(100) << "DMS disk archive, incomplete: track 3 of 3 is cut short";
    QTest::newRow("CRC-16 check value") << QByteArray() << QString();
    for (const char* name : {"lh0", "lh5", "lh6", "lh7", "lh5-level0", "lh5-level1"}) {
        const QByteArray lha = lhaFixture(name);
        const QByteArray row = QByteArray("LhA ") + name;
        QTest::newRow(row + ", whole") << lha << "LhA archive, 2 members, every CRC matches";
        QTest::newRow(row + ", cut short")
            << lha.chopped(1) << "LhA archive, incomplete: the end-of-archive mark is missing";
        // A byte in the last member's data, just before the end-of-archive mark.
        QTest::newRow(row + ", a byte of member 2")
            << flipped(lha, lha.size() - 12)
            << "LhA archive, damaged: the CRC of member 2 (readme.txt) does not match";
    }
}

void TestFileCheck::archiveChecksums()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, summary);
    if (file.isEmpty()) { // the CRC the fixtures are made with, by its published check value
        QCOMPARE(lhatest::crc16("123456789"), quint16(0xbb3d));
        return;
    }
    compareReport(file, summary, QLatin1String("every CRC matches"));
}

void TestFileCheck::diskChecksums_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("summary");
    const QString ofs = QStringLiteral("ADF disk image (DOS, OFS)");
    const QString ffs = QStringLiteral("ADF disk image (DOS, FFS)");
    const QString good = QStringLiteral(", 1760 blocks, checksums good");
    QTest::newRow("OFS, whole") << adf(true) << ofs + good;
    QTest::newRow("FFS, bootable, whole") << adf(false, true) << ffs + good;
    QTest::newRow("a byte of OFS file data")
        << flipped(adf(true), 884 * 512 + 100)
        << ofs + ", damaged: the checksum of block 884 (file data) does not match";
    QTest::newRow("a byte of the root")
        << flipped(adf(true), 880 * 512 + 300)
        << ofs + ", damaged: the root block's checksum does not match";
    QTest::newRow("a byte of a directory")
        << flipped(adf(), 881 * 512 + 300)
        << ffs + ", damaged: the checksum of block 881 (a directory) does not match";
    QTest::newRow("a byte of a file header")
        << flipped(adf(), 885 * 512 + 200)
        << ffs + ", damaged: the checksum of block 885 (a file header) does not match";
    // A boot block whose sum is wrong is a disk that does not boot, as many whole ones are.
    QTest::newRow("a byte of the boot code") << flipped(adf(false, true), 40) << ffs + good;
    // FFS data blocks carry no checksum, and a block nothing points at is not looked at.
    QTest::newRow("a byte of FFS file data") << flipped(adf(), 884 * 512 + 100) << ffs + good;
    QTest::newRow("a byte of a free block") << flipped(adf(true), 1500 * 512) << ofs + good;
    QTest::newRow("cut short") << adf(true).left(600000)
                               << ofs + ", incomplete: declares 901,120 bytes, 600,000 arrived";
    // Before its root block arrived, the boot block tells what it is and how big.
    QTest::newRow("cut short before its root")
        << adf(false, true).left(300000)
        << ffs + ", incomplete: declares 901,120 bytes, 300,000 arrived";
    QTest::newRow("only its boot block")
        << adf(true).left(1024) << ofs + ", incomplete: declares 901,120 bytes, 1,024 arrived";
    QByteArray hdBoot = adf(true).left(20000);
    setLong(hdBoot, 8, 1760);
    QTest::newRow("a high-density disk cut short")
        << hdBoot << ofs + ", incomplete: declares 1,802,240 bytes, 20,000 arrived";
}

void TestFileCheck::diskChecksums()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, summary);
    compareReport(file, summary, QLatin1String("checksums good"));
}

// A demo boots from a DOS boot block and reads its own tracks: no file system to judge, and a
// disk of DOS's size is whole. It was "damaged: the root block's checksum does not match".
void TestFileCheck::aDemoBehindADosBootBlock()
{
    const QByteArray demo = adf(false, true).left(1024) + filler(901120 - 1024, 9);
    const filecheck::Report r = filecheck::check(demo);
    QCOMPARE(r.summary(), QStringLiteral("ADF disk image, complete"));
    // Cut short, it is not whole.
    QVERIFY(filecheck::check(demo.left(500000)).status != filecheck::Report::Whole);
}

void TestFileCheck::textsRaiseNoAlarm_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("a list of games") << QByteArray("LIST OF GAMES\n1. Lemmings\n");
    QTest::newRow("a form letter") << QByteArray("FORM LETTER\nDear Sir,\n");
    QTest::newRow("a cat") << QByteArray("CAT FOOD AND OTHER THINGS TO BUY ON MONDAY\n");
    QTest::newRow("IDs that fit, then words")
        << QByteArray("LIST OF ALL THE GAMES WE HAVE ON THE SHELF\n");
    QTest::newRow("a DOS disk in words") << QByteArray("DOS\x01 is how a disk starts\n");
    QTest::newRow("a DOS text of a floppy's size") << "DOS\x02" + QByteArray(901116, 'x');
    QTest::newRow("DOS without its root block") << "DOS\x01" + QByteArray(300000, '\0');
    QTest::newRow("IFF, type with a control byte") << "FORM" + be32(100) + "F0:\x01" + filler(50);
    QTest::newRow("IFF, first chunk longer than the form")
        << "FORM" + be32(100) + "ILBM" + "BMHD" + be32(5000) + filler(20);
    QTest::newRow("IFF, type starting with a space") << "FORM" + be32(100) + " ILB" + filler(50);
}

void TestFileCheck::textsRaiseNoAlarm()
{
    QFETCH(QByteArray, file);
    const filecheck::Report r = filecheck::check(file);
    QCOMPARE(int(r.status), int(filecheck::Report::Unrecognised));
    QVERIFY2(!r.format.startsWith(QLatin1String("IFF")) &&
                 !r.format.startsWith(QLatin1String("ADF")),
             qPrintable(r.format));
    QVERIFY(r.warning().isEmpty());
    // Random text after each format's first bytes: never a claim either.
    std::mt19937 random(20261220);
    for (const char* start : {"FORM", "LIST", "CAT ", "DOS\x01"}) {
        for (int round = 0; round < 500; ++round) {
            QByteArray text(start);
            const int size = std::uniform_int_distribution<int>(0, 400)(random);
            for (int i = 0; i < size; ++i)
                text += char(std::uniform_int_distribution<int>(0, 15)(random) == 0
                                 ? '\n'
                                 : std::uniform_int_distribution<int>(0x20, 0x7e)(random));
            QCOMPARE(int(filecheck::check(text).status), int(filecheck::Report::Unrecognised));
        }
    }
}

void TestFileCheck::formats()
{
    QFETCH(QByteArray, file);
    QFETCH(int, status);
    QFETCH(QString, format);
    QFETCH(qint64, trailing);
    const filecheck::Report r = filecheck::check(file);
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.format, format);
    QCOMPARE(r.size, qint64(file.size()));
    if (r.status == filecheck::Report::Whole)
        QCOMPARE(r.trailing, trailing);
    QCOMPARE(r.incomplete(), !r.warning().isEmpty());
}

void TestFileCheck::summaries()
{
    const QByteArray picture = iffPicture();
    const filecheck::Report cut = filecheck::check(picture.left(1234));
    QCOMPARE(picture.size(), 2048);
    QCOMPARE(cut.summary(),
             QStringLiteral("IFF ILBM picture, incomplete: declares 2,048 bytes, 1,234 arrived"));
    QVERIFY(cut.warning().startsWith(
        QStringLiteral("The received IFF ILBM picture declares 2,048 bytes, but 1,234 arrived")));
    QVERIFY(cut.warning().contains(QStringLiteral("paused for longer than the timeout")));
    QVERIFY(cut.warning().contains(QStringLiteral("RAM:")));
    QCOMPARE(filecheck::check(picture).summary(), QStringLiteral("IFF ILBM picture, complete"));
    QCOMPARE(filecheck::check(picture + "xy").summary(),
             QStringLiteral("IFF ILBM picture, complete, 2 bytes after its end"));
    QCOMPARE(filecheck::check(hunkExecutable().chopped(4)).summary(),
             QStringLiteral("Amiga executable, incomplete: 1 of its 2 hunks arrived whole"));
    QCOMPARE(filecheck::check(QByteArray("plain words\n")).summary(), QStringLiteral("text"));
}

void TestFileCheck::randomFilesAreHandled()
{
    // Random bytes, and every fixture cut and scrambled at random: the check always ends, and
    // never claims a file whole when it declares more than arrived. (Run under the sanitizers
    // in CI, any read past the end fails it.)
    std::mt19937 random(31337); // fixed, so a failure can be replayed
    const QList<QByteArray> fixtures = {iffPicture(),
                                        hunkExecutable(),
                                        lhaArchive(),
                                        dmsArchive(),
                                        zipArchive(),
                                        adf().left(4096),
                                        zipMade(true, zipMembers()),
                                        lhaFixture("lh5"),
                                        lhaFixture("lh0"),
                                        lhaPastTheEnd()};
    std::atomic<int> round{0};
    const Watchdog watchdog(round, std::chrono::seconds(10));
    for (; round < 20000; ++round) {
        QByteArray file;
        if (round % 4 == 0) {
            file.resize(std::uniform_int_distribution<int>(0, 300)(random));
            for (char& c : file)
                c = char(random());
        } else {
            file = fixtures[round % fixtures.size()];
            file.truncate(std::uniform_int_distribution<int>(0, int(file.size()))(random));
            const int flips = std::uniform_int_distribution<int>(0, 8)(random);
            for (int i = 0; i < flips && !file.isEmpty(); ++i)
                file[std::uniform_int_distribution<int>(0, int(file.size()) - 1)(random)] =
                    char(random());
        }
        if (round % 100 == 1) // now and then a whole disk, its blocks scrambled
            file = flipped(flipped(adf(round % 200 == 1), 880 * 512 + int(random() % 512)),
                           int(random() % 901120));
        // A copy of exactly the file's size, so reading past it is caught.
        const QByteArray exact(file.constData(), file.size());
        const filecheck::Report r = filecheck::check(exact);
        QCOMPARE(r.size, qint64(exact.size()));
        if (r.status == filecheck::Report::Whole)
            QVERIFY(r.expected <= r.size && r.trailing >= 0);
    }
}

void TestFileCheck::hostileFilesEnd_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("summary");
    // A member of an unknown method whose data would lie past the end of the file.
    QTest::newRow("LhA, a member past the end")
        << lhaPastTheEnd() << "LhA archive, damaged: the header of member 1 is damaged";
    QTest::newRow("ZIP, a directory over the cap")
        << zipDirectoryOf(10001)
        << "ZIP archive, cannot be checked: it has more than 10,000 members";
    // Whichever directory libarchive takes, it is bounded as the one counted is.
    QTest::newRow("ZIP, 2,000,000 entries behind an end record in a comment")
        << zipWithAHiddenDirectory(2000000, false)
        << "ZIP archive, cannot be checked: it has more than 10,000 members";
    QTest::newRow("ZIP, 2,000,000 entries behind a ZIP64 locator libarchive refuses")
        << zipWithAHiddenDirectory(2000000, true)
        << "ZIP archive, cannot be checked: it has more than 10,000 members";
    // Track headers carry a CRC: a changed length or marker is damage, not a cut or a stranger.
    const QByteArray dms = dmsArchive();
    const QString header2 = QStringLiteral(
        "DMS disk archive, damaged: the CRC of the header of track 2 does not match");
    QTest::newRow("DMS, a track's length made longer") << flipped(dms, 56 + 2 * 320 + 6) << header2;
    QTest::newRow("DMS, a track's length made shorter")
        << flipped(dms, 56 + 2 * 320 + 7) << header2;
    QTest::newRow("DMS, a track's marker")
        << flipped(dms, 56 + 2 * 320)
        << "DMS disk archive, damaged: the header of the track after track 1 does not match its "
           "CRC";
    QTest::newRow("DMS, the first track's marker")
        << flipped(dms, 57)
        << "DMS disk archive, damaged: the header of the first track does not match its CRC";
}

void TestFileCheck::hostileFilesEnd()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, summary);
    const auto report = checkWithin(file, std::chrono::seconds(20));
    QVERIFY2(report, "the check did not end");
    QCOMPARE(report->summary(), summary);
}

void TestFileCheck::budgetEndsTheCheck()
{
    // Whatever the format, a spent budget ends the check with no claim either way.
    const QList<QByteArray> files = {hunkExecutable(), dmsArchive(), zipMade(true, zipMembers()),
                                     lhaFixture("lh5"), adf(true)};
    for (const QByteArray& file : files) {
        filecheck::Budget stopped;
        stopped.stop();
        const filecheck::Report r = filecheck::check(file, stopped);
        QVERIFY2(r.summary().endsWith(QLatin1String(", cannot be checked: the check was stopped")),
                 qPrintable(r.summary()));
        QVERIFY(!r.suspect());
        const filecheck::Report late =
            filecheck::check(file, filecheck::Budget(std::chrono::milliseconds(0)));
        QVERIFY2(
            late.summary().endsWith(QLatin1String(", cannot be checked: the check took too long")),
            qPrintable(late.summary()));
    }
}

// Every bit of the members' headers flipped, one at a time, in each fixture: whenever lhasa's
// own test ("lhasa t") fails the archive, the verdict here is not "complete"; whenever it passes,
// the verdict here is. lhasa is called by its own name: "lha" may be another LHA program, one that
// passes an archive whose CRC is wrong. The runs are thousands of tiny ones, so they run side by
// side.
void TestFileCheck::lhaVerdictsAgreeWithLhasa()
{
    const QString lhasa = QStandardPaths::findExecutable(QStringLiteral("lhasa"));
    if (lhasa.isEmpty())
        QSKIP("lhasa is needed (Debian's package lhasa)");
    struct Variant {
        QString label;
        QString path;
        filecheck::Report::Status here;
        QString summary;
    };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::vector<Variant> variants;
    for (const char* name : {"lh0", "lh5", "lh6", "lh7", "lh5-level0", "lh5-level1"}) {
        const QByteArray lha = lhaFixture(name);
        QVERIFY(!lha.isEmpty());
        // The first header, and the second member's: at the start, and after the first member.
        QList<qint64> offsets;
        for (qint64 at = 0; at < std::min<qint64>(120, lha.size()); ++at)
            offsets << at;
        const qint64 second = lha.indexOf("-lh", 8) - 2;
        for (qint64 at = second; second > 0 && at < std::min<qint64>(second + 60, lha.size()); ++at)
            offsets << at;
        for (const qint64 at : offsets) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray bad = lha;
                bad[at] = char(bad[at] ^ (1 << bit));
                const QString path =
                    dir.filePath(QStringLiteral("%1-%2-%3.lzh").arg(name).arg(at).arg(bit));
                QVERIFY(writeFile(path, bad));
                const filecheck::Report r = filecheck::check(bad);
                variants.push_back({QStringLiteral("%1 at %2 ^%3")
                                        .arg(name)
                                        .arg(at)
                                        .arg(1 << bit, 2, 16, QChar('0')),
                                    path, r.status, r.summary()});
            }
        }
    }

    // lhasa over every variant, a few at a time: the outcome of variant i in passes[i].
    std::vector<char> passes(variants.size(), 0);
    const size_t width = size_t(std::max(4, 2 * QThread::idealThreadCount()));
    std::vector<std::pair<size_t, std::unique_ptr<QProcess>>> running;
    size_t next = 0;
    while (next < variants.size() || !running.empty()) {
        while (next < variants.size() && running.size() < width) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(lhasa, {QStringLiteral("t"), variants[next].path});
            running.emplace_back(next++, std::move(p));
        }
        auto& [index, p] = running.front();
        QVERIFY2(p->waitForFinished(60000), qPrintable(variants[index].label));
        // lhasa reads a header it refuses as the end of the archive, and then passes what it
        // read: its test passes the archive only when it tested both members.
        passes[index] = p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 &&
                        p->readAll().count("- Tested") == 2;
        running.erase(running.begin());
    }

    int rejected = 0;
    QStringList disagreements;
    for (size_t i = 0; i < variants.size(); ++i) {
        rejected += passes[i] ? 0 : 1;
        if (bool(passes[i]) != (variants[i].here == filecheck::Report::Whole))
            disagreements << QStringLiteral("%1: lhasa t %2, here \"%3\"")
                                 .arg(variants[i].label, passes[i] ? "passes" : "fails",
                                      variants[i].summary);
    }
    QVERIFY(rejected > 100); // the table is one of damaged files
    QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join('\n')));
}

void TestFileCheck::lineCounts()
{
    const LineCounts before{1, 0, 2, 0};
    const LineCounts after{38, 0, 2, 1};
    const LineCounts diff = after - before;
    QCOMPARE(diff.total(), 38);
    QCOMPARE(diff.text(), QStringLiteral("37 framing errors, 1 buffer overrun"));
    QVERIFY(diff.warning().contains(QStringLiteral("speeds")));
    QVERIFY(diff.warning().contains(QStringLiteral("lower speed")));
    QVERIFY(LineCounts{}.warning().isEmpty());
    QCOMPARE((LineCounts{0, 1, 0, 0}.text()), QStringLiteral("1 parity error"));
    // Bytes dropped for an error or a full buffer were not taken by anyone else.
    const LineCounts noisy{3, 0, 1, 2, 1005};
    QCOMPARE(noisy.takenElsewhere(1000), 0);
    QVERIFY(noisy.takenElsewhereWarning(1000).isEmpty());
    QCOMPARE(noisy.takenElsewhere(900), 100);
    QVERIFY(noisy.takenElsewhereWarning(900).startsWith(
        QStringLiteral("Another program read 100 of the bytes")));
}

void TestFileCheck::aFileAndWhatIsStillComing_data()
{
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<int>("tail"); // bytes of it still in the port, after the file on disk
    const QByteArray zip = zipMade(true, zipMembers());
    QTest::newRow("ZIP, its end still coming") << zip << 300;
    QTest::newRow("ZIP, damaged, its end still coming")
        << flipped(zip, memberData(zip, "boat.iff") + 200) << 200;
    // Big enough that the pages behind the check are let go on the way, and sized so that the
    // tail starts 96 bytes before a page ends: it is both in the file's last page and past it.
    const qint64 big = zipMade(false, {{"big.bin", filler(3 << 20, 5)}}).size();
    const int more = int(((4000 + 1000 - big) % 4096 + 4096) % 4096);
    QTest::newRow("a big ZIP") << zipMade(false, {{"big.bin", filler((3 << 20) + more, 5)}})
                               << 1000;
    // The file a whole number of pages, the tail a page of its own.
    QTest::newRow("ADF, the last page still coming") << adf() << 4096;
    QTest::newRow("DMS, damaged in its last track")
        << flipped(dmsArchive(), dmsArchive().size() - 10) << 700;
    QTest::newRow("nothing on disk yet") << iffPicture() << int(iffPicture().size());
    QTest::newRow("IFF, one byte still coming") << iffPicture() << 1;
}

// The check early on, of a file with the last bytes still in the port, must say what the check
// of the whole file will.
void TestFileCheck::aFileAndWhatIsStillComing()
{
    QFETCH(QByteArray, whole);
    QFETCH(int, tail);
    QTemporaryDir dir;
    QFile f(dir.filePath("part"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(whole.chopped(tail)), whole.size() - tail);
    f.close();
    const filecheck::Report early =
        filecheck::checkFile(f.fileName(), filecheck::Budget(), whole.right(tail));
    const filecheck::Report expected = filecheck::check(whole);
    QCOMPARE(early.summary(), expected.summary());
    QCOMPARE(early.status, expected.status);
    QCOMPARE(early.size, qint64(whole.size()));
    QCOMPARE(early.extension, expected.extension);
    // The file on disk is left as it was.
    QCOMPARE(QFileInfo(f.fileName()).size(), whole.size() - tail);
}

namespace
{

// A file in a folder of its own, written piece by piece as a transfer writes it, with an Ahead
// that is told of each piece and a budget for the check that uses it.
class Arriving
{
public:
    Arriving()
        : path_(dir_.filePath(QStringLiteral("arriving"))),
          fd_(::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_TRUNC | O_BINARY,
                     0600))
    {
        started_ = fd_ >= 0 && ahead.start(fd_);
        budget.setAhead(&ahead);
    }
    ~Arriving()
    {
        ahead.stop();
        ::close(fd_);
    }
    bool ok() const { return started_; }
    int fd() const { return fd_; }
    // Changes bytes already written, as a disk error or another program might.
    bool writeAt(const char* data, int size, qint64 at)
    {
#ifdef Q_OS_WIN
        return ::_lseeki64(fd_, at, SEEK_SET) == at && ::write(fd_, data, unsigned(size)) == size;
#else
        return ::pwrite(fd_, data, size_t(size), at) == size;
#endif
    }
    QString path() const
    {
        return path_;
    }
    bool write(const QByteArray& bytes, qint64 piece)
    {
        for (qint64 at = 0; at < bytes.size(); at += piece) {
            const qint64 n = std::min<qint64>(piece, bytes.size() - at);
            if (::write(fd_, bytes.constData() + at, size_t(n)) != n)
                return false;
            written_ += n;
            ahead.grown(written_);
        }
        return true;
    }

    filecheck::Ahead ahead;
    filecheck::Budget budget;

private:
    QTemporaryDir dir_;
    QString path_;
    int fd_;
    bool started_ = false;
    qint64 written_ = 0;
};

QByteArray flippedAt(QByteArray bytes, qint64 at)
{
    bytes[at] = char(bytes[at] ^ 0x20);
    return bytes;
}

} // namespace

// An archive decoded while it arrives and then checked whole gets the verdict the whole file
// gets checked alone: whole, cut short, its data or a header damaged; with the last bytes still
// held back (the early check while the line is quiet), and with the decoding stopped halfway.
void TestFileCheck::aheadGivesTheSameVerdicts_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("how");
    // Members bigger than what the decoding reads at a time, and one of a few bytes.
    const QByteArray big = lhaMember(0, "one.bin", filler(300000)) +
                           lhaMember(1, "two.bin", filler(5, 3)) +
                           lhaMember(2, "three.bin", filler(700000, 1)) + QByteArray(1, 0);
    QList<std::pair<QByteArray, QByteArray>> archives = {{"stored, big", big},
                                                         {"stored, levels", lhaArchive()}};
    for (const char* name : {"lh0", "lh5", "lh6", "lh7", "lh5-level0", "lh5-level1"})
        archives.append({name, lhaFixture(name)});
    for (const auto& [name, lha] : archives) {
        const qint64 second = lha.indexOf("-lh", 8) - 2;
        const QList<std::pair<const char*, QByteArray>> variants = {
            {"whole", lha},
            {"no end mark", lha.chopped(1)},
            {"cut in the last member", lha.chopped(9)},
            {"data of the first member", flippedAt(lha, second - 3)},
            {"data of the last member", flippedAt(lha, lha.size() - 4)},
            {"header of the second member", flippedAt(lha, second + 9)},
            {"trailing bytes", lha + QByteArray(3000, 'x')},
        };
        for (const auto& [variant, bytes] : variants)
            for (const char* how : {"pieces", "tail", "stopped"})
                QTest::addRow("%s, %s, %s", name.constData(), variant, how)
                    << bytes << QString::fromLatin1(how);
    }
    // ZIP: deflated and stored, with sizes in the local headers; deflated with data
    // descriptors, which are left to the end.
    QByteArray noise(700000, Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) ^ (i >> 5) ^ (i >> 13));
    const QList<QPair<QByteArray, QByteArray>> members = {
        {"noise.bin", noise},
        {"readme.txt", QByteArray("Quayline test archive.\n").repeated(80)},
        {"empty", QByteArray()},
        {"last.bin", filler(3000, 9)}};
    const QList<std::pair<QByteArray, QByteArray>> zips = {
        {"ZIP deflated", zipWithSizes(members)},
        {"ZIP stored", zipWithSizes(members, false)},
        {"ZIP with descriptors", zipMade(true, members)},
        {"ZIP stored, with descriptors", zipMade(false, members)}};
    for (const auto& [name, zip] : zips) {
        const qint64 central = zip.indexOf("PK\x01\x02");
        const QList<std::pair<const char*, QByteArray>> variants = {
            {"whole", zip},
            {"no end record", zip.chopped(22)},
            {"cut in the first member", zip.left(zip.size() / 3)},
            {"data of the first member", flippedAt(zip, memberData(zip, "noise.bin") + 500)},
            {"data of the last member", flippedAt(zip, memberData(zip, "last.bin") + 100)},
            {"the first CRC in the directory", flippedAt(zip, central + 17)},
            {"the first local CRC", flippedAt(zip, 15)},
            {"trailing bytes", zip + QByteArray(3000, 'x')},
        };
        for (const auto& [variant, bytes] : variants)
            for (const char* how : {"pieces", "tail", "stopped"})
                QTest::addRow("%s, %s, %s", name.constData(), variant, how)
                    << bytes << QString::fromLatin1(how);
    }
}

void TestFileCheck::aheadGivesTheSameVerdicts()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, how);
    QVERIFY(archive.size() > 100);
    const QString expected = filecheck::check(archive).summary();
    Arriving file;
    QVERIFY(file.ok());
    filecheck::Ahead& ahead = file.ahead;
    const QString path = file.path();
    const filecheck::Budget& budget = file.budget;
    const qint64 held = how == QLatin1String("tail") ? 40 : 0;
    QVERIFY(file.write(archive.chopped(held), 4093));
    if (how == QLatin1String("tail")) {
        // As the line goes quiet: the last bytes are still in the port.
        ahead.quiet(archive.right(held));
        QCOMPARE(filecheck::checkFile(path, budget, archive.right(held)).summary(), expected);
        QVERIFY(file.write(archive.right(held), held));
    }
    if (how == QLatin1String("stopped"))
        ahead.stop();
    ahead.end();
    QCOMPARE(filecheck::checkFile(path, budget).summary(), expected);
}

// What was decoded while the file arrived is not decoded again: a member changed in the file
// afterwards (which a transfer never does) still passes, as it was decoded, while the check of
// the file alone sees the change. The member still arriving is waited for, not decoded twice.
void TestFileCheck::aheadSparesTheEndItsWork_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("changedAt");
    QTest::addColumn<QString>("whole");
    QTest::addColumn<QString>("changed");
    const QByteArray first = lhaMember(0, "one.bin", filler(200000));
    QTest::newRow("LhA") << first + lhaMember(2, "two.bin", filler(150000, 7)) + QByteArray(1, 0)
                         << qint64(first.size() - 5) << "LhA archive, 2 members, every CRC matches"
                         << "the CRC of member 1 (one.bin) does not match";
    const QList<QPair<QByteArray, QByteArray>> members = {{"one.bin", filler(200000)},
                                                          {"two.bin", filler(150000, 7)}};
    for (const auto& [name, zip] : {std::pair{"ZIP deflated", zipWithSizes(members)},
                                    std::pair{"ZIP stored", zipWithSizes(members, false)}})
        QTest::newRow(name) << zip << memberData(zip, "one.bin") + 500
                            << "ZIP archive, 2 members, every CRC matches"
                            << "member 1 (one.bin)";
}

void TestFileCheck::aheadSparesTheEndItsWork()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, changedAt);
    QFETCH(QString, whole);
    QFETCH(QString, changed);
    Arriving file;
    QVERIFY(file.ok());
    filecheck::Ahead& ahead = file.ahead;
    const QString path = file.path();
    const filecheck::Budget& budget = file.budget;
    // Slowed, so that the check at the end finds it still decoding the last member.
    filecheck::testing::setAheadDelay(ahead, std::chrono::microseconds(2000));
    QVERIFY(file.write(archive, 65536));
    ahead.end();
    QCOMPARE(filecheck::checkFile(path, budget).summary(), whole);
    const char flipped = char(archive[changedAt] ^ 1);
    QVERIFY(file.writeAt(&flipped, 1, changedAt));
    QCOMPARE(filecheck::checkFile(path, budget).summary(), whole);
    const QString alone = filecheck::checkFile(path).summary();
    QVERIFY2(alone.contains(changed), qPrintable(alone));
}

QTEST_APPLESS_MAIN(TestFileCheck)
#include "tst_filecheck.moc"
