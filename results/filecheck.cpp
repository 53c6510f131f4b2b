#include "results/filecheck.h"

#include <QFile>
#include <QLocale>

#include <archive.h>
#include <archive_entry.h>
#include <lhasa.h>

#include <array>
#include <cstring>
#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <memory>
#include <optional>
#include <vector>

namespace filecheck
{
namespace
{

// A file mapped into memory, read once from front to back by the walks that read it all: the
// pages behind them are let go as they go, so what the check holds stays the same however big
// the file is (the system keeps them cached, and brings them back if they are read again).
class Mapping
{
public:
    Mapping(const uchar* base, qint64 size) : base_(base), size_(size) {}
    // Lets go of the pages read since the last time, up to at, a megabyte at a time. A walk
    // that jumps back (a library that reads an archive's directory at its end first) starts a
    // new stretch there.
    void releaseBefore(const uchar* at)
    {
#ifdef Q_OS_UNIX
        static const qint64 page = ::sysconf(_SC_PAGESIZE);
        const qint64 upTo = std::min<qint64>(at - base_, size_) / page * page;
        if (upTo < from_)
            from_ = upTo;
        if (upTo - from_ < Step)
            return;
        ::madvise(const_cast<uchar*>(base_) + from_, size_t(upTo - from_), MADV_DONTNEED);
        from_ = upTo;
#else
        Q_UNUSED(at)
#endif
    }

private:
    static constexpr qint64 Step = 1 << 20;
    const uchar* base_;
    qint64 size_;
    qint64 from_ = 0; // where the pages not yet let go of begin
};

// Bounds-checked big- and little-endian reads; a read past the end sets ok to false.
class View
{
public:
    explicit View(QByteArrayView b, Mapping* mapping = nullptr)
        : p_(reinterpret_cast<const uchar*>(b.data())), n_(b.size()), mapping_(mapping)
    {
    }
    // The first n bytes, as a view of their own.
    View prefix(qint64 n) const
    {
        return View(QByteArrayView(reinterpret_cast<const char*>(p_), std::min(n, n_)), mapping_);
    }
    // For a walk that reads the whole file once: it is done with the bytes before at.
    void doneBefore(qint64 at) const
    {
        if (mapping_ && at > 0)
            mapping_->releaseBefore(p_ + std::min(at, n_));
    }
    qint64 size() const { return n_; }
    bool has(qint64 at, qint64 len) const { return at >= 0 && len >= 0 && at <= n_ - len; }
    quint32 be32(qint64 at, bool& ok) const
    {
        if (!has(at, 4))
            return ok = false, 0;
        return quint32(p_[at]) << 24 | quint32(p_[at + 1]) << 16 | quint32(p_[at + 2]) << 8 |
               p_[at + 3];
    }
    quint16 be16(qint64 at, bool& ok) const
    {
        if (!has(at, 2))
            return ok = false, 0;
        return quint16(p_[at] << 8 | p_[at + 1]);
    }
    quint32 le32(qint64 at, bool& ok) const
    {
        if (!has(at, 4))
            return ok = false, 0;
        return quint32(p_[at]) | quint32(p_[at + 1]) << 8 | quint32(p_[at + 2]) << 16 |
               quint32(p_[at + 3]) << 24;
    }
    quint16 le16(qint64 at, bool& ok) const
    {
        if (!has(at, 2))
            return ok = false, 0;
        return quint16(p_[at] | p_[at + 1] << 8);
    }
    uchar byte(qint64 at, bool& ok) const
    {
        if (!has(at, 1))
            return ok = false, 0;
        return p_[at];
    }
    bool startsWith(qint64 at, const char* s, qint64 len) const
    {
        return has(at, len) && memcmp(p_ + at, s, size_t(len)) == 0;
    }
    QString text(qint64 at, qint64 len) const
    {
        return has(at, len) ? QString::fromLatin1(reinterpret_cast<const char*>(p_ + at), len)
                            : QString();
    }
    const uchar* data() const { return p_; }

private:
    const uchar* p_;
    qint64 n_;
    Mapping* mapping_;
};

// 20000 as "20,000".
QString grouped(qint64 n)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

Report whole(const QString& format, qint64 size, qint64 end)
{
    Report r;
    r.status = Report::Whole;
    r.format = format;
    r.size = size;
    r.expected = end;
    r.trailing = size - end;
    return r;
}

Report truncated(const QString& format, qint64 size, qint64 expected, const QString& why = {})
{
    Report r;
    r.status = Report::Truncated;
    r.format = format;
    r.size = size;
    r.expected = expected;
    r.why = why;
    return r;
}

Report damaged(const QString& format, qint64 size, const QString& why)
{
    Report r;
    r.status = Report::Damaged;
    r.format = format;
    r.size = size;
    r.why = why;
    return r;
}

Report unrecognised(const QString& format, qint64 size)
{
    Report r;
    r.format = format;
    r.size = size;
    return r;
}

QString iffName(const QString& kind, const QString& type)
{
    static const QList<QPair<QString, QString>> known = {
        {"ILBM", "picture"}, {"PBM ", "picture"},   {"ACBM", "picture"}, {"8SVX", "sound"},
        {"AIFF", "sound"},   {"ANIM", "animation"}, {"SMUS", "music"},   {"FTXT", "text"},
    };
    QString name = QStringLiteral("IFF ") + type.trimmed();
    if (kind != QLatin1String("FORM"))
        name = QStringLiteral("IFF %1 %2").arg(kind.trimmed(), type.trimmed());
    for (const auto& k : known)
        if (k.first == type)
            return name + QLatin1Char(' ') + k.second;
    return name;
}

// An IFF identifier: four printable characters, the first not a space.
bool isIffId(const View& v, qint64 at)
{
    if (!v.has(at, 4) || v.data()[at] == ' ')
        return false;
    for (qint64 i = at; i < at + 4; ++i)
        if (v.data()[i] < 0x20 || v.data()[i] > 0x7e)
            return false;
    return true;
}

// IFF: FORM, LIST or CAT, a big-endian length, a type; the file is 8 + length bytes (padded
// to even). Claimed only when the type and the first chunk follow the rules and that chunk fits
// in the declared length: four letters and a number at the start of a text are no evidence.
std::optional<Report> iff(const View& v)
{
    bool ok = true;
    const quint32 length = v.be32(4, ok);
    if (!ok || !isIffId(v, 8) || length < 4)
        return std::nullopt;
    if (length > 4) {
        const quint32 first = v.be32(16, ok);
        if (!ok || !isIffId(v, 12) || qint64(first) + 8 > qint64(length) - 4)
            return std::nullopt;
    }
    const QString name = iffName(v.text(0, 4), v.text(8, 4));
    const qint64 end = 8 + qint64(length) + (length & 1);
    if (v.size() < end)
        return truncated(name, v.size(), end);
    return whole(name, v.size(), end);
}

// Amiga executable: HUNK_HEADER, then every hunk's blocks walked to its HUNK_END.
Report hunks(const View& v, const Budget& budget)
{
    const QString name = QStringLiteral("Amiga executable");
    const qint64 n = v.size();
    bool ok = true;
    qint64 at = 4;
    auto cut = [&](const QString& why) { return truncated(name, n, -1, why); };
    auto longs = [&](qint64 count) { // skip count longwords, if they are there
        if (!v.has(at, count * 4))
            return ok = false;
        at += count * 4;
        return true;
    };
    // Resident library names: lengths in longwords, ending with 0.
    for (;;) {
        const quint32 len = v.be32(at, ok);
        at += 4;
        if (!ok)
            return cut(QStringLiteral("the header is cut short"));
        if (len == 0)
            break;
        if (!longs(len))
            return cut(QStringLiteral("the header is cut short"));
    }
    v.be32(at, ok); // table size
    const quint32 first = v.be32(at + 4, ok), last = v.be32(at + 8, ok);
    at += 12;
    if (!ok)
        return cut(QStringLiteral("the header is cut short"));
    if (last < first || last - first >= 0x10000)
        return unrecognised(name, n);
    const qint64 count = qint64(last) - first + 1;
    for (qint64 i = 0; i < count; ++i) {
        const quint32 sz = v.be32(at, ok);
        at += 4;
        if (ok && (sz >> 30) == 3) // memory type given in a longword of its own
            at += 4;
        if (!ok || at > n)
            return cut(QStringLiteral("the header is cut short"));
    }
    auto missing = [&](qint64 done) {
        return cut(QStringLiteral("%1 of its %2 hunks arrived whole").arg(done).arg(count));
    };
    for (qint64 hunk = 0; hunk < count; ++hunk) {
        for (;;) {
            if (budget.spent())
                return unrecognised(name, n);
            const quint32 type = v.be32(at, ok) & 0x3fffffff;
            at += 4;
            if (!ok)
                return missing(hunk);
            if (type == 0x3f2) // HUNK_END
                break;
            switch (type) {
            case 0x3e9:   // HUNK_CODE
            case 0x3ea:   // HUNK_DATA
            case 0x3f1: { // HUNK_DEBUG
                const quint32 len = v.be32(at, ok) & 0x3fffffff;
                at += 4;
                if (!ok || !longs(len))
                    return missing(hunk);
                break;
            }
            case 0x3eb: // HUNK_BSS
                if (!longs(1))
                    return missing(hunk);
                break;
            case 0x3ec: // HUNK_RELOC32
            case 0x3ed: // HUNK_RELOC16
            case 0x3ee: // HUNK_RELOC8
            case 0x3f8: // HUNK_DREL32 (in object files)
                for (;;) {
                    const quint32 offsets = v.be32(at, ok);
                    at += 4;
                    if (!ok)
                        return missing(hunk);
                    if (offsets == 0)
                        break;
                    if (!longs(qint64(offsets) + 1))
                        return missing(hunk);
                }
                break;
            case 0x3fc:   // HUNK_RELOC32SHORT
            case 0x3f7: { // HUNK_DREL32 (in executables): 16-bit words, padded to a longword
                qint64 words = 0;
                for (;;) {
                    const quint16 offsets = v.be16(at, ok);
                    at += 2;
                    ++words;
                    if (!ok)
                        return missing(hunk);
                    if (offsets == 0)
                        break;
                    if (!v.has(at, (qint64(offsets) + 1) * 2))
                        return missing(hunk);
                    at += (qint64(offsets) + 1) * 2;
                    words += offsets + 1;
                }
                if (words % 2)
                    at += 2;
                if (at > n)
                    return missing(hunk);
                break;
            }
            case 0x3f0: // HUNK_SYMBOL: names with values, ending with 0
                for (;;) {
                    const quint32 len = v.be32(at, ok);
                    at += 4;
                    if (!ok)
                        return missing(hunk);
                    if (len == 0)
                        break;
                    if (!longs(qint64(len) + 1))
                        return missing(hunk);
                }
                break;
            case 0x3ef: // HUNK_EXT: definitions and references, ending with 0
                for (;;) {
                    const quint32 unit = v.be32(at, ok);
                    at += 4;
                    if (!ok)
                        return missing(hunk);
                    if (unit == 0)
                        break;
                    const quint32 ext = unit >> 24, len = unit & 0xffffff;
                    if (!longs(len))
                        return missing(hunk);
                    if (ext < 128) { // a definition: one value
                        if (!longs(1))
                            return missing(hunk);
                    } else { // a reference: a count of offsets (a size first for common)
                        if (ext == 130 && !longs(1))
                            return missing(hunk);
                        const quint32 refs = v.be32(at, ok);
                        at += 4;
                        if (!ok || !longs(refs))
                            return missing(hunk);
                    }
                }
                break;
            case 0x3e7:   // HUNK_UNIT
            case 0x3e8: { // HUNK_NAME
                const quint32 len = v.be32(at, ok);
                at += 4;
                if (!ok || !longs(len))
                    return missing(hunk);
                break;
            }
            default:
                // A block this check does not know: no claim about the rest.
                return unrecognised(name, n);
            }
        }
    }
    return whole(name, n, at);
}

// LhA/LZH: members walked by their header and compressed sizes to the closing 0 byte.
Report lha(const View& v, const Budget& budget)
{
    const QString name = QStringLiteral("LhA archive");
    const qint64 n = v.size();
    qint64 at = 0;
    qint64 members = 0;
    for (;;) {
        if (budget.spent())
            return unrecognised(name, n);
        bool ok = true;
        if (at == n)
            return truncated(name, n, -1, QStringLiteral("the end-of-archive mark is missing"));
        const uchar first = v.byte(at, ok);
        if (first == 0)
            return whole(name, n, at + 1);
        if (!v.has(at, 22) || !(v.startsWith(at + 2, "-l", 2) && v.byte(at + 6, ok) == '-'))
            return truncated(name, n, -1,
                             QStringLiteral("member %1 is cut short").arg(members + 1));
        const quint32 packed = v.le32(at + 7, ok);
        const uchar level = v.byte(at + 20, ok);
        qint64 next = 0;
        if (level == 0 || level == 1) {
            // The header's own size in its first byte; level 1 counts its extended headers in
            // the packed size.
            next = at + 2 + first + packed;
        } else if (level == 2) {
            next = at + v.le16(at, ok) + packed;
        } else {
            return unrecognised(name, n);
        }
        ++members;
        if (!ok || next <= at)
            return unrecognised(name, n);
        if (next > n)
            return truncated(name, n, -1, QStringLiteral("member %1 is cut short").arg(members));
        at = next;
    }
}

// CRC-16/ARC (reflected, polynomial 0xa001, starting at 0), as DMS keeps it for its header,
// each track's header and each track's packed data. Eight bytes at a time from eight tables
// (table k answers for a byte k places further on): a disk archive of a gigabyte takes a
// fraction of a second, not eight.
using Crc16Tables = std::array<std::array<quint16, 256>, 8>;

constexpr Crc16Tables crc16Tables()
{
    Crc16Tables t{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xa001) : quint16(crc >> 1);
        t[0][size_t(i)] = crc;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = quint16((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff]);
    return t;
}

quint16 crc16(const uchar* data, qint64 size)
{
    static constexpr Crc16Tables t = crc16Tables();
    quint16 crc = 0;
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        const uchar* p = data + i;
        crc = quint16(t[7][p[0] ^ (crc & 0xff)] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^
                      t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < size; ++i)
        crc = quint16((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xff]);
    return crc;
}

// DMS: the header names the first and last track; each track's header gives its data length.
// The header, each track header and each track's data carry a CRC-16. A track header is
// trusted only once its CRC matches: a changed length would send the walk astray.
Report dms(const View& v, const Budget& budget)
{
    const QString name = QStringLiteral("DMS disk archive");
    const qint64 n = v.size();
    bool ok = true;
    const quint16 from = v.be16(16, ok), to = v.be16(18, ok);
    if (!ok || n < 56)
        return truncated(name, n, -1, QStringLiteral("the header is cut short"));
    if (to < from)
        return unrecognised(name, n);
    QString bad;
    if (crc16(v.data() + 4, 50) != v.be16(54, ok))
        bad = QStringLiteral("the CRC of its header does not match");
    const bool headerGood = bad.isEmpty();
    qint64 at = 56;
    int last = -1, tracks = 0;
    while (at < n) {
        if (budget.spent())
            return unrecognised(name, n);
        if (!v.has(at, 20))
            return truncated(name, n, -1, QStringLiteral("a track header is cut short"));
        const quint16 track = v.be16(at + 2, ok);
        const bool marked = v.startsWith(at, "TR", 2);
        if (crc16(v.data() + at, 18) != v.be16(at + 18, ok)) {
            if (!marked && last >= int(to)) // every track is there; what follows is not ours
                break;
            // A header of its own, gone wrong on the way, names the track (one changed byte
            // leaves its number); anything else after a good archive header is damage too.
            if (!marked && !headerGood)
                return unrecognised(name, n);
            return damaged(name, n,
                           marked ? QStringLiteral("the CRC of the header of track %1 does not "
                                                   "match")
                                        .arg(track)
                           : last < 0 ? QStringLiteral("the header of the first track does not "
                                                       "match its CRC")
                                      : QStringLiteral("the header of the track after track %1 "
                                                       "does not match its CRC")
                                            .arg(last));
        }
        if (!marked)
            return unrecognised(name, n);
        const quint16 packed = v.be16(at + 6, ok);
        if (at + 20 + packed > n)
            return truncated(name, n, -1,
                             QStringLiteral("track %1 of %2 is cut short").arg(track).arg(to));
        if (bad.isEmpty() && crc16(v.data() + at + 20, packed) != v.be16(at + 16, ok))
            bad = QStringLiteral("the CRC of track %1 does not match").arg(track);
        if (track <= to)
            last = std::max(last, int(track));
        ++tracks;
        at += 20 + packed;
        v.doneBefore(at);
    }
    if (last < int(to))
        return truncated(name, n, -1,
                         QStringLiteral("it ends after track %1 of %2").arg(last).arg(to));
    if (!bad.isEmpty())
        return damaged(name, n, bad);
    Report r = whole(name, n, at);
    r.verified = QStringLiteral("%1 tracks, every CRC matches").arg(tracks);
    return r;
}

// The sum the Amiga keeps in a block's longword 5: all 128 longwords add up to 0.
bool adfBlockSumGood(const View& v, qint64 block)
{
    bool ok = true;
    quint32 sum = 0;
    for (int i = 0; i < 128; ++i)
        sum += v.be32(block * 512 + i * 4, ok);
    return ok && sum == 0;
}

// The boot block's: its 256 longwords added with the carry wrapped round give 0xffffffff.
bool adfBootSumGood(const View& v)
{
    bool ok = true;
    quint32 sum = 0;
    for (int i = 0; i < 256; ++i) {
        const quint32 d = v.be32(i * 4, ok);
        sum += d;
        if (sum < d)
            ++sum;
    }
    return ok && sum == 0xffffffff;
}

// What is wrong with a whole DOS image by its checksums: the boot block's when it holds boot
// code, the root block's, and every block reachable from the root (directories, file headers,
// their extension blocks and, on OFS disks, the data blocks); empty when all is good. Every
// block is looked at once at most.
QString adfDamage(const View& v, qint64 blocks, bool ofs, const Budget& budget)
{
    bool ok = true;
    bool bootCode = false;
    for (qint64 i = 12; i < 1024 && !bootCode; ++i)
        bootCode = v.data()[i] != 0;
    if (bootCode && !adfBootSumGood(v))
        return QStringLiteral("the boot block's checksum does not match");
    const qint64 root = blocks / 2;
    if (!adfBlockSumGood(v, root))
        return QStringLiteral("the root block's checksum does not match");
    std::vector<bool> seen(size_t(blocks), false);
    std::vector<qint64> todo{root};
    seen[size_t(root)] = true;
    auto queue = [&](quint32 block) {
        if (block >= 2 && block < blocks && !seen[block]) {
            seen[block] = true;
            todo.push_back(block);
        }
    };
    auto what = [&](qint64 block, const char* kind) {
        return QStringLiteral("the checksum of block %1 (%2) does not match")
            .arg(block)
            .arg(QLatin1String(kind));
    };
    while (!todo.empty() && !budget.spent()) {
        const qint64 block = todo.back();
        todo.pop_back();
        const qint64 at = block * 512;
        const quint32 type = v.be32(at, ok), secondary = v.be32(at + 508, ok);
        if (type == 2 && (secondary == 1 || secondary == 2)) { // the root, or a directory
            if (!adfBlockSumGood(v, block))
                return what(block, "a directory");
            for (int i = 0; i < 72; ++i)
                queue(v.be32(at + 24 + i * 4, ok));
        } else if (type == 2 && secondary == 0xfffffffd) { // a file header
            if (!adfBlockSumGood(v, block))
                return what(block, "a file header");
            queue(v.be32(at + 504, ok)); // its first extension block
            if (ofs)
                queue(v.be32(at + 16, ok)); // its first data block
        } else if (type == 16) {            // a file's extension block
            if (!adfBlockSumGood(v, block))
                return what(block, "a file's extension block");
            queue(v.be32(at + 504, ok));
        } else if (type == 8 && ofs) { // an OFS data block, chained to the next
            if (!adfBlockSumGood(v, block))
                return what(block, "file data");
            queue(v.be32(at + 16, ok));
            continue;
        } else {
            // Not a block a header points at: the pointer itself is what changed.
            return QStringLiteral("block %1 is not what the block pointing at it says").arg(block);
        }
        if (block != root)
            queue(v.be32(at + 496, ok)); // the next entry with the same hash
    }
    return {};
}

// ADF: a whole floppy, 880 KiB double density or 1760 KiB high density. A DOS disk is claimed
// by its root block in the middle of the disk, where it belongs, or by its boot block naming
// that block; a disk of another kind only by its exact size.
std::optional<Report> adf(const View& v, const Budget& budget)
{
    const qint64 dd = 901120, hd = 1802240;
    const qint64 n = v.size();
    const bool dos = v.startsWith(0, "DOS", 3) && v.has(3, 1) && v.data()[3] <= 7;
    if (!dos)
        return n == dd || n == hd
                   ? std::optional<Report>(whole(QStringLiteral("ADF disk image"), n, n))
                   : std::nullopt;
    // The root block: type 2 (a header) first, secondary type 1 (the root) last.
    auto rootAt = [&](qint64 blocks) {
        bool ok = true;
        const qint64 at = blocks / 2 * 512;
        return v.be32(at, ok) == 2 && v.be32(at + 508, ok) == 1 && ok;
    };
    const bool ddRoot = rootAt(1760), hdRoot = rootAt(3520);
    // Without its root block (a disk cut short before the middle), the boot block still tells:
    // it names the root's block, 880 or 1760, which no text's bytes 8 to 11 do.
    bool ok = true;
    const quint32 rootNamed = v.be32(8, ok);
    const bool bootSaysDd = ok && rootNamed == 880, bootSaysHd = ok && rootNamed == 1760;
    if (!ddRoot && !hdRoot && !bootSaysDd && !bootSaysHd)
        return std::nullopt;
    static const char* const kinds[] = {"OFS",
                                        "FFS",
                                        "OFS international",
                                        "FFS international",
                                        "OFS directory cache",
                                        "FFS directory cache",
                                        "OFS long names",
                                        "FFS long names"};
    const QString name =
        QStringLiteral("ADF disk image (DOS, %1)").arg(QLatin1String(kinds[v.data()[3]]));
    const qint64 size = (hdRoot && n > dd) || (!ddRoot && !hdRoot && bootSaysHd) ? hd : dd;
    if (n < size)
        return truncated(name, n, size);
    const QString bad = adfDamage(v, size / 512, (v.data()[3] & 1) == 0, budget);
    if (!bad.isEmpty())
        return damaged(name, n, bad);
    Report r = whole(name, n, size);
    r.verified = QStringLiteral("%1 blocks, checksums good").arg(size / 512);
    return r;
}

// ZIP: whole when its end-of-central-directory record is there.
Report zip(const View& v)
{
    const QString name = QStringLiteral("ZIP archive");
    const qint64 n = v.size();
    const qint64 lowest = std::max<qint64>(0, n - 22 - 0xffff);
    for (qint64 at = n - 22; at >= lowest; --at) {
        if (!v.startsWith(at, "PK\x05\x06", 4))
            continue;
        bool ok = true;
        const quint16 comment = v.le16(at + 20, ok);
        if (ok && at + 22 + comment <= n)
            return whole(name, n, at + 22 + comment);
    }
    return truncated(name, n, -1, QStringLiteral("its central directory is missing"));
}

// Decoding stops here, so a hostile archive cannot keep the check busy: past it, no claim.
constexpr qint64 DecodedCap = 256LL << 20;
constexpr int MemberCap = 10000;

QString membersText(int members)
{
    return QStringLiteral("%1 %2").arg(members).arg(members == 1 ? QStringLiteral("member")
                                                                 : QStringLiteral("members"));
}

QString tooManyMembers()
{
    return QStringLiteral("it has more than %1 members").arg(grouped(MemberCap));
}

// libarchive reads the whole central directory before the first member, keeping every entry:
// a directory of millions would cost seconds and gigabytes. It is walked here first, from where
// libarchive starts (its end less its size, or where a ZIP64 record says), counting no further
// than the cap. Empty when libarchive may have it.
QString zipDirectoryTooBig(const View& v, const Budget& budget)
{
    bool ok = true;
    // The view ends with the end record and its comment.
    qint64 eocd = v.size() - 22;
    const qint64 lowest = std::max<qint64>(0, v.size() - 22 - 0xffff);
    while (eocd >= lowest &&
           !(v.startsWith(eocd, "PK\x05\x06", 4) && v.le16(eocd + 20, ok) == v.size() - eocd - 22))
        --eocd;
    if (eocd < lowest)
        return {};
    qint64 at = eocd - qint64(v.le32(eocd + 12, ok));
    // A ZIP64 locator just before the end record names the record with the real offset.
    if (v.startsWith(eocd - 20, "PK\x06\x07", 4)) {
        const qint64 record = qint64(v.le32(eocd - 12, ok)) | qint64(v.le32(eocd - 8, ok)) << 32;
        if (ok && record >= 0 && v.startsWith(record, "PK\x06\x06", 4))
            at = qint64(v.le32(record + 48, ok)) | qint64(v.le32(record + 52, ok)) << 32;
    }
    for (int entries = 0; ok && v.startsWith(at, "PK\x01\x02", 4); ++entries) {
        if (entries >= MemberCap || budget.spent())
            return tooManyMembers();
        at += 46 + qint64(v.le16(at + 28, ok)) + v.le16(at + 30, ok) + v.le16(at + 32, ok);
    }
    return {};
}

// What a library reads through: the file in pieces, until the budget is spent. Every read and
// seek stays inside the file, and the end is an end.
struct Source {
    const View& v;
    const Budget& budget;
    qint64 at = 0;

