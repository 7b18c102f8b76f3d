// Tasks per second through the installer's task queue, or through a plain
// Boost.Asio pool of the same size, on the same small tasks (not a test).
//
//   addprinter_task_queue_benchmark queue|asio [tasks] [workers]
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "task_queue.h"

// Measures the rate at which a pool takes and finishes tiny tasks, from before the pool is made
// until its threads are told to stop. Whichever pool the first argument picks, main and the
// workers meet in one Work object: each task calls run, and the one that brings the count to total
// wakes main out of wait. The total must therefore stand before the first task is pushed.
class task_queue_test_access {
public:
    static std::unique_ptr<task_queue> make() { return std::unique_ptr<task_queue>(new task_queue()); }
};

namespace {

// The same small task for both pools: a little arithmetic, then the count.
struct Work {
    std::atomic<unsigned long> done{0};
    unsigned long total = 0;
    std::mutex mutex;
    std::condition_variable finished;

    void run(unsigned long seed)
    {
        // Volatile makes the compiler carry out all 64 rounds, although nothing reads the result.
        volatile unsigned long x = seed;
        for (int i = 0; i < 64; ++i)
            x = x * 2862933555777941757ul + 3037000493ul;
        if (++done == total) {
            // The waiter tests the count under this mutex, so taking it here keeps the wake-up
            // from falling between that test and its going to sleep, where it would be lost.
            std::lock_guard<std::mutex> lock(mutex);
            finished.notify_all();
        }
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // With 0 tasks the condition holds at once. After ten minutes without the full count the
        // result is false and main gives up with 1.
        return finished.wait_for(lock, std::chrono::minutes(10), [this] { return done.load() == total; });
    }
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv)
{
    const std::string pool = argc > 1 ? argv[1] : "queue";
    const unsigned long tasks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
    const unsigned long workers = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5;
    // The queue logs every task; the figure is about handing tasks over.
    qInstallMessageHandler(quiet);
    Work work;
    work.total = tasks;
    const auto start = std::chrono::steady_clock::now();
    if (pool == "queue") {
        auto queue = task_queue_test_access::make();
        queue->tq_start(static_cast<unsigned long>(workers));
        for (unsigned long i = 0; i < tasks; ++i)
            queue->tq_push([&work, i] { work.run(i); });
        if (!work.wait())
            return 1;
        queue->tq_stop();
    } else if (pool == "asio") {
        boost::asio::io_context context(static_cast<int>(workers));
        // The threads start before the first task is posted; without the guard, run() would find
        // the context empty and return at once.
        auto guard = boost::asio::make_work_guard(context);
        std::vector<std::thread> threads;
        for (unsigned long i = 0; i < workers; ++i)
            threads.emplace_back([&context] { context.run(); });
        for (unsigned long i = 0; i < tasks; ++i)
            boost::asio::post(context, [&work, i] { work.run(i); });
        if (!work.wait())
            return 1;
        // By now every task has been counted, so stopping the context discards no work. The joins
        // need run() to have returned in each thread.
        guard.reset();
        context.stop();
        for (auto& t : threads)
            t.join();
    } else {
        std::fprintf(stderr, "usage: %s queue|asio [tasks] [workers]\n", argv[0]);
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %lu tasks on %lu workers in %.3f s: %.0f tasks/s\n", pool.c_str(), tasks, workers, seconds,
                static_cast<double>(tasks) / seconds);
    return 0;
}
