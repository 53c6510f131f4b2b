#pragma once

#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <chrono>

// What a received file says about itself: the formats that commonly come off an Amiga are
// recognised, and their own structure tells whether the file arrived whole. A raw serial line
// has no checksum, so this is the only check there is. Parsing is bounded by the file: it never
// reads past its end, every step moves forward, and nothing is allocated.
namespace filecheck
{
class Ahead;

// How long a check may take, and a way to end it from another thread. Whatever the bytes, a
// check that runs out of either ends at once with no claim about the file.
class Budget
{
public:
    static constexpr std::chrono::milliseconds DefaultLimit{20000};

    explicit Budget(std::chrono::milliseconds limit = DefaultLimit)
        : deadline_(std::chrono::steady_clock::now() + limit)
    {
    }
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }
    bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }
    // Stopped, or out of time. Asked at every step of a walk, so the clock is read at every
    // 1024th only: a stop is seen at once, the time limit within a millisecond or so. Called
    // by the checking thread only.
    bool spent() const { return stopped_ || (++asked_ % 1024 == 0 && expired()); }
    // What was already decoded while the file arrived, for the check to take as done.
    void setAhead(const Ahead* ahead) { ahead_ = ahead; }
    const Ahead* ahead() const { return ahead_; }

private:
    const Ahead* ahead_ = nullptr;
    std::atomic<bool> stopped_{false};
    std::chrono::steady_clock::time_point deadline_;
    mutable unsigned asked_ = 0;
};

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
    QString unchecked;    // why its contents could not be judged, where they could not
    QString extension;    // for a file named by its format: ".zip", ".txt", ".bin", "" for none

    bool incomplete() const { return status == Truncated; }
    bool damaged() const { return status == Damaged; }
    // Cut short or damaged: the user is warned, and quayline-recv exits 4.
    bool suspect() const { return incomplete() || damaged(); }
    // "IFF ILBM picture, complete", "ZIP archive, incomplete: ...", "unknown format".
    QString summary() const;
    // For the user, when the file is suspect: what is wrong and what to do about it.
    QString warning() const;
};

Report check(QByteArrayView bytes, const Budget& budget = Budget());
// The file is mapped, not read into memory; a file that cannot be mapped gets no claim. With a
// tail, the check is of the file followed by those bytes (what a transfer still holds).
Report checkFile(const QString& path, const Budget& budget = Budget(), QByteArrayView tail = {});
// The same for a file already open for reading, left open: a file is judged by what it holds,
// whatever its name leads to by now.
Report checkDescriptor(int fd, const Budget& budget = Budget());

} // namespace filecheck