    qint64 read(void* into, qint64 want)
    {
        if (budget.spent())
            return -1;
        const qint64 n = std::clamp<qint64>(v.size() - at, 0, want);
        std::memcpy(into, v.data() + at, size_t(n));
        at += n;
        // Read back later (a member's header, after its directory), a page comes back.
        v.doneBefore(at);
        return n;
    }
    // Moves on by up to count bytes; how far it went.
    qint64 skip(qint64 count)
    {
        const qint64 n = std::clamp<qint64>(v.size() - at, 0, count);
        at += n;
        return n;
    }
};

// The members of a whole ZIP archive, each read through so libarchive checks its CRC-32.
// Empty when every member's CRC matches (*verified says so), else what is wrong; members whose
// method libarchive cannot decode, or that are encrypted, are not judged. *unchecked says why
// the members could not be looked at, where they could not.
QString zipDamage(const View& v, const Budget& budget, QString* verified, QString* unchecked)
{
    if (QString why = zipDirectoryTooBig(v, budget); !why.isEmpty()) {
        *unchecked = why;
        return {};
    }
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    struct Reader {
        Source source;
        std::vector<char> piece = std::vector<char>(1 << 16);
    } reader{{v, budget}};
    archive_read_set_callback_data(a.get(), &reader);
    archive_read_set_read_callback(a.get(), [](archive*, void* data, const void** buffer) {
        auto* r = static_cast<Reader*>(data);
        *buffer = r->piece.data();
        return la_ssize_t(r->source.read(r->piece.data(), qint64(r->piece.size())));
    });
    archive_read_set_skip_callback(a.get(), [](archive*, void* data, la_int64_t count) {
        return la_int64_t(static_cast<Reader*>(data)->source.skip(count));
    });
    archive_read_set_seek_callback(
        a.get(), [](archive*, void* data, la_int64_t offset, int whence) -> la_int64_t {
            Source& s = static_cast<Reader*>(data)->source;
            const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.v.size();
            if (offset < -base || offset > s.v.size() - base)
                return ARCHIVE_FATAL;
            return s.at = base + offset;
        });
    if (archive_read_open1(a.get()) != ARCHIVE_OK)
        return {};
    int members = 0, checked = 0;
    qint64 decoded = 0;
    std::vector<char> buffer(1 << 16);
    archive_entry* entry = nullptr;
    for (int r; (r = archive_read_next_header(a.get(), &entry)) != ARCHIVE_EOF;) {
        if (r < ARCHIVE_WARN || budget.spent())
            return {};
        if (++members > MemberCap) {
            *unchecked = tooManyMembers();
            return {};
        }
        const QString name = QString::fromUtf8(
            archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry) : "");
        if (archive_entry_is_encrypted(entry))
            continue;
        bool judged = true;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0) {
                if (budget.spent())
                    return {};
                const char* why = archive_error_string(a.get());
                if (why && std::strstr(why, "CRC"))
                    return QStringLiteral("the CRC of member %1 (%2) does not match")
                        .arg(members)
                        .arg(name);
                if (!why || std::strstr(why, "nsupported") || std::strstr(why, "ncrypt")) {
                    judged = false; // a method it does not decode: no claim about this one
                    break;
                }
                return QStringLiteral("member %1 (%2) cannot be decoded: its data has changed")
                    .arg(members)
                    .arg(name);
            }
            // A piece of input can inflate a thousandfold: the budget is asked per piece out.
            if ((decoded += n) > DecodedCap || budget.spent())
                return {};
        }
        checked += judged;
    }
    if (checked == members)
        *verified = membersText(members) + QStringLiteral(", every CRC matches");
    return {};
}

