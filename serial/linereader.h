#pragma once

#include "serial/linecounts.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

// Reads a serial device on a thread of its own, blocked in a read until bytes come, and keeps
// them until the owner takes them. An event loop would poll before every read, which costs the
// kernel more than the read itself; this way the owner is woken once per batch instead.
//
// wake() is called on the reader's thread: at the first byte after a pause, then whenever 256 KiB
// or 50 ms of bytes have gathered, and once when the line ends. After a wake the owner calls
// rearm() before it looks, so that bytes arriving while it looks wake it again.
//
// A line that runs slowly hands over a few bytes at a time, and a reader that woke for each
// piece would cost more than the bytes are worth. After a short read the reader lets the driver
// gather before it reads again: for as long as about GatherBytes take to come at the rate of
// the last few reads, never longer than the port's speed allows (gather()), nor than the owner
// allows (setGatherLimit()). A line at 23,040 B/s then costs about eight reads a second, not
// hundreds, while one that runs flat out is never made to wait. A byte after a pause is still
// read at once.
//
// The quiet that ends a file counts from when the last byte arrived, not from when it was read:
// bytes gathered are timed by the rate the line has been running at (arrivalOf()), and a
// gather that brings less than the line had been bringing is the last for now, so that the
// next byte is timed as it comes. The driver is let gather only where it hands bytes over at
// least every MaxPieceGap: between its deliveries the time of a byte cannot be known.
class LineReader
{
public:
    static constexpr qint64 WakeBytes = 256 * 1024;
    static constexpr qint64 ReadSize = 64 * 1024; // more than any driver hands over at once
    static constexpr std::chrono::milliseconds WakeInterval{50};
    // A read shorter than this may be a slow line's, and the driver is left to gather; a line
    // flat out fills the driver's 4 KiB between reads.
    static constexpr qint64 ShortRead = 4096;
    // What a gathering is to bring, at the line's rate: every wake-up costs about the same
    // however few bytes it brings. Three quarters of what the driver holds; on a line that
    // runs at the port's speed gather() allows no more than a quarter.
    static constexpr qint64 GatherBytes = 3072;
    // Shorter gathering than this is not worth a sleep.
    static constexpr std::chrono::microseconds MinGather{1000};
    // The longest a byte waits in the driver, on a port that stays.
    static constexpr std::chrono::milliseconds MaxGather{160};
    // For a port that can be pulled out (a USB adapter): the kernel throws away what it holds
    // when the device goes, so no byte may wait there longer than this.
    static constexpr std::chrono::milliseconds MaxGatherPullable{15};
    // The longest time between the driver's deliveries for which the driver is let gather.
    static constexpr std::chrono::milliseconds MaxPieceGap{8};

    // How long the driver may gather at this many bits per second: never more than a quarter of
    // the time its 4 KiB buffer takes to fill (a byte is ten bits on the line), so no byte is
    // lost however fast the line runs, and never more than MaxGatherPullable on a port that
    // can vanish; 0 for no gathering.
    static std::chrono::microseconds gather(qint64 bitsPerSecond, bool pullable = false);

    // The one type that differs by system, hence the #ifdef.
#ifdef Q_OS_WIN
    // A comm port's HANDLE, with read timeouts of MAXDWORD, MAXDWORD and ReadTimeoutMs: a read
    // returns as soon as a byte is there, or empty after ReadTimeoutMs, when the reader looks
    // whether it is to stop (a synchronous read cannot be broken as a signal breaks one on Unix).
    using Handle = void*;
    static constexpr unsigned ReadTimeoutMs = 50;
#else
    // A blocking descriptor that returns at least one byte per read (VMIN 1).
    using Handle = int;
#endif
    // marked: the driver marks breaks and bytes with errors in place (PARMRK on Unix: a break
    // reads as \377 \0 \0, a damaged byte c as \377 \0 c, a \377 as two). The reader takes
    // the marks out, drops the byte of a break, which was never sent, and keeps where each was
    // (marks()).
    LineReader(Handle fd, std::function<void()> wake,
               std::chrono::microseconds gather = std::chrono::microseconds(0),
               bool marked = false);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Ends the thread and returns once it has ended; the descriptor is left non-blocking and
    // open, and what was read stays to be taken.
    void stop();
    // After stop(): takes what the device still holds, without waiting for more.
    void drain(int maxReads);

