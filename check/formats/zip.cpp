#include "check/formats/format.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace filecheck
{
namespace formats
{
namespace
{

// What libarchive may read before it reaches the first member: 10,000 entries with long names
// fit, and the entries it keeps of a directory this big stay within some 50 MiB.
constexpr qint64 DirectoryReadCap = 12LL << 20;

// Eight bytes, little-endian (ZIP64's sizes and offsets).
qint64 le64(const View& v, qint64 at, bool& ok)
{
    return qint64(v.le32(at, ok)) | qint64(v.le32(at + 4, ok)) << 32;
}

// Where the ZIP64 end record is that a locator just before the end record at eocd names; -1
// when there is no locator, or it names no such record.
qint64 zip64Record(const View& v, qint64 eocd)
{
    if (!v.startsWith(eocd - 20, "PK\x06\x07", 4))
        return -1;
    bool ok = true;
    const qint64 record = le64(v, eocd - 12, ok);
    return ok && record >= 0 && v.startsWith(record, "PK\x06\x06", 4) ? record : -1;
}

// Where the end record is in a view that ends with it and its comment; -1 when it is not.
qint64 endRecord(const View& v)
{
    bool ok = true;
    const qint64 lowest = std::max<qint64>(0, v.size() - 22 - 0xffff);
    for (qint64 eocd = v.size() - 22; eocd >= lowest; --eocd)
        if (v.startsWith(eocd, "PK\x05\x06", 4) && v.le16(eocd + 20, ok) == v.size() - eocd - 22)
            return eocd;
    return -1;
}

// What a local header and a central directory entry both say of a member: the entry has the
// same fields two bytes further on (after the version that made it), then its comment's length
// and where its local header is.
struct Header {
    quint16 flags = 0, method = 0;
    quint32 crc = 0, packed = 0, length = 0;
    qint64 nameLength = 0, extra = 0;
    qint64 comment = 0, local = 0; // an entry's alone
};

// The local header at at, or with entry the central directory entry; a read past the end sets
// ok to false.
Header header(const View& v, qint64 at, bool entry, bool& ok)
{
    const qint64 f = entry ? at + 2 : at;
    Header h;
    h.flags = v.le16(f + 6, ok);
    h.method = v.le16(f + 8, ok);
    h.crc = v.le32(f + 14, ok);
    h.packed = v.le32(f + 18, ok);
    h.length = v.le32(f + 22, ok);
    h.nameLength = v.le16(f + 26, ok);
    h.extra = v.le16(f + 28, ok);
    if (entry) {
        h.comment = v.le16(at + 32, ok);
        h.local = v.le32(at + 42, ok);
    }
    return h;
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
        if (!ok || at + 22 + comment > n)
            continue;
        // The directory ends where the end record (or the ZIP64 record) begins. One that ends
        // earlier leaves the first member unexplained: the directory and the end record are
        // those of an archive stored in this one, cut short after it.
        qint64 directoryEnd = at;
        qint64 size = v.le32(at + 12, ok), offset = v.le32(at + 16, ok);
        if (const qint64 record = zip64Record(v, at); record >= 0) {
            directoryEnd = record;
            size = le64(v, record + 40, ok);
            offset = le64(v, record + 48, ok);
        }
        if (ok && size + offset < directoryEnd && v.startsWith(0, "PK\x03\x04", 4))
            return truncated(name, n, -1,
                             QStringLiteral("its central directory is missing (the one at its "
                                            "end belongs to an archive stored in it)"));
        return whole(name, n, at + 22 + comment);
    }
    return truncated(name, n, -1, QStringLiteral("its central directory is missing"));
}

// A member as the central directory describes it.
struct Listed {
    Header header;
    QByteArray name;
};

// A member as Ahead keeps it: where its local header is, and what the header says.
Member zipMember(qint64 local, const Header& h, const QByteArray& name)
{
    return {local, h.packed, h.length, h.crc, QByteArray::number(h.method) + '/' + name};
}

// libarchive reads the whole central directory before the first member, keeping every entry:
// a directory of millions would cost seconds and gigabytes. It is walked here first, from where
// libarchive starts (its end less its size, or where a ZIP64 record says), counting no further
// than the cap. Empty when libarchive may have it. With listed, its entries go there, in the
// order of their local headers, which is the order libarchive reads the members in.
QString zipDirectoryTooBig(const View& v, const Budget& budget,
                           std::vector<Listed>* listed = nullptr)
{
    bool ok = true;
    // The view ends with the end record and its comment.
    const qint64 eocd = endRecord(v);
    if (eocd < 0)
        return {};
    qint64 at = eocd - qint64(v.le32(eocd + 12, ok));
    // A ZIP64 locator just before the end record names the record with the real offset.
    if (const qint64 record = zip64Record(v, eocd); record >= 0)
        at = le64(v, record + 48, ok);
    for (int entries = 0; ok && v.startsWith(at, "PK\x01\x02", 4); ++entries) {
        if (entries >= MemberCap || budget.spent())
            return tooManyMembers();
        const Header h = header(v, at, true, ok);
        if (listed && v.has(at + 46, h.nameLength))
            listed->push_back(
                {h, QByteArray(reinterpret_cast<const char*>(v.data() + at + 46), h.nameLength)});
        at += 46 + h.nameLength + h.extra + h.comment;
    }
    if (listed)
        std::stable_sort(listed->begin(), listed->end(), [](const Listed& a, const Listed& b) {
            return a.header.local < b.header.local;
        });
    return {};
}

// What the central directory and the local headers say against each other, or of themselves,
// that no library's reading of the members would show: a local header missing, or with another
// name, method, CRC or size than its entry; members that overlap or run into the directory; a
// member at the start the directory does not list; a directory that does not end where it
// should or lists another number of members than its end record; a Unicode name whose checksum
// is wrong. Empty when they agree.
QString zipHeadersDisagree(const View& v, const Budget& budget)
{
    bool ok = true;
    qint64 eocd = endRecord(v);
    if (eocd < 0)
        return {};
    qint64 directory = v.le32(eocd + 16, ok), directorySize = v.le32(eocd + 12, ok);
    qint64 total = v.le16(eocd + 10, ok);
    bool zip64 = false;
    // ZIP64: a locator just before the end record names a record with the real offset, size
    // and count, and the directory ends where that record begins.
    if (v.startsWith(eocd - 20, "PK\x06\x07", 4)) {
        const qint64 record = zip64Record(v, eocd);
        if (record < 0 || !v.has(record, 56))
            return {};
        total = le64(v, record + 32, ok);
        directorySize = le64(v, record + 40, ok);
        directory = le64(v, record + 48, ok);
        eocd = record;
        zip64 = true;
    }
    if (!ok || directory < 0 || directorySize < 0)
        return {};
    // An archive that starts with its first member has no bytes in front that its offsets
    // leave out: its directory ends where the end record begins (one that ends earlier zip()
    // took for an archive stored in this one).
    if (directory + directorySize > eocd && v.startsWith(0, "PK\x03\x04", 4))
        return QStringLiteral("its end record does not say where its central directory is");
    if (directory + directorySize != eocd)
        return {};
    struct Span {
        qint64 from, to;
        int member;
    };
    std::vector<Span> spans;
    qint64 at = directory;
    int member = 0;
    bool unplaced = false; // a member whose place is not looked at
    for (; at < eocd; ++member) {
        if (budget.spent() || member >= MemberCap)
            return {};
        if (!v.startsWith(at, "PK\x01\x02", 4) || !v.has(at, 46))
            return QStringLiteral("its central directory is damaged at entry %1").arg(member + 1);
        const Header entry = header(v, at, true, ok);
        const quint16 flags = entry.flags, method = entry.method;
        const qint64 nameLength = entry.nameLength, extra = entry.extra;
        if (!v.has(at + 46, nameLength + extra + entry.comment))
            return QStringLiteral("its central directory is damaged at entry %1").arg(member + 1);
        const QByteArrayView name(reinterpret_cast<const char*>(v.data() + at + 46), nameLength);
        const QString shown = QString::fromUtf8(name);
        const int n = member + 1;
        // Info-ZIP's Unicode name keeps the CRC-32 of the name it stands for.
        for (qint64 e = at + 46 + nameLength; e + 4 <= at + 46 + nameLength + extra;) {
            const quint16 id = v.le16(e, ok), size = v.le16(e + 2, ok);
            if (id == 0x7075 && size >= 5 && v.has(e + 4, size) &&
                v.le32(e + 5, ok) !=
                    crc32(0, reinterpret_cast<const Bytef*>(name.data()), uInt(nameLength)))
                return QStringLiteral("the Unicode name of member %1 (%2) does not match its "
                                      "checksum")
                    .arg(n)
                    .arg(shown);
            e += 4 + size;
        }
        // ZIP64: the sizes and the offset given as 0xffffffff are in its extra field, in the
        // order length, packed size, offset.
        qint64 bigLength = entry.length, bigPacked = entry.packed, place = entry.local;
        for (qint64 e = at + 46 + nameLength; e + 4 <= at + 46 + nameLength + extra;) {
            const quint16 id = v.le16(e, ok), size = v.le16(e + 2, ok);
            if (id == 0x0001) {
                qint64 field = e + 4;
                for (qint64* value : {&bigLength, &bigPacked, &place})
                    if (*value == 0xffffffff && field + 8 <= e + 4 + size && v.has(field, 8)) {
                        *value = le64(v, field, ok);
                        field += 8;
                    }
            }
            e += 4 + size;
        }
        at += 46 + nameLength + extra + entry.comment;
        if (method == 0 && (flags & 0x1) == 0 && bigPacked != bigLength)
            return QStringLiteral("member %1 (%2) is stored, but its sizes differ")
                .arg(n)
                .arg(shown);
        if (bigPacked == 0xffffffff || bigLength == 0xffffffff || place == 0xffffffff)
            return QStringLiteral("member %1 (%2) has no ZIP64 field for the sizes it leaves "
                                  "to one")
                .arg(n)
                .arg(shown);
        if (bigPacked < 0 || place < 0) {
            unplaced = true; // where it is and how long it is are not looked at here
            continue;
        }
        if (!v.startsWith(place, "PK\x03\x04", 4) || !v.has(place, 30))
            return QStringLiteral("the local header of member %1 (%2) is missing")
                .arg(n)
                .arg(shown);
        const Header own = header(v, place, false, ok);
        const QByteArrayView ownName(reinterpret_cast<const char*>(v.data() + place + 30),
                                     v.has(place + 30, own.nameLength) ? own.nameLength : 0);
        if (ownName != name)
            return QStringLiteral("the local header of member %1 (%2) names another file")
                .arg(n)
                .arg(shown);
        if (own.method != method)
            return QStringLiteral("the local header of member %1 (%2) gives another method")
                .arg(n)
                .arg(shown);
        const qint64 data = place + 30 + own.nameLength + own.extra;
        qint64 end = data + bigPacked;
        // The local header's CRC and sizes: all of them, or with a descriptor after the data
        // those it gives (some programs give them there as well).
        const bool described = (own.flags & 0x8) != 0 || (flags & 0x8) != 0;
        const quint32 local[] = {own.crc, own.packed, own.length};
        const qint64 listed[] = {entry.crc, bigPacked, bigLength};
        for (int i = 0; i < 3; ++i)
            if (local[i] != listed[i] && !(described && local[i] == 0) &&
                !(i > 0 && local[i] == 0xffffffff)) // ZIP64's, in its extra field
                return QStringLiteral("the local header of member %1 (%2) gives another CRC or "
                                      "size than the directory")
                    .arg(n)
                    .arg(shown);
        if (described && (flags & 0x1) == 0) {
            // Its CRC and sizes in a descriptor after its data, with a signature or without,
            // the sizes in 4 bytes or (ZIP64) in 8.
            const qint64 d = v.startsWith(end, "PK\x07\x08", 4) ? end + 4 : end;
            const bool short32 = v.le32(d + 4, ok) == bigPacked && v.le32(d + 8, ok) == bigLength;
            const bool long64 = le64(v, d + 4, ok) == bigPacked && le64(v, d + 12, ok) == bigLength;
            if (v.le32(d, ok) != entry.crc || !ok)
                return QStringLiteral("the CRC of member %1 (%2) differs between its data "
                                      "descriptor and the directory")
                    .arg(n)
                    .arg(shown);
            end = d + (long64 && !short32 ? 20 : 12);
        }
        if (end > directory)
            return QStringLiteral("member %1 (%2) runs into the central directory")
                .arg(n)
                .arg(shown);
        spans.push_back({place, end, n});
    }
    if (at != eocd)
        return QStringLiteral("its central directory is damaged at entry %1").arg(member);
    if (total != member && (zip64 || total != 0xffff))
        return QStringLiteral("its central directory lists %1 members, its end record %2")
            .arg(member)
            .arg(total);
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].from < spans[i - 1].to)
            return QStringLiteral("members %1 and %2 overlap")
                .arg(spans[i - 1].member)
                .arg(spans[i].member);
    if (v.startsWith(0, "PK\x03\x04", 4) && (spans.empty() || spans.front().from > 0) &&
        member > 0 && !unplaced)
        return QStringLiteral("a member at its start is not in its central directory");
    return {};
}