// The members of a whole LhA archive, each decoded by lhasa to check its CRC-16. As for ZIP.
// lhasa is given a skip of its own: without one it skips by reading, and never takes a read
// of nothing for the end.
QString lhaDamage(const View& v, const Budget& budget, QString* verified, QString* unchecked)
{
    Source source{v, budget};
    static const LHAInputStreamType memory = {
        [](void* handle, void* buf, size_t len) {
            return int(
                static_cast<Source*>(handle)->read(buf, qint64(std::min<size_t>(len, 1 << 20))));
        },
        [](void* handle, size_t bytes) {
            return int(static_cast<Source*>(handle)->skip(qint64(bytes)) == qint64(bytes));
        },
        [](void*) {}};
    std::unique_ptr<LHAInputStream, decltype(&lha_input_stream_free)> stream(
        lha_input_stream_new(&memory, &source), lha_input_stream_free);
    if (!stream)
        return {};
    std::unique_ptr<LHAReader, decltype(&lha_reader_free)> reader(lha_reader_new(stream.get()),
                                                                  lha_reader_free);
    static const char* const decodable[] = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                            "-lz5-", "-lzs-", "-lz4-", "-pm0-", "-pm1-", "-pm2-"};
    int members = 0, checked = 0;
    qint64 decoded = 0;
    while (LHAFileHeader* header = lha_reader_next_file(reader.get())) {
        if (budget.spent())
            return {};
        if (++members > MemberCap) {
            *unchecked = tooManyMembers();
            return {};
        }
        if (!std::strcmp(header->compress_method, "-lhd-"))
            continue; // a directory: no data
        bool known = false;
        for (const char* m : decodable)
            known = known || !std::strcmp(header->compress_method, m);
        if (!known)
            continue;
        if ((decoded += qint64(header->length)) > DecodedCap)
            return {};
        if (!lha_reader_check(reader.get(), nullptr, nullptr)) {
            if (budget.spent())
                return {};
            return QStringLiteral("the CRC of member %1 (%2) does not match")
                .arg(members)
                .arg(QString::fromLocal8Bit(header->filename ? header->filename : ""));
        }
        ++checked;
    }
    if (checked == members && members > 0)
        *verified = membersText(members) + QStringLiteral(", every CRC matches");
    return {};
}

