#include "check/formats/format.h"

#include <vector>

namespace filecheck
{
namespace formats
{
namespace
{

// Whether a block of a hunk begins at at: one of the types the walk below knows.
bool hunkBlock(const View& v, qint64 at)
{
    bool ok = true;
    const quint32 type = v.be32(at, ok) & 0x3fffffff;
    return ok && type >= 0x3e7 && type <= 0x3fc && type != 0x3f3 && type != 0x3f5 &&
           type != 0x3f6 && type != 0x3f9 && type != 0x3fa && type != 0x3fb;
}

// Amiga executable: HUNK_HEADER, then every hunk's blocks walked to its HUNK_END.
Report hunks(const View& v, const Budget& budget)
{
    const QString name = QStringLiteral("Amiga executable");
    const qint64 n = v.size();
    bool ok = true;
    qint64 at = 4;
    auto cut = [&](const QString& why) { return truncated(name, n, -1, why); };
    auto longword = [&] { // the next, moved past
        const quint32 value = v.be32(at, ok);
        at += 4;
        return value;
    };
    auto longs = [&](qint64 count) { // skip count longwords, if they are there
        if (!v.has(at, count * 4))
            return ok = false;
        at += count * 4;
        return true;
    };
    // Names ending with a 0: each its length in longwords, then it, then extra longwords more.
    // False when the file ends first.
    auto names = [&](qint64 extra) {
        for (;;) {
            const quint32 len = longword();
            if (!ok)
                return false;
            if (len == 0)
                return true;
            if (!longs(qint64(len) + extra))
                return false;
        }
    };
    // Resident library names.
    if (!names(0))
        return cut(QStringLiteral("the header is cut short"));
    v.be32(at, ok); // table size
    const quint32 first = v.be32(at + 4, ok), last = v.be32(at + 8, ok);
    at += 12;
    if (!ok)
        return cut(QStringLiteral("the header is cut short"));
    if (last < first || last - first >= 0x10000)
        return unrecognised(name, n);
    const qint64 count = qint64(last) - first + 1;
    std::vector<qint64> sizes; // each hunk's size in bytes, as the header gives it
    for (qint64 i = 0; i < count; ++i) {
        const quint32 sz = longword();
        sizes.push_back(qint64(sz & 0x3fffffff) * 4);
        if (ok && (sz >> 30) == 3) // memory type given in a longword of its own
            at += 4;
        if (!ok || at > n)
            return cut(QStringLiteral("the header is cut short"));
    }
    auto missing = [&](qint64 done) {
        return cut(QStringLiteral("%1 of its %2 hunks arrived whole").arg(done).arg(count));
    };
    // A relocation names a hunk of the program and a place inside the one it is in: anything
    // else is a changed count or offset, not a file cut short.
    auto badRelocation = [&](qint64 hunk) {
        return damaged(
            name, n,
            QStringLiteral("the relocations of hunk %1 name places it does not have").arg(hunk));
    };
    // After the header's hunks, debug and symbol hunks may follow, each to its own HUNK_END:
    // they are walked too, so that a program cut in them is not whole.
    for (qint64 hunk = 0; hunk < count || (at < n && hunkBlock(v, at)); ++hunk) {
        const qint64 size = hunk < count ? sizes[size_t(hunk)] : 0;
        for (;;) {
            if (budget.spent())
                return unrecognised(name, n);
            const quint32 type = longword() & 0x3fffffff;
            if (!ok)
                return missing(hunk);
            if (type == 0x3f2) // HUNK_END
                break;
            switch (type) {
            case 0x3e9:   // HUNK_CODE
            case 0x3ea:   // HUNK_DATA
            case 0x3f1: { // HUNK_DEBUG
                const quint32 len = longword() & 0x3fffffff;
                if (ok && type != 0x3f1 && hunk < count && qint64(len) * 4 > size)
                    return damaged(
                        name, n,
                        QStringLiteral("hunk %1 is longer than its header says").arg(hunk));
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
                    const quint32 offsets = longword();
                    if (!ok)
                        return missing(hunk);
                    if (offsets == 0)
                        break;
                    const quint32 target = v.be32(at, ok);
                    if (ok && hunk < count && (target >= count || offsets > size))
                        return badRelocation(hunk);
                    if (!longs(qint64(offsets) + 1))
                        return missing(hunk);
                    if (hunk < count && type == 0x3ec)
                        for (qint64 k = at - qint64(offsets) * 4; k < at; k += 4)
                            if (qint64(v.be32(k, ok)) > size - 4)
                                return badRelocation(hunk);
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
                    const quint16 target = v.be16(at, ok);
                    if (ok && hunk < count && (target >= count || offsets > size))
                        return badRelocation(hunk);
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
            case 0x3f0: // HUNK_SYMBOL: names, each with its value
                if (!names(1))
                    return missing(hunk);
                break;
            case 0x3ef: // HUNK_EXT: definitions and references, ending with 0
                for (;;) {
                    const quint32 unit = longword();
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
                        const quint32 refs = longword();
                        if (!ok || !longs(refs))
                            return missing(hunk);
                    }
                }
                break;
            case 0x3e7:   // HUNK_UNIT
            case 0x3e8: { // HUNK_NAME
                const quint32 len = longword();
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

} // namespace

const Format hunkFormat = {
    [](const View& v) { return v.startsWith(0, "\0\0\x03\xf3", 4); },
    [](const View& v, const Budget& budget) { return std::optional<Report>(hunks(v, budget)); },
    [](const View&) { return QString(); }, // an Amiga program has no extension
};

} // namespace formats
} // namespace filecheck
