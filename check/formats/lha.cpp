#include "check/formats/format.h"

#include <lhasa.h>

namespace filecheck
{
namespace formats
{
namespace
{

// LhA/LZH: members walked by their header and compressed sizes to the closing 0 byte. *count,
// when given, is the number of members walked.
Report lha(const View& v, const Budget& budget, qint64* count = nullptr)
{
    const QString name = QStringLiteral("LhA archive");
    const qint64 n = v.size();
    qint64 at = 0;
    qint64 members = 0;
    qint64 ignored = 0;
    qint64& walked = count ? *count : ignored;
    for (;;) {
        walked = members;
        if (budget.spent())
            return unrecognised(name, n);
        bool ok = true;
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

// lhasa reading through what S offers: the check's Source, or Ahead while the file arrives.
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
    static const char* const methods[] = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                          "-lz5-", "-lzs-", "-lz4-", "-pm0-", "-pm1-", "-pm2-"};
    for (const char* m : methods)
        if (!std::strcmp(header->compress_method, m))
            return true;
    return false;
}

Ahead::Member memberOf(const LHAFileHeader* header, qint64 dataAt)
{
    return {dataAt, qint64(header->compressed_length), qint64(header->length), header->crc,
            QByteArray(header->compress_method, 5)};
}

// The members of an LhA archive decoded while it arrives, each as the check at the end would.
void lhaAhead(Ahead& ahead)
{
    Lhasa<Ahead> lhasa(ahead);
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
    lha(v, budget, &walked);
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
        if ((decoded += qint64(header->length)) > DecodedCap)
            return {};
        if (budget.ahead() && budget.ahead()->checked(memberOf(header, source.at), budget)) {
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
    if (members < walked)
        return QStringLiteral("the header of member %1 is damaged").arg(members + 1);
    if (checked == members && members > 0)
        *verified = membersText(members) + QStringLiteral(", every CRC matches");
    return {};
}

} // namespace

const Format lhaFormat = {
    [](const View& v) {
        bool ok = true;
        return v.has(0, 22) && v.startsWith(2, "-l", 2) && v.byte(6, ok) == '-';
    },
    [](const View& v, const Budget& budget) {
        return std::optional<Report>(checkedMembers(lha(v, budget), v, budget, lhaDamage));
    },
    [](const View&) { return QStringLiteral(".lha"); },
    lhaAhead,
};

} // namespace formats
} // namespace filecheck