// A whole archive's report, its members checked by their own CRCs. The library sees the
// archive only, up to its end as the walk found it.
Report checkedMembers(Report r, const View& v, const Budget& budget,
                      QString (*damage)(const View&, const Budget&, QString*, QString*))
{
    if (r.status != Report::Whole)
        return r;
    QString verified, unchecked;
    const View archive = v.prefix(r.expected);
    const QString bad = damage(archive, budget, &verified, &unchecked);
    if (!bad.isEmpty())
        return damaged(r.format, r.size, bad);
    r.verified = verified;
    r.unchecked = unchecked;
    return r;
}

bool looksLikeText(const View& v)
{
    const qint64 sample = std::min<qint64>(v.size(), 65536);
    if (sample == 0)
        return false;
    qint64 odd = 0;
    for (qint64 i = 0; i < sample; ++i) {
        const uchar c = v.data()[i];
        if (c == 0)
            return false;
        if (c < 32 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 27)
            ++odd;
    }
    return odd * 100 <= sample; // a stray control byte or two is still text
}

// The check of a file, or of bytes in memory (mapping null).
Report checkView(const View& v, const Budget& budget)
{
    std::optional<Report> claim;
    if (v.startsWith(0, "FORM", 4) || v.startsWith(0, "LIST", 4) || v.startsWith(0, "CAT ", 4))
        claim = iff(v);
    else if (v.startsWith(0, "\0\0\x03\xf3", 4))
        claim = hunks(v, budget);
    else if (v.startsWith(0, "DMS!", 4))
        claim = dms(v, budget);
    else if (v.startsWith(0, "PK\x03\x04", 4) || v.startsWith(0, "PK\x05\x06", 4))
        claim = checkedMembers(zip(v), v, budget, zipDamage);
    else if (bool ok = true; v.has(0, 22) && v.startsWith(2, "-l", 2) && v.byte(6, ok) == '-')
        claim = checkedMembers(lha(v, budget), v, budget, lhaDamage);
    else
        claim = adf(v, budget);
    if (budget.stopped() || budget.expired()) {
        // Whatever was found so far may rest on a walk cut off halfway.
        Report r = unrecognised(claim ? claim->format : QStringLiteral("unknown format"), v.size());
        r.unchecked = budget.stopped() ? QStringLiteral("the check was stopped")
                                       : QStringLiteral("the check took too long");
        return r;
    }
    // A text that only looks like the start of a format is text: no alarm over it.
    const bool text = looksLikeText(v);
    if (claim && (claim->status == Report::Whole || !text))
        return *claim;
    if (text)
        return unrecognised(QStringLiteral("text"), v.size());
    return unrecognised(QStringLiteral("unknown format"), v.size());
}

} // namespace

