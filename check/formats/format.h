#pragma once

// What the file check's formats share: a bounds-checked view of the file, the reports they
// give, and the one table that names them all (formats/table.cpp). A format is a file of its own
// here with an entry in that table.
#include "check/filecheck.h"
#include "check/formats/ahead.h"
#include "check/system.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstring>
#include <optional>

namespace filecheck
{
namespace formats
{

// A file mapped into memory, read once from front to back by the walks that read it all: the
// pages behind them are let go as they go, so what the check holds stays the same however big
// the file is (the system keeps them cached, and brings them back if they are read again).
class Mapping
{
public:
    // Pages from keepFrom on are never let go: they hold bytes that are not the file's.
    Mapping(const uchar* base, qint64 size, qint64 keepFrom = -1)
        : base_(base), size_(size), keepFrom_(keepFrom < 0 ? size : keepFrom)
    {
    }
    // Lets go of the pages read since the last time, up to at, a megabyte at a time. A walk
    // that jumps back (a library that reads an archive's directory at its end first) starts a
    // new stretch there.
    void releaseBefore(const uchar* at)
    {
        static const qint64 page = system::pageSize();
        const qint64 upTo = std::min<qint64>({at - base_, size_, keepFrom_}) / page * page;
        if (upTo < from_)
            from_ = upTo;
        if (upTo - from_ < Step)
            return;
        system::releasePages(base_ + from_, upTo - from_);
        from_ = upTo;
    }

private:
    static constexpr qint64 Step = 1 << 20;
    const uchar* base_;
    qint64 size_;
    qint64 keepFrom_;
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
QString grouped(qint64 n);
Report whole(const QString& format, qint64 size, qint64 end);
Report truncated(const QString& format, qint64 size, qint64 expected, const QString& why = {});
Report damaged(const QString& format, qint64 size, const QString& why);
Report unrecognised(const QString& format, qint64 size);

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

// Decoding stops here, so a hostile archive cannot keep the check busy: past it, no claim.
inline constexpr qint64 DecodedCap = 256LL << 20;
inline constexpr int MemberCap = 10000;

QString membersText(int members);
QString tooManyMembers();
// What a check says of the members past DecodedCap.
QString tooBigToDecode();

// A whole archive's report, its members checked by their own CRCs (damage says what is wrong,
// empty when nothing is). The library sees the archive only, up to its end as the walk found it,
// or with toTheEnd the whole file (lhasa reads some headers longer than they say they are).
using MemberCheck = QString (*)(const View&, const Budget&, QString* verified, QString* unchecked);
Report checkedMembers(Report r, const View& v, const Budget& budget, MemberCheck damage,
                      bool toTheEnd = false);

// One format the check knows.
struct Format {
    // What its files start with; null for a format that tells by its own check (an ADF has no
    // signature at its start), which is asked when no signature matched.
    bool (*starts)(const View& v);
    // Its report, or nothing when the bytes turn out not to be this format after all.
    std::optional<Report> (*check)(const View& v, const Budget& budget);
    // The extension a file of it gets when it is named by its format: ".zip", "" for none.
    QString (*extension)(const View& v);
    // Decodes its members while the file arrives (see Ahead); null for a format with nothing
    // worth doing early.
    void (*ahead)(Decoding& ahead) = nullptr;
};

// The formats, each defined in its own file.
extern const Format iffFormat, hunkFormat, dmsFormat, zipFormat, lhaFormat, adfFormat;

// Every format, in the order they are asked.
extern const Format* const table[];
extern const int tableSize;

bool looksLikeText(const View& v);

} // namespace formats
} // namespace filecheck
