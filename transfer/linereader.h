#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Reads a serial device on a thread of its own, blocked in read() until bytes come, and keeps
// them until the owner takes them. An event loop would poll before every read, which costs the
// kernel more than the read itself; this way the owner is woken once per batch instead.
//
// wake() is called on the reader's thread: at the first byte after a pause, then whenever 256 KiB
// or 50 ms of bytes have gathered, and once when the line ends. After a wake the owner calls
// rearm() before it looks, so that bytes arriving while it looks wake it again.
class LineReader
{
public:
    static constexpr qint64 WakeBytes = 256 * 1024;
    static constexpr qint64 ReadSize = 64 * 1024; // more than any driver hands over at once
    static constexpr std::chrono::milliseconds WakeInterval{50};

    // fd must be a blocking descriptor that returns at least one byte per read (VMIN 1).
    LineReader(int fd, std::function<void()> wake);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Ends the thread and returns once it has ended; the descriptor is left non-blocking and
    // open, and what was read stays to be taken.
    void stop();
    // After stop(): takes what the device still holds, without waiting for more.
    void drain(int maxReads);

    void rearm() { wakePending_.store(false); }
    qint64 available() const;
    qint64 take(char* into, qint64 maxBytes);
    // How long ago the newest byte arrived.
    qint64 msSinceLastByte() const;
    // True once a read found the line gone (EOF or an error); endError() is its errno, 0 for EOF.
    bool ended() const { return ended_.load(); }
    int endError() const { return endError_.load(); }

private:
    using Steady = std::chrono::steady_clock;

    void run();
    void append(const char* data, qint64 size, Steady::time_point now);

    const int fd_;
    const std::function<void()> wake_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> endError_{0};

    mutable std::mutex mutex_;
    std::vector<char> buffer_; // bytes from head_ on are waiting
    size_t head_ = 0;
    Steady::time_point lastByte_;

    // Touched by the reader's thread only. The chunk is made before the thread starts, so the
    // thread allocates nothing and the C library sets up no memory arena for it.
    std::vector<char> chunk_;
    qint64 sinceWake_ = 0;
    Steady::time_point lastWake_;
};

#endif
