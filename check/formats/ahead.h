#pragma once

// The inside of the check while the file arrives (check/checkahead.h): what a format's decoding
// reads through on its thread, and what the check of the whole file asks of it.
#include "check/checkahead.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace filecheck
{
class Budget;

class Ahead::Decoding
{
public:
    // A member as its header describes it, with where its data starts. The check of the whole
    // file takes a member as done only when it reads the same header to the same place: the
    // bytes a file being received already holds never change.
    struct Member {
        qint64 dataAt = -1;
        qint64 packed = 0;
        qint64 length = 0;
        quint32 crc = 0;
        QByteArray method;
        bool operator==(const Member& o) const
        {
            return dataAt == o.dataAt && packed == o.packed && length == o.length && crc == o.crc &&
                   method == o.method;
        }
    };

    ~Decoding();

    // For the check of the whole file: true when m was decoded here and its CRC matched. While
    // this is still on its way to m, or at it, it waits, as long as the budget lasts.
    bool checked(const Member& m, const Budget& budget) const;

    // For a format's decoding on the thread. Reads block until the bytes are there, or the end
    // is; -1 once stopped.
    qint64 read(void* into, qint64 want);
    qint64 skip(qint64 count); // how far it went
    qint64 at() const { return at_; }
    // m's CRC matched; the next member's header starts at next.
    void passed(const Member& m, qint64 next);

    // For tests (check/testing.h): each read of the file waits this long first.
    void setDelay(std::chrono::microseconds delay) { delayUs_ = delay.count(); }

private:
    friend class Ahead;
    bool start(int fd);
    void grown(qint64 size);
    void quiet(const QByteArray& tail);
    void end();
    void stop();

    void run();
    // Until want bytes are there past at_, or no more can come for now.
    void awaitBytes(std::unique_lock<std::mutex>& lock, qint64 want);
    // The bytes a read or skip of want gets once they are there (marking where they ended when
    // they fall short), or -1 once stopped.
    qint64 take(std::unique_lock<std::mutex>& lock, qint64 want);
    qint64 available() const { return size_ + tail_.size(); }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool started_ = false; // by start(), until stop()
    bool running_ = false; // the decoding's job has yet to return
    int fd_ = -1;
    qint64 size_ = 0;
    QByteArray tail_;
    bool sealed_ = false; // no bytes beyond available() for now
    bool ended_ = false;  // nor ever
    bool stopping_ = false;
    qint64 sealAt_ = 0;
    bool hitEnd_ = false; // a read found the bytes ended, at hitAt_ bytes
    qint64 hitAt_ = 0;
    bool waiting_ = false;       // for bytes beyond those, which may never come
    bool blocked_ = false;       // in a read, for bytes not there yet
    bool finished_ = true;       // the thread does no more (or never started)
    qint64 at_ = 0;              // where the decoding reads; its thread's own
    qint64 resumeAt_ = 0;        // where it starts again when bytes come after a seal it hit
    std::vector<Member> passed_; // in the file's order
    // What the thread read of the file last, for the small reads a decoder makes: no bigger
    // than the file needs, and given back with the descriptor once the thread is done.
    static constexpr qint64 BufferSize = 256 * 1024;
    std::vector<char> buffer_;
    qint64 bufferAt_ = 0;
    size_t bufferLength_ = 0;
    std::atomic<long long> delayUs_{0}; // set from any thread, read by the decoding's
};

namespace formats
{
using Decoding = Ahead::Decoding;
using Member = Ahead::Decoding::Member;

// True when the file was decoded while it arrived (budget has an Ahead) and m with it.
bool decodedAhead(const Member& m, const Budget& budget);
} // namespace formats

} // namespace filecheck
