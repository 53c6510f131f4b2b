#include "serial/linereader.h"

#include "common/system.h"
#include "serial/system.h"

#include <algorithm>
#include <cstring>
#include <utility>

std::chrono::microseconds LineReader::gather(qint64 bitsPerSecond, bool pullable)
{
    if (bitsPerSecond <= 0)
        return std::chrono::microseconds(0);
    constexpr qint64 DriverBuffer = 4096;
    const qint64 fillUs = DriverBuffer * 10 * 1000000 / bitsPerSecond;
    return std::min<std::chrono::microseconds>(std::chrono::microseconds(fillUs / 4),
                                               pullable ? MaxGatherPullable : MaxGather);
}

LineReader::LineReader(Handle fd, std::function<void()> wake, std::chrono::microseconds gather,
                       bool marked)
    : fd_(fd), wake_(std::move(wake)), gather_(gather), marked_(marked), chunk_(ReadSize),
      unmarked_(marked ? ReadSize + 1 : 0)
{
    serial::system::prepareInterrupt();
    // Room for the first reads, so that the thread rarely needs more. Untouched, it costs no
    // memory until bytes fill it.
    for (qint64 i = 0; i < 2 * WakeBytes / BlockBytes; ++i) {
        spare_.emplace_back();
        spare_.back().reserve(BlockBytes);
    }
    lastByte_ = lastWake_ = Steady::now() - std::chrono::hours(1);
    for (Steady::time_point& t : readAt_)
        t = lastByte_;
    // The thread takes no signal but its own: SIGINT and the like stay with the program's
    // threads, which have handlers for them.
    thread_ = common::system::startWithoutSignals([this] { run(); });
}

LineReader::~LineReader()
{
    stop();
}

void LineReader::run()
{
    serial::system::takeInterrupt();

    while (!stopping_.load()) {
        int error = 0;
        const qint64 n =
            serial::system::readSome(fd_, chunk_.data(), qint64(chunk_.size()), &error);
        if (n > 0) {
            const Steady::time_point now = Steady::now();
            reads_.fetch_add(1, std::memory_order_relaxed);
            const qint64 kept = unmark(n);
            const char* bytes = marked_ ? unmarked_.data() : chunk_.data();
            bytesRead_.fetch_add(kept, std::memory_order_relaxed);
            if (serial::system::errorFlagsInStatus())
                commStatus(); // a break or an error seen now is placed by the bytes read so far
            const Steady::time_point arrived = arrivalOf(n, now);
            const std::chrono::microseconds pause = gatherTime(n, now);
            gathered_ = pause.count() > 0;
            // A line that stops gathering is announced at once, so the owner knows to look
            // again by itself.
            const bool turnedFast = pause.count() == 0 && gathering_.load();
            gathering_.store(pause.count() > 0);
            if (kept > 0)
                append(bytes, kept, now, arrived, turnedFast);
            if (pause.count() > 0 && !stopping_.load())
                gatherFor(pause);
            continue;
        }
        if (n == 0)
            continue;
        endError_.store(error);
        ended_.store(true);
        wakePending_.store(true);
        wake_();
        return;
    }
}

LineReader::Steady::time_point LineReader::arrivalOf(qint64 n, Steady::time_point now)
{
    slowed_ = false;
    if (!gathered_) {
        pieceBytes_ = n; // the read waited for these: one delivery of the driver's
        return now;
    }
    // The bytes came after the last read, at most as fast as the reads before it brought theirs.
    const Steady::time_point last = readAt_[(nextRead_ + History - 1) % History];
    qint64 bytes = 0;
    for (int i = 1; i < History; ++i)
        bytes += readBytes_[(nextRead_ + i) % History];
    const qint64 span =
        std::chrono::duration_cast<std::chrono::microseconds>(last - readAt_[nextRead_]).count();
    const qint64 since = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
    if (bytes <= 0 || span <= 0 || since <= 0)
        return now;
    const double perUs = double(bytes) / double(span);
    const double full = perUs * double(since); // had the line run all through the gathering
    if (double(n) >= full)
        return now;
    slowed_ = double(n) < full * 0.75;
    return last + std::chrono::microseconds(qint64(double(n) / perUs));
}