// The members of a ZIP archive decoded while it arrives, stored or deflated, each by its local
// header: its CRC-32 over what it decodes to. Members whose sizes come after their data, or
// are encrypted, or packed another way, are left for the check at the end, and so is all after
// them.
void zipAhead(Decoding& ahead)
{
    std::vector<char> in(1 << 16), out(1 << 16);
    qint64 decoded = 0;
    for (int members = 0; members < MemberCap; ++members) {
        const qint64 local = ahead.at();
        uchar h[30];
        if (ahead.read(h, 30) != 30 || std::memcmp(h, "PK\x03\x04", 4) != 0)
            return; // the directory, or the bytes ended
        bool ok = true;
        const Header head =
            header(View(QByteArrayView(reinterpret_cast<const char*>(h), 30)), 0, false, ok);
        const quint16 method = head.method;
        const qint64 packed = head.packed, nameLength = head.nameLength, extra = head.extra;
        if ((head.flags & 0x9) != 0 || (method != 0 && method != 8) || packed == 0xffffffff ||
            head.length == 0xffffffff || (decoded += head.length) > DecodedCap)
            return;
        QByteArray name(nameLength, Qt::Uninitialized);
        if (ahead.read(name.data(), nameLength) != nameLength || ahead.skip(extra) != extra)
            return;
        z_stream z{};
        if (method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return;
        const std::unique_ptr<z_stream, void (*)(z_stream*)> inflating(
            method == 8 ? &z : nullptr, [](z_stream* s) { inflateEnd(s); });
        uLong sum = crc32(0, nullptr, 0);
        qint64 outTotal = 0;
        bool ended = method == 0;
        for (qint64 left = packed; left > 0;) {
            const qint64 n = ahead.read(in.data(), std::min<qint64>(left, qint64(in.size())));
            if (n <= 0)
                return;
            left -= n;
            const auto* bytes = reinterpret_cast<const Bytef*>(in.data());
            if (method == 0) {
                sum = crc32(sum, bytes, uInt(n));
                outTotal += n;
                continue;
            }
            z.next_in = const_cast<Bytef*>(bytes);
            z.avail_in = uInt(n);
            while (z.avail_in > 0 && !ended) {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                const int r = inflate(&z, Z_NO_FLUSH);
                if (r != Z_OK && r != Z_STREAM_END)
                    return;
                const qint64 got = qint64(out.size()) - z.avail_out;
                sum = crc32(sum, reinterpret_cast<const Bytef*>(out.data()), uInt(got));
                outTotal += got;
                ended = r == Z_STREAM_END;
            }
            if (ended && (z.avail_in > 0 || left > 0))
                return; // it ends before its packed size does: the check at the end says so
        }
        if (!ended || outTotal != head.length || sum != head.crc)
            return;
        ahead.passed(zipMember(local, head, name), ahead.at());
    }
}

// The members of a whole ZIP archive, each read through so libarchive checks its CRC-32.
// Empty when every member's CRC matches (*verified says so), else what is wrong; members whose
// method libarchive cannot decode, or that are encrypted, are not judged. *unchecked says why
// the members could not be looked at, where they could not.
QString zipDamage(const View& v, const Budget& budget, QString* verified, QString* unchecked)
{
    std::vector<Listed> listed;
    if (QString why = zipDirectoryTooBig(v, budget, budget.ahead() ? &listed : nullptr);
        !why.isEmpty()) {
        *unchecked = why;
        return {};
    }
    if (QString bad = zipHeadersDisagree(v, budget); !bad.isEmpty())
        return bad;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    // libarchive keeps every entry of the directory it reads before the first member, and it
    // may pick another directory than the one counted above (an end record in a comment, a
    // ZIP64 locator it refuses): what it may read until then is bounded, so that no directory
    // costs more than a few tens of MiB or a second, whichever it reads.
    struct Reader {
        Source source;
        std::vector<char> piece = std::vector<char>(1 << 16);
        qint64 directoryLeft = DirectoryReadCap; // -1 once the first member is reached
        bool directoryTooBig = false;
    } reader{{v, budget}};
    archive_read_set_callback_data(a.get(), &reader);
    archive_read_set_read_callback(a.get(), [](archive*, void* data, const void** buffer) {
        auto* r = static_cast<Reader*>(data);
        *buffer = r->piece.data();
        qint64 want = qint64(r->piece.size());
        if (r->directoryLeft >= 0) {
            if (r->directoryLeft == 0) {
                r->directoryTooBig = true;
                return la_ssize_t(-1);
            }
            want = std::min(want, r->directoryLeft);
        }
        const qint64 n = r->source.read(r->piece.data(), want);
        if (r->directoryLeft >= 0 && n > 0)
            r->directoryLeft -= n;
        return la_ssize_t(n);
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
    const auto unreadable = [&] {
        if (reader.directoryTooBig)
            *unchecked = tooManyMembers();
        else if (!budget.spent())
            *unchecked = QStringLiteral("its directory cannot be read");
        return QString();
    };
    if (archive_read_open1(a.get()) != ARCHIVE_OK)
        return unreadable();
    int members = 0, checked = 0;
    qint64 decoded = 0;
    std::vector<char> buffer(1 << 16);
    archive_entry* entry = nullptr;
    for (int r; (r = archive_read_next_header(a.get(), &entry)) != ARCHIVE_EOF;) {
        if (r < ARCHIVE_WARN && members == 0)
            return unreadable();
        if (r < ARCHIVE_WARN || budget.spent())
            return {};
        reader.directoryLeft = -1;
        if (++members > MemberCap) {
            *unchecked = tooManyMembers();
            return {};
        }
        const QString name = QString::fromUtf8(
            archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry) : "");
        if (archive_entry_is_encrypted(entry))
            continue;
        // Decoded while it arrived: the member the directory lists in this place, if the
        // directory and its local header say the same of it and it is the one libarchive read.
        if (const size_t k = size_t(members - 1); k < listed.size()) {
            const Header& m = listed[k].header;
            const char* read = archive_entry_pathname(entry);
            if ((m.flags & 0x9) == 0 && archive_entry_size_is_set(entry) &&
                archive_entry_size(entry) == qint64(m.length) && read && listed[k].name == read &&
                decodedAhead(zipMember(m.local, m, listed[k].name), budget)) {
                if (archive_read_data_skip(a.get()) != ARCHIVE_OK)
                    return {};
                ++checked;
                continue;
            }
        }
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
            if ((decoded += n) > DecodedCap) {
                *unchecked = tooBigToDecode();
                return {};
            }
            if (budget.spent())
                return {};
        }
        checked += judged;
    }
    if (checked == members)
        *verified = membersText(members) + QStringLiteral(", every CRC matches");
    return {};
}

} // namespace

const Format zipFormat = {
    [](const View& v) {
        return v.startsWith(0, "PK\x03\x04", 4) || v.startsWith(0, "PK\x05\x06", 4);
    },
    [](const View& v, const Budget& budget) {
        return std::optional<Report>(checkedMembers(zip(v), v, budget, zipDamage));
    },
    [](const View&) { return QStringLiteral(".zip"); },
    zipAhead,
};

} // namespace formats
} // namespace filecheck
