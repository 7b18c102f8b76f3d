// Fixed pool of worker threads taking jobs from one first-in, first-out queue and returning futures.
#include "common/ThreadPool.h"

#include <algorithm>
#include <limits>

ThreadPool::ThreadPool()
{
    start(std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(unsigned int n)
{
    start(n);
}

void ThreadPool::start(unsigned int n)
{
    // A system that reports no cores (or a caller asking for none) still gets one worker,
    // else queued jobs would never run.
    n = std::clamp<unsigned int>(n, 1, std::numeric_limits<uint16_t>::max());
    core_num = static_cast<uint16_t>(n);
    workers.reserve(core_num);
    for (uint16_t i = 0; i < core_num; ++i)
        workers.emplace_back(&ThreadPool::ThreadBody, this);
}

ThreadPool::~ThreadPool()
{
    {
        // Stored under the mutex: a worker between its test of the queue and
        // its wait cannot miss this wake-up.
        std::lock_guard<std::mutex> lock(mux_cond);
        stop.store(true);
    }
    cond.notify_all();
    for (std::thread& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    // Jobs still queued are destroyed with the queue without running.
}

ThreadPool& ThreadPool::instance()
{
    static ThreadPool pool;
    return pool;
}

void ThreadPool::post(std::function<void()> job)
{
    if (stop.load()) {
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> lockCond(mux_cond);
        std::lock_guard<std::mutex> lockTasks(mux_tasks);
        tasks.push(std::move(job));
    }
    cond.notify_one();
}

void ThreadPool::ThreadBody()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mux_cond);
            cond.wait(lock, [this] { return stop.load() || !tasks.empty(); });
            if (stop.load())
                return;
            std::lock_guard<std::mutex> lockTasks(mux_tasks);
            job = std::move(tasks.front());
            tasks.pop();
        }
        job();
    }
}
