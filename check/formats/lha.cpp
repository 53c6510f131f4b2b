#include "check/formats/format.h"

#include <lhasa.h>

#include <vector>

namespace filecheck
{
namespace formats
{
namespace
{

// Whether the bytes at at can be the start of a member's header, as far as they go: its method
// ("-lh5-") from byte 2 on, and room for the rest of it.
bool headerStart(const View& v, qint64 at)
{
    static const char pattern[] = "..-l...-";
    for (qint64 i = 2; i < 7; ++i)
        if (v.has(at + i, 1) && pattern[i] != '.' && v.data()[at + i] != uchar(pattern[i]))
            return false;
    return true;
}

// Whether a header's method is one an LHA program writes: -lh0- to -lh9-, -lha- to -lhe-,
// -lhx-, a directory's -lhd-, LArc's -lzs-, -lz4-, -lz5-.
bool knownMethod(const View& v, qint64 at)
{
    bool ok = true;
    const uchar c = v.byte(at + 4, ok), d = v.byte(at + 5, ok);
    if (!ok)
        return false;
    if (c == 'h')
        return (d >= '0' && d <= '9') || (d >= 'a' && d <= 'e') || d == 'x';
    return c == 'z' && (d == 's' || d == '4' || d == '5');
}

// CRC-16/ARC, as a level 2 header keeps it of itself.
quint16 crc16(const uchar* p, qint64 n, quint16 crc = 0)
{
    for (qint64 i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xa001) : quint16(crc >> 1);
    }
    return crc;
}

// A level 2 header's length. OS-9/68k's LHa (its OS byte a 'K') gives the length of all of the
// header after that field, two bytes short.
qint64 level2Length(const View& v, qint64 at)
{
    bool ok = true;
    const qint64 length = v.le16(at, ok);
    return v.byte(at + 23, ok) == 'K' ? length + 2 : length;
}

// Whether a member's header is as it was written, by its own sums: a level 0 or 1 header's byte
// 1 is the sum of its first part's bytes after it; its extended headers (level 1 and 2) chain
// by their sizes, and their common one keeps a CRC of the whole header (that CRC taken as 0).
bool headerSumGood(const View& v, qint64 at)
{
    bool ok = true;
    const uchar size = v.byte(at, ok), level = v.byte(at + 20, ok);
    if (!ok || level > 2)
        return false;
    if (level < 2) {
        if (!v.has(at + 2, size))
            return false;
        uchar sum = 0;
        for (qint64 i = at + 2; i < at + 2 + size; ++i)
            sum = uchar(sum + v.data()[i]);
        if (sum != v.byte(at + 1, ok))
            return false;
        if (level == 0)
            return true;
    }
    // Where the extended headers may go: a level 2 header says its length, a level 1 header's
    // are counted in its packed size.
    const qint64 limit = level == 2 ? at + level2Length(v, at) : at + 2 + size + v.le32(at + 7, ok);
    qint64 field = level == 2 ? at + 24 : at + 2 + size - 2; // the next one's size
    qint64 crcAt = -1;
    for (;;) {
        const qint64 next = v.le16(field, ok);
        if (!ok)
            return false;
        if (next == 0)
            break;
        const qint64 ext = field + 2;
        if (next < 3 || ext + next > limit || !v.has(ext, next))
            return false;
        if (v.data()[ext] == 0 && next >= 5)
            crcAt = ext + 1;
        field = ext + next - 2;
    }
    // Without a CRC of its own, a level 2 header lhasa declines has nothing to vouch for it.
    if (crcAt < 0)
        return level < 2;
    const qint64 end = level == 2 ? limit : field + 2;
    const uchar zero[2] = {0, 0};
    quint16 crc = crc16(v.data() + at, crcAt - at);
    crc = crc16(zero, 2, crc);
    crc = crc16(v.data() + crcAt + 2, end - crcAt - 2, crc);
    return crc == v.le16(crcAt, ok);
}

// LhA/LZH: members walked by their header and compressed sizes to the closing 0 byte. *count,
// when given, is the number of members walked; *offsets where their headers are.
Report lha(const View& v, const Budget& budget, qint64* count = nullptr,
           std::vector<qint64>* offsets = nullptr)
{
    const QString name = QStringLiteral("LhA archive");
    const qint64 n = v.size();
    qint64 at = 0;
    qint64 members = 0;
    qint64 ignored = 0;
    qint64& walked = count ? *count : ignored;
    bool larcOnly = true; // every member packed by one of LArc's methods, -lzs-, -lz4-, -lz5-
    for (;;) {
        walked = members;
        if (budget.spent())
            return unrecognised(name, n);
        bool ok = true;
        // LArc writes no end mark: its archive ends with the file.
        if (at == n && members > 0 && larcOnly)
            return whole(name, n, n);
        if (at == n)
            return truncated(name, n, -1, QStringLiteral("the end-of-archive mark is missing"));
        const uchar first = v.byte(at, ok);
        if (first == 0) {
            // A member's header right behind the mark: the mark is that header's size, changed.
            if (v.has(at, 7) && v.startsWith(at + 2, "-l", 2) && v.byte(at + 6, ok) == '-')
                return damaged(
                    name, n, QStringLiteral("the header of member %1 is damaged").arg(members + 1));
            return whole(name, n, at + 1);
        }
        // A byte or two where the end mark belongs that no header's size can be, or a few that
        // cannot begin a header: lhasa reads no header there, and takes them for the end.
        if (members > 0 && ((n - at <= 2 && first < 20) || !headerStart(v, at)) && n - at < 22)
            return whole(name, n, at);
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
            next = at + level2Length(v, at) + packed;
        } else {
            return unrecognised(name, n);
        }
        larcOnly = larcOnly && v.startsWith(at + 2, "-lz", 3);
        ++members;
        if (offsets)
            offsets->push_back(at);
        if (!ok || next <= at)
            return unrecognised(name, n);
        if (next > n)
            return truncated(name, n, -1, QStringLiteral("member %1 is cut short").arg(members));
        at = next;
    }
}

// lhasa reading through what S offers: the check's Source, or Decoding while the file arrives.
// lhasa is given a skip of its own: without one it skips by reading, and never takes a read of
// nothing for the end.
template <typename S> struct Lhasa {
    std::unique_ptr<LHAInputStream, decltype(&lha_input_stream_free)> stream{nullptr,
                                                                             lha_input_stream_free};
    std::unique_ptr<LHAReader, decltype(&lha_reader_free)> reader{nullptr, lha_reader_free};

    explicit Lhasa(S& s)
    {
        static const LHAInputStreamType type = {
            [](void* handle, void* buf, size_t len) {
                return int(
                    static_cast<S*>(handle)->read(buf, qint64(std::min<size_t>(len, 1 << 20))));
            },
            [](void* handle, size_t bytes) {
                return int(static_cast<S*>(handle)->skip(qint64(bytes)) == qint64(bytes));
            },
            [](void*) {}};
        stream.reset(lha_input_stream_new(&type, &s));
        if (stream)
            reader.reset(lha_reader_new(stream.get()));
    }
};

// Whether lhasa decodes a member of this method: a directory, or a method it does not know,
// has nothing to check.
bool decodable(const LHAFileHeader* header)
{
    static const char* const methods[] = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-",
                                          "-lh7-", "-lhx-", "-lz5-", "-lzs-", "-lz4-",
                                          "-pm0-", "-pm1-", "-pm2-"};
    for (const char* m : methods)
        if (!std::strcmp(header->compress_method, m))
            return true;
    return false;
}