qint64 LineReader::unmark(qint64 n)
{
    if (!marked_)
        return n;
    const qint64 before = bytesRead_.load(std::memory_order_relaxed);
    qint64 out = 0;
    for (qint64 i = 0; i < n; ++i) {
        if (markState_ == 0) {
            // The bytes up to the next \377 as they are, in one piece.
            const char* from = chunk_.data() + i;
            const void* mark = std::memchr(from, '\xff', size_t(n - i));
            const qint64 run = mark ? static_cast<const char*>(mark) - from : n - i;
            std::memcpy(unmarked_.data() + out, from, size_t(run));
            out += run;
            i += run;
            if (i < n)
                markState_ = 1;
            continue;
        }
        const char c = chunk_[size_t(i)];
        switch (markState_) {
        case 1:
            markState_ = c == '\0' ? 2 : 0;
            if (c == '\xff') {
                unmarked_[size_t(out++)] = c; // a \377 of the data, doubled
            } else if (c != '\0') {
                // Not a mark (no driver sends this): both bytes are kept as they came.
                unmarked_[size_t(out++)] = '\xff';
                unmarked_[size_t(out++)] = c;
            }
            break;
        default: {
            markState_ = 0;
            std::lock_guard<std::mutex> lock(mutex_);
            if (c == '\0') {
                // A break: its byte was never sent.
                ++marks_.breaks;
                ++marks_.dropped;
                if (marks_.breakAt.size() < LineCounts::MaxPlaces)
                    marks_.breakAt << before + out;
            } else {
                if (marks_.errorAt.size() < LineCounts::MaxPlaces)
                    marks_.errorAt << before + out;
                unmarked_[size_t(out++)] = c;
            }
            break;
        }
        }
    }
    return out;
}

LineCounts LineReader::marks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_;
}

std::chrono::microseconds LineReader::gatherTime(qint64 n, Steady::time_point now)
{
    const Steady::time_point since = readAt_[nextRead_]; // the read History reads ago
    readAt_[nextRead_] = now;
    readBytes_[nextRead_] = n;
    nextRead_ = (nextRead_ + 1) % History;
    if (n >= ShortRead || gather_.count() == 0)
        return std::chrono::microseconds(0);
    qint64 bytes = 0;
    for (qint64 b : readBytes_)
        bytes += b;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(now - since);
    // The line slowed or stopped: the next byte is timed as it comes. And a driver that hands
    // bytes over seldom is not left to gather: its bytes could not be timed within a delivery.
    if (slowed_ || pieceBytes_ * span.count() > bytes * qint64(MaxPieceGap.count()) * 1000)
        return std::chrono::microseconds(0);
    // As long as GatherBytes take at the rate the last reads came in, within the limits.
    const auto time = std::min<std::chrono::microseconds>(
        {gather_, std::chrono::microseconds(gatherLimit_.load()),
         std::chrono::microseconds(span.count() * GatherBytes / bytes)});
    return time < MinGather ? std::chrono::microseconds(0) : time;
}

void LineReader::gatherFor(std::chrono::microseconds time)
{
    serial::system::sleepFor(time);
    // Bytes held back by the wake interval are handed over now if the line has paused: no read
    // may come soon to announce them.
    if (unannounced_ && !wakePending_.load() && queued() == 0) {
        sinceWake_ = 0;
        unannounced_ = false;
        lastWake_ = Steady::now();
        wakePending_.store(true);
        wake_();
    }
}

void LineReader::append(const char* data, qint64 size, Steady::time_point now,
                        Steady::time_point arrived, bool forceWake)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (qint64 left = size; left > 0;) {
            if (incoming_.empty() || qint64(incoming_.back().size()) == BlockBytes) {
                if (spare_.empty()) {
                    spare_.emplace_back();
                    spare_.back().reserve(BlockBytes);
                }
                incoming_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
            std::vector<char>& block = incoming_.back();
            const qint64 step = std::min<qint64>(left, BlockBytes - qint64(block.size()));
            block.insert(block.end(), data, data + step);
            data += step;
            left -= step;
        }
        incomingBytes_ += size;
        lastByte_ = std::max(lastByte_, arrived);
    }
    sinceWake_ += size;
    if (wakePending_.load()) {
        unannounced_ = false; // the owner has yet to look; it will find these too
        return;
    }
    if (forceWake || sinceWake_ >= WakeBytes || now - lastWake_ >= WakeInterval) {
        sinceWake_ = 0;
        unannounced_ = false;
        lastWake_ = now;
        wakePending_.store(true);
        wake_();
        return;
    }
    unannounced_ = true;
}

