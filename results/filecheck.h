#pragma once

#include <QByteArrayView>
#include <QString>

// What a received file says about itself: the formats that commonly come off an Amiga are
// recognised, and their own structure tells whether the file arrived whole. A raw serial line
// has no checksum, so this is the only check there is. Parsing is bounded by the file: it never
// reads past its end, every step moves forward, and nothing is allocated.
namespace filecheck
{

struct Report {
    enum Status {
        Unrecognised, // no claim either way
        Whole,
        Truncated,
        Damaged, // whole, but its own checksums say a byte changed on the way
    };
    Status status = Unrecognised;
    QString format;       // "IFF ILBM picture", "Amiga executable", "text", "unknown format"
    qint64 size = 0;      // bytes in the file
    qint64 expected = -1; // bytes the format declares, where it declares them
    qint64 trailing = 0;  // bytes after the format's end, for a whole file
    QString why;          // for a truncated or damaged file: what is wrong, when not a size
    QString verified;     // for a whole file: what was checked ("1760 blocks, checksums good")

    bool incomplete() const { return status == Truncated; }
    bool damaged() const { return status == Damaged; }
    // Cut short or damaged: the user is warned, and quayline-recv exits 4.
    bool suspect() const { return incomplete() || damaged(); }
    // "IFF ILBM picture, complete", "ZIP archive, incomplete: ...", "unknown format".
    QString summary() const;
    // For the user, when the file is suspect: what is wrong and what to do about it.
    QString warning() const;
};

Report check(QByteArrayView bytes);
// The file is mapped, not read into memory; a file that cannot be mapped gets no claim.
Report checkFile(const QString& path);

} // namespace filecheck
