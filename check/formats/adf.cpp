#include "check/formats/format.h"

#include <vector>

namespace filecheck
{
namespace formats
{
namespace
{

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

} // namespace

const Format adfFormat = {
    nullptr,
    adf,
    [](const View&) { return QStringLiteral(".adf"); },
};

} // namespace formats
} // namespace filecheck
