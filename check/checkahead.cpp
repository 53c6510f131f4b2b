#include "check/checkahead.h"

#include "check/filecheck.h"
#include "check/formats/ahead.h"
#include "check/formats/format.h"
#include "check/system.h"
#include "check/testing.h"
#include "common/workers.h"

#include <algorithm>
#include <cstring>

namespace filecheck
{

Ahead::Ahead() : d_(std::make_unique<Decoding>()) {}

Ahead::~Ahead() = default;

bool Ahead::start(int fd)
{
    return d_->start(fd);
}

void Ahead::grown(qint64 size)
{
    d_->grown(size);
}

void Ahead::quiet(const QByteArray& tail)
{
    d_->quiet(tail);
}

void Ahead::end()
{
    d_->end();
}

void Ahead::stop()
{
    d_->stop();
}

bool Ahead::started() const
{
    return d_->started_;
}

void testing::setAheadDelay(Ahead& ahead, std::chrono::microseconds delay)
{
    ahead.decoding().setDelay(delay);
}

bool formats::decodedAhead(const Member& m, const Budget& budget)
{
    return budget.ahead() && budget.ahead()->decoding().checked(m, budget);
}

Ahead::Decoding::~Decoding()
{
    stop();
}

bool Ahead::Decoding::start(int fd)
{
    stop();
    fd_ = system::ownReader(fd);
    if (fd_ < 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = sealed_ = ended_ = finished_ = waiting_ = hitEnd_ = false;
        size_ = sealAt_ = hitAt_ = at_ = resumeAt_ = 0;
        tail_.clear();
        passed_.clear();
        bufferAt_ = 0;
        bufferLength_ = 0;
    }
    started_ = running_ = true;
    workers::run([this] {
        run();
        // The last this job does with the object: stop() may destroy it right after.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        changed_.notify_all();
    });
    return true;
}

void Ahead::Decoding::grown(qint64 size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (size <= size_ || finished_)
        return;
    // The tail, written now, is the file's: what is left of it still follows.
    tail_.remove(0, std::min<qint64>(size - size_, tail_.size()));
    size_ = size;
    if (size_ > sealAt_ && !ended_)
        sealed_ = false;
    changed_.notify_all();
}

void Ahead::Decoding::quiet(const QByteArray& tail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_)
        return;
    tail_ = tail;
    sealed_ = true;
    sealAt_ = available();
    changed_.notify_all();
}

void Ahead::Decoding::end()
{
    std::lock_guard<std::mutex> lock(mutex_);
    tail_.clear();
    sealed_ = ended_ = true;
    sealAt_ = size_;
    changed_.notify_all();
}

void Ahead::Decoding::stop()
{
    if (started_) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !running_; });
        started_ = false;
    }
    if (fd_ >= 0)
        system::closeReader(fd_);
    fd_ = -1;
}

bool Ahead::Decoding::checked(const Member& m, const Budget& budget) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto found =
            std::lower_bound(passed_.begin(), passed_.end(), m.dataAt,
                             [](const Member& p, qint64 at) { return p.dataAt < at; });
        if (found != passed_.end() && *found == m)
            return true;
        // Done, gone past it (it failed there, or never took it for a member), or waiting for
        // bytes it was not told of, or that will not come: the check decodes it itself.
        if (finished_ || waiting_ || resumeAt_ > m.dataAt || budget.spent() ||
            (blocked_ && !sealed_))
            return false;
        // A stopped budget says nothing here: asked again soon.
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

qint64 Ahead::Decoding::read(void* into, qint64 want)
{
    if (const long long delay = delayUs_.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    want = std::clamp<qint64>(want, 0, 1 << 20);
    std::unique_lock<std::mutex> lock(mutex_);
    const qint64 n = take(lock, want);
    if (n < 0)
        return -1;
    char* const to = static_cast<char*>(into);
    // Bytes of the tail are copied while it is held still; the file's are read without it.
    const qint64 fromFile = std::clamp<qint64>(size_ - at_, 0, n);
    if (n > fromFile)
        std::memcpy(to + fromFile, tail_.constData() + (at_ + fromFile - size_),
                    size_t(n - fromFile));
    const qint64 size = size_;
    lock.unlock();
    // A decoder asks for a few bytes at a time: the file is read in big pieces behind it.
    for (qint64 done = 0; done < fromFile;) {
        const qint64 at = at_ + done;
        if (at < bufferAt_ || at >= bufferAt_ + qint64(bufferLength_)) {
            bufferAt_ = at;
            bufferLength_ = 0;
            const qint64 ask = std::min<qint64>(BufferSize, size - at);
            if (qint64(buffer_.size()) < ask)
                buffer_.resize(size_t(
                    std::min<qint64>(BufferSize, std::max<qint64>(ask, 2 * buffer_.size()))));
            const qint64 got = system::readAt(fd_, buffer_.data(), ask, at);
            if (got <= 0)
                return -1; // the file is not as it was said to be: the end checks it all
            bufferLength_ = size_t(got);
        }
        const qint64 piece =
            std::min<qint64>(fromFile - done, bufferAt_ + qint64(bufferLength_) - at);
        std::memcpy(to + done, buffer_.data() + (at - bufferAt_), size_t(piece));
        done += piece;
    }
    at_ += n;
    return n;
}

void Ahead::Decoding::awaitBytes(std::unique_lock<std::mutex>& lock, qint64 want)
{
    const auto there = [&] { return stopping_ || sealed_ || available() - at_ >= want; };
    if (there())
        return;
    blocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, there);
    blocked_ = false;
}

qint64 Ahead::Decoding::skip(qint64 count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const qint64 n = take(lock, count);
    if (n < 0)
        return 0;
    at_ += n;
    return n;
}

qint64 Ahead::Decoding::take(std::unique_lock<std::mutex>& lock, qint64 want)
{
    awaitBytes(lock, want);
    if (stopping_)
        return -1;
    const qint64 n = std::clamp<qint64>(available() - at_, 0, want);
    if (n < want) {
        hitEnd_ = true;
        hitAt_ = available();
    }
    return n;
}

void Ahead::Decoding::passed(const Member& m, qint64 next)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (passed_.empty() || passed_.back().dataAt < m.dataAt)
        passed_.push_back(m);
    resumeAt_ = std::max(resumeAt_, next);
    changed_.notify_all();
}

void Ahead::Decoding::run()
{
    using namespace formats;
    // The first bytes say which format this is, and whether it decodes as it comes.
    char head[64];
    const qint64 got = read(head, sizeof head);
    const Format* format = nullptr;
    if (got > 0) {
        const View v(QByteArrayView(head, got));
        for (int i = 0; i < tableSize && !format; ++i)
            if (table[i]->starts && table[i]->starts(v))
                format = table[i];
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (format && format->ahead && !stopping_) {
        at_ = resumeAt_;
        hitEnd_ = false;
        lock.unlock();
        format->ahead(*this);
        lock.lock();
        if (!hitEnd_ || stopping_)
            break;
        // It ran out of bytes: when more come, it goes on from the last member it finished.
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping_ || ended_ || available() > hitAt_; });
        waiting_ = false;
        if (available() <= hitAt_)
            break;
    }
    finished_ = true;
    changed_.notify_all();
    lock.unlock();
    // A file waiting for its check holds nothing of this: no descriptor, no buffer.
    system::closeReader(fd_);
    fd_ = -1;
    std::vector<char>().swap(buffer_);
}

} // namespace filecheck