    void rearm()
    {
        wakePending_.store(false);
    }
    // Gathers no longer than this from the next read on, whatever the port's speed allows: the
    // owner's quiet ends a file within it of the last byte, and the bytes the driver holds
    // must be read before that.
    void setGatherLimit(std::chrono::microseconds most)
    {
        gatherLimit_.store(most.count());
    }
    // These three are for the owner's thread only.
    qint64 available() const;
    qint64 take(char* into, qint64 maxBytes);
    // A copy of what is waiting, left in place.
    QByteArray peek() const;
    // How long ago the newest byte arrived.
    qint64 msSinceLastByte() const;
    // True once a read found the line gone (EOF or an error); endError() is its errno, 0 for EOF.
    bool ended() const
    {
        return ended_.load();
    }
    int endError() const
    {
        return endError_.load();
    }
    // Whether bytes may be held without a wake for now: true unless the reader is gathering, in
    // which case it hands a slow line's bytes over itself, within twice the gathering time.
    bool mayHoldBack() const
    {
        return !gathering_.load();
    }
    // Bytes taken so far, all told: where the next byte taken is in what the port read.
    qint64 takenTotal() const
    {
        return takenTotal_;
    }
    // The breaks and the bytes with errors seen so far, with where they were among the bytes
    // read (breaks, dropped, breakAt and errorAt; the rest 0).
    LineCounts marks() const;
    // Reads that returned bytes, so far, and the bytes they returned (marks taken out).
    qint64 reads() const
    {
        return reads_.load();
    }
    qint64 bytesRead() const
    {
        return bytesRead_.load();
    }
    // Bytes the driver holds that have not been read yet.
    qint64 queued() const;
    // The port's error counts. Windows reports errors as flags that reading them clears
    // (ClearCommError), and the reader reads them too, so each flag seen counts one here.
    // Elsewhere the driver counts them itself, and only the marks and the bytes are here.
    LineCounts errorCounts() const;

private:
    using Steady = std::chrono::steady_clock;

    void run();
    // Takes the driver's marks out of n bytes read into chunk_, into unmarked_; how many are
    // left.
    qint64 unmark(qint64 n);
    void append(const char* data, qint64 size, Steady::time_point now, Steady::time_point arrived,
                bool forceWake = false);
    // When the last of n bytes read now arrived: now, unless the driver gathered them, when
    // the line's rate says how far into the gathering they ran.
    Steady::time_point arrivalOf(qint64 n, Steady::time_point now);
    // How long to let the driver gather after a read of n bytes; 0 for not at all.
    std::chrono::microseconds gatherTime(qint64 n, Steady::time_point now);
    void gatherFor(std::chrono::microseconds time);

    // What the driver holds, and the error flags it reports (ClearCommError on Windows) kept as
    // counts.
    qint64 commStatus() const;
    mutable std::atomic<qint64> framing_{0}, parity_{0}, overrun_{0}, bufferOverrun_{0};

    const Handle fd_;
    const std::function<void()> wake_;
    const std::chrono::microseconds gather_;
    const bool marked_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> endError_{0};
    std::atomic<bool> gathering_{false};
    std::atomic<qint64> gatherLimit_{std::numeric_limits<qint64>::max()}; // microseconds
    std::atomic<qint64> reads_{0};
    std::atomic<qint64> bytesRead_{0};

    // Bytes are kept in blocks of BlockBytes, used again once read: holding more never copies
    // what is held, as a vector that grows does (with its old and new storage both in memory).
    static constexpr qint64 BlockBytes = 64 * 1024;
    using Blocks = std::deque<std::vector<char>>;
    mutable std::mutex mutex_;
    Blocks incoming_; // filled by the reader, under the mutex
    qint64 incomingBytes_ = 0;
    std::vector<std::vector<char>> spare_; // empty, for the reader to fill
    Steady::time_point lastByte_;
    // The owner's side: what it took from incoming_ at once, how far into its first block it
    // has read, and the blocks it has read, given back at its next turn. Touched by the owner
    // only.
    Blocks taken_;
    size_t takenHead_ = 0;
    qint64 takenBytes_ = 0;
    std::vector<std::vector<char>> used_;
    qint64 takenTotal_ = 0;
    mutable LineCounts marks_; // under the mutex (ClearCommError counts breaks in a const call)

    // Touched by the reader's thread only. The chunk is made before the thread starts, so the
    // thread allocates nothing and the C library sets up no memory arena for it.
    std::vector<char> chunk_;
    std::vector<char> unmarked_;
    int markState_ = 0; // 1 after a \377, 2 after \377 \0
    qint64 sinceWake_ = 0;
    bool unannounced_ = false; // bytes appended since the last wake, not announced
    // The last few reads, for the rate the line runs at.
    static constexpr int History = 4;
    Steady::time_point readAt_[History];
    qint64 readBytes_[History] = {};
    int nextRead_ = 0;
    Steady::time_point lastWake_;
    bool gathered_ = false; // the driver gathered since the last read
    bool slowed_ = false;   // the last gathering brought less than the line had been bringing
    qint64 pieceBytes_ = 0; // what the driver handed over at once, the last time it was awaited
};
