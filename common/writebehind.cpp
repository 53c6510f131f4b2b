#include "common/writebehind.h"

#include "common/system.h"
#include "common/writeall.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct WriteBehind::Shared {
    struct Piece {
        QByteArray bytes;
        bool foldable = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> queue;
    bool writing = false; // the thread holds a piece it took from the queue
    bool stopping = false;
    bool givenUp = false;
    int error = 0;
    qint64 given = 0;
    std::atomic<qint64> written{0};
    int fd = -1;
    void* console = nullptr; // text onto a console
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            const Piece piece = std::move(queue.front());
            queue.pop_front();
            writing = true;
            lock.unlock();
            int failed = 0;
            const auto wrote = [this](qint64 n) { written += n; };
            if (console) {
                if (common::system::writeConsole(console, piece.bytes.constData(),
                                                 piece.bytes.size()) < 0)
                    failed = errno;
                else
                    wrote(piece.bytes.size());
            } else {
                failed = writeAll(fd, piece.bytes.constData(), piece.bytes.size(), wrote);
            }
            lock.lock();
            writing = false;
            if (failed) {
                error = failed;
                queue.clear();
            }
            changed.notify_all();
        }
    }
};

WriteBehind::WriteBehind(int fd, bool text) : shared_(std::make_shared<Shared>())
{
    shared_->fd = fd;
    if (text)
        shared_->console = common::system::consoleOf(fd);
    shared_->thread = std::thread([shared = shared_] { shared->run(); });
}

WriteBehind::~WriteBehind()
{
    bool givenUp;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        givenUp = shared_->givenUp;
    }
    shared_->changed.notify_all();
    if (givenUp)
        shared_->thread.detach(); // it ends with its write, or with the program
    else
        shared_->thread.join();
}

bool WriteBehind::put(QByteArray bytes, bool foldable)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->error || shared_->givenUp)
            return false;
        shared_->given += bytes.size();
        if (foldable && !shared_->queue.empty() && shared_->queue.back().foldable) {
            shared_->given -= shared_->queue.back().bytes.size();
            shared_->queue.back().bytes = std::move(bytes);
        } else {
            shared_->queue.push_back({std::move(bytes), foldable});
        }
    }
    shared_->changed.notify_all();
    return true;
}

bool WriteBehind::drain(std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    const auto done = [this] {
        return shared_->error != 0 || shared_->givenUp ||
               (shared_->queue.empty() && !shared_->writing);
    };
    if (patience.count() < 0)
        shared_->changed.wait(lock, done);
    else if (!shared_->changed.wait_for(lock, patience, done))
        return false;
    return true;
}

qint64 WriteBehind::giveUp()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.clear();
    shared_->stopping = shared_->givenUp = true;
    shared_->changed.notify_all();
    return shared_->given - shared_->written.load();
}

int WriteBehind::error() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->error;
}

qint64 WriteBehind::written() const
{
    return shared_->written.load();
}
