// Fixed pool of worker threads taking jobs from one first-in, first-out queue and returning futures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// One pool serves the whole scanner application (instance()); the mailbox
// scan driver builds its own with a worker count. Jobs run with no pool lock
// held, so a job may queue further jobs. Jobs still queued when the pool is
// destroyed never run: their futures report a broken promise.
class ThreadPool {
public:
    // Starts one worker per hardware thread (at least one).
    ThreadPool();
    // Starts n workers (at least one).
    explicit ThreadPool(unsigned int n);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool, built on first use and destroyed at process exit.
    static ThreadPool& instance();

    // Number of workers started.
    uint16_t workerCount() const { return core_num; }

    // Queues f(args...); an exception it throws is stored in the future.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>>
    {
        using R = std::invoke_result_t<F, Args...>;
        auto task = std::make_shared<std::packaged_task<R()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<R> result = task->get_future();
        post([task]() { (*task)(); });
        return result;
    }

    // Queues f(args...) through a promise: its value, or the exception it threw, reaches the future.
    template <class F, class... Args>
    auto enqueueWithException(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>>
    {
        using R = std::invoke_result_t<F, Args...>;
        std::function<R()> bound = std::bind(std::forward<F>(f), std::forward<Args>(args)...);
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        post([promise, bound]() {
            try {
                if constexpr (std::is_void_v<R>) {
                    bound();
                    promise->set_value();
                } else {
                    promise->set_value(bound());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return result;
    }

private:
    // Appends a job, or runs it at once on the caller's thread once the pool has stopped.
    void post(std::function<void()> job);
    void start(unsigned int n);
    void ThreadBody();

    std::atomic<bool> stop{false};
    uint16_t core_num = 0;
    std::mutex mux_cond;
    std::mutex mux_tasks;
    std::vector<std::thread> workers;
    std::condition_variable cond;
    std::queue<std::function<void()>> tasks;
};
