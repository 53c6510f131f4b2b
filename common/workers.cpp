#include "common/workers.h"

#include "common/system.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace workers
{
namespace
{

// Idle this long, a thread ends.
constexpr std::chrono::seconds IdleTime{10};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    int threads = 0;
    int idle = 0;

    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ++idle;
            const bool got = wake.wait_for(lock, IdleTime, [this] { return !jobs.empty(); });
            --idle;
            if (!got) {
                --threads;
                return;
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // what it holds goes before the thread waits again
            lock.lock();
        }
    }
};

// Never destroyed: a thread may still wait on it as the program ends.
Pool& pool()
{
    static Pool* const p = new Pool;
    return *p;
}

} // namespace

void run(std::function<void()> job)
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.jobs.push_back(std::move(job));
    if (p.idle >= int(p.jobs.size())) {
        p.wake.notify_one();
        return;
    }
    ++p.threads;
    common::system::startWithoutSignals([&p] { p.serve(); }).detach();
}

int threads()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.threads;
}

} // namespace workers
