#include "receive/outputfile.h"

#include "common/sha256.h"
#include "common/system.h"
#include "common/writeall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

OutputFile::OutputFile(QObject* parent) : QIODevice(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!flushBatch())
            emit writeFailed(errorString());
    });
}

OutputFile::~OutputFile()
{
    finish();
}

bool OutputFile::openDescriptor(int fd, bool owned)
{
    finish();
    fd_ = fd;
    owned_ = owned;
    failed_ = false;
    written_ = 0;
    sinceWrite_.invalidate();
    batch_.clear();
    batch_.reserve(BatchSize);
    headTaker_ = nullptr;
    afterLimit_ = nullptr;
    head_.clear();
    limit_ = -1;
    bodyBytes_ = 0;
    ended_ = false;
    overflow_.clear();
    digest_.clear();
    hashStarted_ = false;
    setErrorString(QString());
    return QIODevice::open(WriteOnly | Unbuffered);
}

void OutputFile::setHeadTaker(HeadTaker take, qint64 maxHeld)
{
    headTaker_ = std::move(take);
    maxHeld_ = maxHeld;
    head_.clear();
}

void OutputFile::setLimit(qint64 limit)
{
    limit_ = limit;
    // Set by a head taker, before the bytes after the head are written: those reach it.
    if (limit_ >= 0 && bodyBytes_ >= limit_ && !headTaker_)
        reachedLimit();
}

void OutputFile::setAfterLimit(HeadTaker take, qint64 maxHeld)
{
    afterLimit_ = std::move(take);
    afterLimitHeld_ = maxHeld;
}

void OutputFile::reachedLimit()
{
    if (!afterLimit_) {
        endHere();
        return;
    }
    limit_ = -1;
    headTaker_ = std::exchange(afterLimit_, nullptr);
    maxHeld_ = afterLimitHeld_;
    head_.clear();
}

void OutputFile::endHere()
{
    if (ended_)
        return;
    ended_ = true;
    emit ended();
}

qint64 OutputFile::writeData(const char* data, qint64 size)
{
    if (failed_ || fd_ < 0)
        return -1;
    if (ended_) {
        overflow_.append(data, size);
        return size;
    }
    return writeBody(data, size) ? size : -1;
}

bool OutputFile::holdForHead(const char* data, qint64 size)
{
    head_.append(data, size);
    // Only "not yet" holds on: a Divert is taken at once, and the bytes after it are overflow.
    if (headTaker_(head_, false) == -1 && head_.size() < maxHeld_)
        return true;
    return releaseHead(false);
}

// What was held goes into the file, less the head the taker leaves out.
bool OutputFile::releaseHead(bool atEnd)
{
    const HeadTaker take = std::move(headTaker_);
    headTaker_ = nullptr;
    const QByteArray held = std::exchange(head_, QByteArray());
    const qint64 answer = take(held, atEnd || held.size() >= maxHeld_);
    if (answer == Divert) {
        overflow_.append(held);
        endHere();
        return true;
    }
    const qint64 leftOut = std::clamp<qint64>(answer, 0, held.size());
    return leftOut == held.size() || writeBody(held.constData() + leftOut, held.size() - leftOut);
}

bool OutputFile::writeBody(const char* data, qint64 size)
{
    if (ended_) {
        overflow_.append(data, size);
        return true;
    }
    if (headTaker_)
        return holdForHead(data, size);
    if (limit_ >= 0 && size >= limit_ - bodyBytes_) {
        // The rest is the next file's, or goes to the taker that says whether it is.
        const qint64 room = limit_ - bodyBytes_;
        bodyBytes_ += room;
        bool ok = room == 0 || writeKept(data, room);
        reachedLimit();
        if (size > room)
            ok = writeBody(data + room, size - room) && ok;
        return ok;
    }
    bodyBytes_ += size;
    return size == 0 || writeKept(data, size);
}

bool OutputFile::writeKept(const char* data, qint64 size)
{
    if (hashing_) {
        // Set up at the first byte: the hash's start-up is not free, and -q never needs it.
        startHash();
        hash_->add(data, size);
    }
    // Big pieces go straight out, and so do pieces after a lull; others wait for company.
    if (batch_.isEmpty() &&
        (size >= BatchSize || !sinceWrite_.isValid() || sinceWrite_.elapsed() >= FlushDelayMs / 2))
        return writeOut(data, size);
    batch_.append(data, size);
    if (batch_.size() >= BatchSize)
        return flushPending();
    if (!timer_.isActive())
        timer_.start(FlushDelayMs);
    return true;
}

bool OutputFile::flushPending()
{
    if (failed_)
        return false;
    // Only ever called at the end with a head still held: the timer flushes the batch alone.
    if (headTaker_ && !releaseHead(true))
        return false;
    return flushBatch();
}

bool OutputFile::flushBatch()
{
    timer_.stop();
    if (failed_)
        return false;
    if (batch_.isEmpty())
        return true;
    const bool ok = writeOut(batch_.constData(), batch_.size());
    batch_.resize(0); // keeps its memory for the next batch
    return ok;
}

void OutputFile::setWriteBehind(bool on)
{
    if (!on || behind_)
        return;
    behind_ = std::make_unique<WriteBehind>(fd_);
}

qint64 OutputFile::written() const
{
    return behind_ ? behind_->written() : written_;
}

bool OutputFile::writeOut(const char* data, qint64 size)
{
    if (behind_) {
        if (!behind_->put(QByteArray(data, qsizetype(size)))) {
            fail(behind_->error());
            return false;
        }
        sinceWrite_.restart();
        return true;
    }
    if (const int error = writeAll(fd_, data, size, [this](qint64 n) { written_ += n; })) {
        fail(error);
        return false;
    }
    sinceWrite_.restart();
    if (watcher_)
        watcher_(written_);
    return true;
}

void OutputFile::fail(int error)
{
    failed_ = true;
    // The cause as the system gave it, taken at once, before anything else can change errno.
    setErrorString(QString::fromLocal8Bit(std::strerror(error)));
}

bool OutputFile::finish()
{
    return finishWithin(std::chrono::milliseconds(-1));
}

bool OutputFile::finishWithin(std::chrono::milliseconds patience)
{
    if (fd_ < 0)
        return !failed_;
    bool ok = flushPending();
    if (behind_) {
        if (!behind_->drain(patience)) {
            // The reader took no more in time: the rest is given up, and the descriptor left
            // open for the thread still in its write.
            const qint64 queued = behind_->giveUp();
            behind_.reset();
            failed_ = true;
            setErrorString(QStringLiteral("its reader took no more; %1 bytes of it were not "
                                          "written")
                               .arg(queued));
            fd_ = -1;
            QIODevice::close();
            return false;
        }
        if (behind_->error() && ok) {
            fail(behind_->error());
            ok = false;
        }
        written_ = behind_->written();
        behind_.reset();
    }
    if (owned_ && common::system::closeDescriptor(fd_) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    fd_ = -1;
    QIODevice::close();
    return ok;
}

bool OutputFile::caughtUp()
{
    if (!behind_)
        return true;
    flushPending();
    return behind_->drain(std::chrono::milliseconds(0));
}

void OutputFile::startHash()
{
    if (hashStarted_)
        return;
    if (!hash_)
        hash_ = std::make_unique<Sha256>();
    else
        hash_->reset();
    hashStarted_ = true;
}

QByteArray OutputFile::sha256Hex()
{
    if (digest_.isEmpty() && hashing_) {
        startHash(); // for no bytes at all, the hash of nothing
        digest_ = hash_->hex();
    }
    return digest_;
}