void LineReader::stop()
{
    if (!thread_.joinable())
        return;
    stopping_.store(true);
    wakePending_.store(true); // the owner is closing and looks for itself
    serial::system::interruptReader(fd_, thread_);
    // On Windows the read in progress ends by its timeout.
    thread_.join();
}

void LineReader::drain(int maxReads)
{
    if (thread_.joinable() || ended())
        return;
    for (int i = 0; i < maxReads; ++i) {
        int error = 0;
        const qint64 n =
            serial::system::readSome(fd_, chunk_.data(), qint64(chunk_.size()), &error);
        if (n <= 0)
            return;
        const qint64 kept = unmark(n);
        bytesRead_.fetch_add(kept, std::memory_order_relaxed);
        const Steady::time_point now = Steady::now();
        if (kept > 0)
            append(marked_ ? unmarked_.data() : chunk_.data(), kept, now, now);
    }
}

qint64 LineReader::queued() const
{
    return commStatus();
}

qint64 LineReader::commStatus() const
{
    serial::system::DriverStatus status;
    if (!serial::system::driverStatus(fd_, &status))
        return 0;
    if (status.framing)
        framing_.fetch_add(1);
    if (status.parity)
        parity_.fetch_add(1);
    if (status.overrun)
        overrun_.fetch_add(1);
    if (status.bufferOverrun)
        bufferOverrun_.fetch_add(1);
    if (status.lineBreak) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++marks_.breaks;
        if (marks_.breakAt.size() < LineCounts::MaxPlaces)
            marks_.breakAt << bytesRead_.load();
    }
    return status.queued;
}

LineCounts LineReader::errorCounts() const
{
    commStatus();
    LineCounts counts = marks();
    counts.framing = framing_.load();
    counts.parity = parity_.load();
    counts.overrun = overrun_.load();
    counts.bufferOverrun = bufferOverrun_.load();
    counts.received = bytesRead_.load();
    return counts;
}

qint64 LineReader::available() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return takenBytes_ + incomingBytes_;
}

qint64 LineReader::take(char* into, qint64 maxBytes)
{
    qint64 n = 0;
    while (n < maxBytes) {
        if (taken_.empty()) {
            // The owner's side is used up: it changes places with what has come, and gives back
            // the blocks it has read, so the copy below runs outside the lock and never holds up
            // the reader's next read.
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::vector<char>& block : used_) {
                block.clear();
                spare_.push_back(std::move(block));
            }
            used_.clear();
            taken_.swap(incoming_);
            takenBytes_ = std::exchange(incomingBytes_, 0);
            takenHead_ = 0;
            if (taken_.empty())
                break;
        }
        const std::vector<char>& block = taken_.front();
        const qint64 step = std::min<qint64>(maxBytes - n, qint64(block.size() - takenHead_));
        std::memcpy(into + n, block.data() + takenHead_, size_t(step));
        takenHead_ += size_t(step);
        takenBytes_ -= step;
        n += step;
        takenTotal_ += step;
        if (takenHead_ == block.size()) {
            used_.push_back(std::move(taken_.front()));
            taken_.pop_front();
            takenHead_ = 0;
        }
    }
    return n;
}

QByteArray LineReader::peek() const
{
    QByteArray waiting;
    size_t head = takenHead_;
    for (const std::vector<char>& block : taken_) {
        waiting.append(block.data() + head, qsizetype(block.size() - head));
        head = 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::vector<char>& block : incoming_)
        waiting.append(block.data(), qsizetype(block.size()));
    return waiting;
}

qint64 LineReader::msSinceLastByte() const
{
    Steady::time_point last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = lastByte_;
    }
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - last);
    return std::max<qint64>(0, age.count());
}