Member memberOf(const LHAFileHeader* header, qint64 dataAt)
{
    return {dataAt, qint64(header->compressed_length), qint64(header->length), header->crc,
            QByteArray(header->compress_method, 5)};
}

// The members of an LhA archive decoded while it arrives, each as the check at the end would.
void lhaAhead(Decoding& ahead)
{
    Lhasa<Decoding> lhasa(ahead);
    if (!lhasa.reader)
        return;
    int members = 0;
    qint64 decoded = 0;
    while (LHAFileHeader* header = lha_reader_next_file(lhasa.reader.get())) {
        if (++members > MemberCap)
            return;
        if (!decodable(header))
            continue;
        if ((decoded += qint64(header->length)) > DecodedCap)
            return;
        const qint64 dataAt = ahead.at();
        if (!lha_reader_check(lhasa.reader.get(), nullptr, nullptr))
            return; // the check at the end says what is wrong
        ahead.passed(memberOf(header, dataAt), dataAt + qint64(header->compressed_length));
    }
}

// The members of a whole LhA archive, each decoded by lhasa to check its CRC-16 (as for ZIP),
// but for those decoded while the file arrived.
QString lhaDamage(const View& v, const Budget& budget, QString* verified, QString* unchecked)
{
    Source source{v, budget};
    Lhasa<Source> lhasa(source);
    if (!lhasa.reader)
        return {};
    LHAReader* const reader = lhasa.reader.get();
    // lhasa takes a header it refuses (its checksum, its CRC, a size that makes no sense) for the
    // end of the archive: each member the walk found must be one lhasa read.
    qint64 walked = 0;
    std::vector<qint64> offsets;
    lha(v, budget, &walked, &offsets);
    int members = 0, checked = 0;
    qint64 decoded = 0;
    while (LHAFileHeader* header = lha_reader_next_file(reader)) {
        if (budget.spent())
            return {};
        if (++members > MemberCap) {
            *unchecked = tooManyMembers();
            return {};
        }
        if (!decodable(header))
            continue;
        if ((decoded += qint64(header->length)) > DecodedCap) {
            *unchecked = tooBigToDecode();
            return {};
        }
        if (decodedAhead(memberOf(header, source.at), budget)) {
            ++checked;
            continue;
        }
        if (!lha_reader_check(reader, nullptr, nullptr)) {
            if (budget.spent())
                return {};
            return QStringLiteral("the CRC of member %1 (%2) does not match")
                .arg(members)
                .arg(QString::fromLocal8Bit(header->filename ? header->filename : ""));
        }
        ++checked;
    }
    if (budget.spent())
        return {};
    // A header whose own sum is good is one lhasa declines to read (Amiga LhA 1.22's empty
    // directories, with no name): what follows it goes unchecked, but nothing in it changed.
    // lhasa passes over a header it declines, or ends there: each the walk found must be as it
    // was written, by its own sums, and of a method some LHA program writes.
    if (members < walked) {
        for (size_t i = 0; i < offsets.size(); ++i)
            if (!headerSumGood(v, offsets[i]) || !knownMethod(v, offsets[i]))
                return QStringLiteral("the header of member %1 is damaged").arg(i + 1);
        return {};
    }
    if (checked == members && members > 0)
        *verified = membersText(members) + QStringLiteral(", every CRC matches");
    return {};
}

} // namespace

const Format lhaFormat = {
    // A header's method from byte 2 on, "-lh5-": a file cut inside its first header is one.
    [](const View& v) {
        bool ok = true;
        return v.has(0, 7) && v.startsWith(2, "-l", 2) && v.byte(6, ok) == '-';
    },
    [](const View& v, const Budget& budget) {
        return std::optional<Report>(checkedMembers(lha(v, budget), v, budget, lhaDamage, true));
    },
    [](const View&) { return QStringLiteral(".lha"); },
    lhaAhead,
};

} // namespace formats
} // namespace filecheck