QString Report::summary() const
{
    if (!unchecked.isEmpty())
        return QStringLiteral("%1, cannot be checked: %2").arg(format, unchecked);
    switch (status) {
    case Whole: {
        const QString done = verified.isEmpty() ? QStringLiteral("complete") : verified;
        return trailing > 0 ? QStringLiteral("%1, %2, %3 bytes after its end")
                                  .arg(format, done)
                                  .arg(trailing)
                            : format + QStringLiteral(", ") + done;
    }
    case Damaged:
        return QStringLiteral("%1, damaged: %2").arg(format, why);
    case Truncated:
        if (expected > 0)
            return QStringLiteral("%1, incomplete: declares %2 bytes, %3 arrived")
                .arg(format, grouped(expected), grouped(size));
        return QStringLiteral("%1, incomplete: %2").arg(format, why);
    default:
        return format;
    }
}

QString Report::warning() const
{
    if (damaged())
        return QStringLiteral("The received %1 is damaged: %2. A damaged file usually means noise "
                              "on the line or a speed mismatch: check the cable and the baud "
                              "rate on both sides, or choose a lower speed, and send it again.")
            .arg(format, why);
    if (!incomplete())
        return {};
    const QString what = expected > 0
                             ? QStringLiteral("The received %1 declares %2 bytes, but %3 arrived")
                                   .arg(format, grouped(expected), grouped(size))
                             : QStringLiteral("The received %1 is incomplete: %2").arg(format, why);
    return what + QStringLiteral(". The sender probably paused for longer than the timeout: "
                                 "choose a longer timeout, or copy the file to RAM: on the Amiga "
                                 "first and send it from there.");
}

Report check(QByteArrayView bytes, const Budget& budget)
{
    return checkView(View(bytes), budget);
}

Report checkFile(const QString& path, const Budget& budget)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unrecognised(QStringLiteral("unknown format"), 0);
    const qint64 size = file.size();
    if (size == 0)
        return check({});
    uchar* mapped = file.map(0, size);
    if (!mapped)
        return unrecognised(QStringLiteral("unknown format"), size);
    Mapping mapping(mapped, size);
    const Report r = checkView(
        View(QByteArrayView(reinterpret_cast<const char*>(mapped), size), &mapping), budget);
    file.unmap(mapped);
    return r;
}

} // namespace filecheck
