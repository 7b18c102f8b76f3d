// Thread pool: order, nesting, exceptions, destruction with queued jobs, jobs after stop.
#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/Waits.h"

namespace {

using namespace std::chrono_literals;

// With a single worker no two jobs overlap, so the order of the pushes is the order in which the
// jobs left the queue.
TEST(ThreadPool, OneWorkerRunsJobsInQueueOrder)
{
    ThreadPool pool(1);
    std::mutex m;
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 50; ++i)
        futures.push_back(pool.enqueue([&, i] {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(i);
        }));
    // Getting each future waits for its job and makes its write visible here, so the vector is
    // read below without the lock.
    for (auto& f : futures)
        f.get();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

// The jobs succeed only if four threads hold them at the same time. With fewer, those inside run
// out their 10000 ms and return -1 instead of their index.
TEST(ThreadPool, WorkersRunConcurrently)
{
    ThreadPool pool(4);
    std::atomic<int> inside{0};
    std::promise<void> allIn;
    auto allInFuture = allIn.get_future().share();
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 4; ++i)
        futures.push_back(pool.enqueue([&, i] {
            // The atomic increment gives each job a different count from 1 to 4, so just one sets
            // the promise; a second set_value would throw.
            if (++inside == 4)
                allIn.set_value();
            // Each job waits until all four are running at once.
            return kovrel_testing::waitForReady("all four jobs running", allInFuture, 10000) ? i : -1;
        }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(futures[i].get(), i);
}

TEST(ThreadPool, ArgumentsAndResultsPassThroughBothForms)
{
    ThreadPool pool(2);
    auto concat = [](const std::string& a, int b) { return a + std::to_string(b); };
    EXPECT_EQ(pool.enqueue(concat, std::string("page"), 3).get(), "page3");
    EXPECT_EQ(pool.enqueueWithException(concat, std::string("sheet"), 7).get(), "sheet7");
    auto v = pool.enqueueWithException([] {});
    EXPECT_NO_THROW(v.get());
}

TEST(ThreadPool, JobQueuedFromAJobRuns)
{
    ThreadPool pool(1);
    // The outer job hands back the inner future instead of waiting for it: it occupies the only
    // worker, so a wait inside it would never end.
    auto outer = pool.enqueue([&pool] { return pool.enqueue([] { return 42; }); });
    std::future<int> inner = outer.get();
    EXPECT_EQ(inner.get(), 42);
}

TEST(ThreadPool, ThrowingJobLeavesThePoolWorking)
{
    ThreadPool pool(1);
    auto a = pool.enqueue([]() -> int { throw std::runtime_error("packaged"); });
    auto b = pool.enqueueWithException([]() -> int { throw std::logic_error("promised"); });
    EXPECT_THROW(a.get(), std::runtime_error);
    EXPECT_THROW(b.get(), std::logic_error);
    // The same single worker has to survive both exceptions to deliver this value.
    EXPECT_EQ(pool.enqueue([] { return 5; }).get(), 5);
}

TEST(ThreadPool, ZeroWorkersStillRunsJobs)
{
    ThreadPool pool(0);
    // A request for 0 workers gives a pool of 1, which the job below relies on.
    EXPECT_EQ(pool.workerCount(), 1);
    EXPECT_EQ(pool.enqueue([] { return 1; }).get(), 1);
}

// Whether the pool has stopped (its destructor runs): a job queued now runs at once on the calling thread.
// Before, the probe only joins the queue, whose jobs the destruction drops.
bool stopped(ThreadPool& pool)
{
    const std::thread::id self = std::this_thread::get_id();
    std::future<std::thread::id> ran = pool.enqueue([] { return std::this_thread::get_id(); });
    // The zero wait comes first because get() would block on a probe still in the queue. The
    // thread comparison then rules out a probe that a free worker has already finished.
    return ran.wait_for(0s) == std::future_status::ready && ran.get() == self;
}

TEST(ThreadPool, DestructionJoinsRunningJobAndDropsQueuedOnes)
{
    std::promise<void> started;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::future<int> running;
    std::future<int> queued;
    std::future<int> queuedPromise;
    std::atomic<bool> queuedRan{false};
    // Declared outside the pool's block because the thread must run while the destructor does, and
    // is joined after it.
    std::thread releaser;
    {
        ThreadPool pool(1);
        running = pool.enqueue([&] {
            started.set_value();
            releaseFuture.wait();
            return 1;
        });
        // Without this wait the destructor could find the first job still queued and drop it, and
        // running would hold no value.
        started.get_future().wait();
        queued = pool.enqueue([&] { queuedRan = true; return 2; });
        queuedPromise = pool.enqueueWithException([&] { queuedRan = true; return 3; });
        // Let the running job finish while the destructor waits for it.
        releaser = std::thread([&] {
            EXPECT_TRUE(kovrel_testing::waitForState("the pool stopped", [&pool] { return stopped(pool); }));
            // The worker is held until the stop has been seen, so it cannot take the two queued
            // jobs before it. The destructor cannot finish either while the probe still uses the
            // pool, since it is joining that worker.
            release.set_value();
        });
    }
    releaser.join();
    EXPECT_EQ(running.get(), 1);
    EXPECT_FALSE(queuedRan.load());
    try {
        queued.get();
        ADD_FAILURE() << "a dropped job delivered a value";
    } catch (const std::future_error& e) {
        // Destroying a job that never ran abandons its shared state, which reaches the waiting
        // future as broken_promise.
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    EXPECT_THROW(queuedPromise.get(), std::future_error);
}

// The job runs on the only worker and outlasts the start of the destructor, so its last enqueue
// meets a stopped pool. The caller is then the worker itself, and its id is what the inner job
// must return.
TEST(ThreadPool, JobQueuedAfterStopRunsOnTheCaller)
{
    std::promise<void> started;
    std::future<std::future<std::thread::id>> late;
    std::thread::id worker;
    {
        ThreadPool pool(1);
        late = pool.enqueue([&] {
            worker = std::this_thread::get_id();
            // Lets the test leave the block only once the job is running, as a job still queued
            // would be dropped.
            started.set_value();
            // Wait until the destructor has stopped the pool, then queue.
            EXPECT_TRUE(kovrel_testing::waitForState("the pool stopped", [&pool] { return stopped(pool); }));
            return pool.enqueue([] { return std::this_thread::get_id(); });
        });
        started.get_future().wait();
    }
    std::future<std::thread::id> inner = late.get();
    // The pool is gone by now, so nothing could complete the inner future later: it must be ready
    // without any waiting.
    ASSERT_EQ(inner.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(inner.get(), worker);
}

TEST(ThreadPool, InstanceIsOneProcessWidePool)
{
    // Comparing addresses matters because a new pool on each call would still pass the two checks
    // below.
    EXPECT_EQ(&ThreadPool::instance(), &ThreadPool::instance());
    EXPECT_GE(ThreadPool::instance().workerCount(), 1);
    EXPECT_EQ(ThreadPool::instance().enqueue([] { return 9; }).get(), 9);
}

}  // namespace
