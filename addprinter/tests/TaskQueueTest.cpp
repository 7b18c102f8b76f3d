// The task queue: start and its limits, ids, results, failures, order, stop and destruction.
#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "task_queue.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using namespace std::chrono_literals;

// Drives a task queue through its life: refused pushes before start, a capped number of workers,
// ids that wrap, results and exceptions handed back through futures, then stop and destruction.
// Apart from the shared instance in the last test, a queue comes from make(), is started with
// tq_start and fed with tq_push. Tasks run on the queue's own threads, so tests hold them back
// with a Gate or with eventually, and judge the order of events by the captured log. Two helper
// classes put their own Qt message handler in front of the previous one while they live, and share
// state with it through static members.
class task_queue_test_access {
public:
    // The plain new keeps the constructor call inside this class, where friend access would count;
    // std::make_unique would make the call from library code. The caller owns the queue, so each
    // test has its own ids and workers.
    static std::unique_ptr<task_queue> make() { return std::unique_ptr<task_queue>(new task_queue()); }
};

namespace {

// Waits (bounded) until pred holds; a failure names `what`, the state waited for.
template <typename Pred>
::testing::AssertionResult eventually(const std::string& what, Pred pred, std::chrono::milliseconds limit = 10s)
{
    return kovrel_testing::waitForState(what, pred, static_cast<int>(limit.count()), 1);
}

// A gate that tasks wait at (bounded) until the test opens it.
class Gate {
public:
    void open()
    {
        // Notifying with the lock still held keeps a waiter from returning, and perhaps destroying
        // a gate on its stack, before notify_all is done: the waiter needs the mutex to get out of
        // wait().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    ::testing::AssertionResult wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return kovrel_testing::waitOn("the gate open", m_cv, lock, [this] { return m_open; }, 10000);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Nothing sets this back to false, so a wait() that begins after open() finds the gate already
    // open and misses no notification.
    bool m_open = false;
};

std::string threadName()
{
    // A Linux thread name takes at most 16 bytes with its terminator, so 32 is enough. The zero
    // fill makes the result an empty string if the call fails.
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The ids of the "class task init" lines, in log order.
std::vector<unsigned long> initIds(const LogCapture& log)
{
    // Static, so that the expression is compiled once and not for each call. `\w+` passes over the
    // result type and the group catches the digits of the id.
    static const std::regex pattern("class task init success result type is : \\w+ task id (\\d+)");
    std::vector<unsigned long> ids;
    for (const std::string& line : log.lines()) {
        std::smatch m;
        // A search, not a full match, so text around the message does not matter. Lines of other
        // kinds are skipped.
        if (std::regex_search(line, m, pattern))
            ids.push_back(std::stoul(m[1]));
    }
    return ids;
}

// While it lives, holds back each "---asio post---" line (at most 500 ms) until
// a task has logged its start: a hand-over logged only after the task may
// run then comes out after the task's own line every time, not now and then.
class SlowHandOverLog {
public:
    explicit SlowHandOverLog(const LogCapture& log)
    {
        // Set before the handler is installed, because handle() uses it without a null check.
        // Create the object before a queue can log: s_previous gets its value once
        // qInstallMessageHandler has returned.
        s_log = &log;
        s_previous = qInstallMessageHandler(handle);
    }
    ~SlowHandOverLog() { qInstallMessageHandler(s_previous); }
    SlowHandOverLog(const SlowHandOverLog&) = delete;
    SlowHandOverLog& operator=(const SlowHandOverLog&) = delete;

private:
    // Qt takes a plain function pointer here, so the handler is static and finds the log and the
    // previous handler in static members. Two live instances would overwrite each other's state.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains("---asio post---"))
            s_log->waitFor("task queue start to run task id", 500ms);
        s_previous(type, context, message);
    }

    static inline const LogCapture* s_log = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

}  // namespace

TEST(TaskQueue, RefusesTasksBeforeStart)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    std::atomic<bool> ran{false};
    // A task without a result reports acceptance as a bool; one with a result gives back a shared
    // future, which is null on refusal. Both kinds are tried, hence the two log lines expected
    // below.
    EXPECT_FALSE(queue->tq_push([&ran] { ran = true; }));
    EXPECT_EQ(queue->tq_push([] { return 7; }), nullptr);
    EXPECT_EQ(log.count("task_queue_run not active"), 2u);

    // Nothing was queued: a start afterwards runs none of them.
    queue->tq_start(1);
    // With one worker and tasks run in queue order, a task kept from before the start would run
    // ahead of this marker. Once the marker is ready, `ran` can be judged without a sleep.
    auto marker = queue->tq_push([] { return true; });
    ASSERT_NE(marker, nullptr);
    ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *marker, 10000));
    EXPECT_FALSE(ran.load());
    queue->tq_stop();
}

TEST(TaskQueue, StartCapsWorkersAtTenAndNamesThem)
{
    struct Case {
        unsigned long asked;
        unsigned long started;
    };
    for (const Case& c : {Case{5, 5}, Case{25, 10}, Case{10, 10}}) {
        SCOPED_TRACE(c.asked);
        LogCapture log;
        auto queue = task_queue_test_access::make();
        // A copy, because tq_start takes an rvalue and writes the number of workers it really
        // started back into it. std::move is just a cast, so n can be read afterwards: 25 comes
        // back as 10.
        unsigned long n = c.asked;
        queue->tq_start(std::move(n));
        EXPECT_EQ(n, c.started);
        EXPECT_TRUE(log.inOrder({"v size " + std::to_string(c.started), "tq_start success"}));

        // Exactly `started` tasks can run at once: each waits until all have begun.
        std::atomic<unsigned long> begun{0};
        std::vector<std::shared_ptr<std::future<std::string>>> results;
        for (unsigned long i = 0; i < c.started; ++i) {
            results.push_back(queue->tq_push([&begun, &c] {
                // Works as a barrier: when ten workers are expected, the tenth increment lets all
                // ten tasks go on. A task that waits here occupies its worker, so the others need
                // workers of their own.
                ++begun;
                eventually("every started task begun", [&] { return begun.load() == c.started; });
                return threadName();
            }));
        }
        for (auto& r : results) {
            // The limit is twice the 10 s that a task may spend at the barrier, so a barrier that
            // runs out does not also make this wait fail.
            ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *r, 20000));
            EXPECT_EQ(r->get(), "task-thread");
        }
        EXPECT_EQ(begun.load(), c.started);
        queue->tq_stop();
        EXPECT_TRUE(log.contains("tq_stop success"));
    }
}

TEST(TaskQueue, StartWithNoWorkerStopsAtOnce)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    // Zero workers leads into the stop branch: the size is logged, no success follows, and the
    // queue refuses tasks just as it does before a start.
    queue->tq_start(0);
    EXPECT_TRUE(log.inOrder({"v size 0", "task_thread_v size < 0 || task_queue_hl is valid"}));
    EXPECT_FALSE(log.contains("tq_start success"));
    EXPECT_FALSE(queue->tq_running());
    EXPECT_FALSE(queue->tq_push([] {}));
    EXPECT_TRUE(log.contains("task_queue_run not active"));
}

TEST(TaskQueue, FirstTaskGetsIdOneAndLogsItsRun)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(2);
    Gate done;
    // True means that the task was accepted, not that it has run; the gate tells when it runs.
    ASSERT_TRUE(queue->tq_push([&done] { done.open(); }));
    ASSERT_TRUE(done.wait());
    // The gate opens inside the task, before the worker writes its finish line, so that line needs
    // a wait of its own before the order is checked.
    ASSERT_TRUE(log.waitFor("task queue finish to run task id 1"));
    EXPECT_TRUE(log.inOrder({"class task init success result type is : v task id 1", "---asio post---",
                             "task queue start to run task id 1", "task queue finish to run task id 1"}));

    auto second = queue->tq_push([] { return true; });
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->get());
    // The log names the result type by a short code: `v` for the void task above, `b` for this
    // bool one. Both kinds draw ids from the same counter.
    EXPECT_TRUE(log.contains("class task init success result type is : b task id 2"));
    queue->tq_stop();
}

TEST(TaskQueue, HandOverIsLoggedBeforeTheTaskRuns)
{
    LogCapture log;
    // Declared after `log` and therefore destroyed before it, so the handler is taken out while
    // the log it waits on still exists.
    SlowHandOverLog slowLog(log);
    auto queue = task_queue_test_access::make();
    queue->tq_start(1);
    auto done = queue->tq_push([] { return true; });
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *done, 10000));
    ASSERT_TRUE(log.waitFor("task queue finish to run task id 1"));
    queue->tq_stop();
    EXPECT_TRUE(log.inOrder({"class task init success result type is : b task id 1", "---asio post---",
                             "task queue start to run task id 1", "task queue finish to run task id 1"}));
}

// While it lives, notes for every "finish" line of a task whether that task's
// result was already ready when the line was written.
class FinishAfterResultLog {
public:
    FinishAfterResultLog() { s_previous = qInstallMessageHandler(handle); }
    ~FinishAfterResultLog() { qInstallMessageHandler(s_previous); }
    FinishAfterResultLog(const FinishAfterResultLog&) = delete;
    FinishAfterResultLog& operator=(const FinishAfterResultLog&) = delete;

    // Shared between the test thread and the handler, which runs on the worker. The test changes
    // it just while the worker is held at the gate or has already logged its end.
    static inline std::shared_ptr<std::future<int>> watched;
    static inline std::atomic<int> finishLines{0};
    static inline std::atomic<int> afterResult{0};

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains("task queue finish to run task id")) {
            // A wait of zero asks for the state without blocking the worker. Not ready is the
            // wanted answer: the finish line must come before the result is set.
            if (watched && watched->wait_for(0s) == std::future_status::ready)
                ++afterResult;
            ++finishLines;  // last: the test lets go of `watched` once it sees this
        }
        s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
};

TEST(TaskQueue, ATaskHasLoggedItsEndBeforeItsResultIsReady)
{
    // A program may end as soon as a result is ready; a task still logging
    // then writes through a message handler that is being torn down.
    FinishAfterResultLog log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(1);
    for (int i = 0; i < 20; ++i) {
        // Holds the task until `watched` points to its future. Otherwise the task could finish
        // first and its finish line would be checked against no future.
        Gate go;
        auto value = queue->tq_push([&go, i] {
            go.wait();
            // Odd rounds throw and even ones return, so the 20 rounds check the order for ten
            // exceptions and ten values.
            if (i % 2 == 1)
                throw std::runtime_error("no device");
            return i;
        });
        ASSERT_NE(value, nullptr);
        FinishAfterResultLog::watched = value;
        go.open();
        ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *value, 10000));
        ASSERT_TRUE(eventually("the task's end logged",
                               [i] { return FinishAfterResultLog::finishLines.load() == i + 1; }));
        FinishAfterResultLog::watched.reset();
    }
    queue->tq_stop();
    EXPECT_EQ(FinishAfterResultLog::afterResult.load(), 0);
}

TEST(TaskQueue, ResultsAndExceptionsReachTheFuture)
{
    auto queue = task_queue_test_access::make();
    queue->tq_start(2);
    auto value = queue->tq_push([] { return 42; });
    // The return type is spelled out because a body that just throws would be deduced as void, and
    // then tq_push would give back a bool and no future.
    auto failure = queue->tq_push([]() -> bool { throw std::runtime_error("no device"); });
    ASSERT_NE(value, nullptr);
    ASSERT_NE(failure, nullptr);
    ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *value, 10000));
    EXPECT_EQ(value->get(), 42);
    ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *failure, 10000));
    // The exception is kept in the future and thrown again by get(), on the test's thread.
    EXPECT_THROW(failure->get(), std::runtime_error);
    queue->tq_stop();
}

TEST(TaskQueue, TaskWithoutResultThatThrowsIsLoggedAndEndsNothing)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(1);
    ASSERT_TRUE(queue->tq_push([] { throw std::invalid_argument("stoi"); }));
    // A thrown int is no std::exception and has no what(), so it takes the other path: the log can
    // just say that the exception is unknown.
    ASSERT_TRUE(queue->tq_push([]() { throw 5; }));
    // The same single worker still runs the next task.
    auto after = queue->tq_push([] { return threadName(); });
    ASSERT_NE(after, nullptr);
    ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *after, 10000));
    EXPECT_EQ(after->get(), "task-thread");
    // These lines need no wait. One worker runs the tasks in order, so both failures were logged
    // before the third task's result was ready.
    EXPECT_TRUE(log.contains("task id 1 failed: stoi"));
    EXPECT_TRUE(log.contains("task id 2 failed with an unknown exception"));
    EXPECT_TRUE(log.contains("task queue finish to run task id 1"));
    queue->tq_stop();
}

TEST(TaskQueue, IdsWrapAfter65536)
{
    ShortClock fast(1000000000);
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(4);
    std::atomic<unsigned long> ran{0};
    // These pushes take the ids 1 to 65536. The next push, the 65537th, must start again at 1.
    for (unsigned long i = 0; i < 65536; ++i)
        ASSERT_TRUE(queue->tq_push([&ran] { ++ran; }));
    auto last = queue->tq_push([&ran] {
        ++ran;
        return true;
    });
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(kovrel_testing::waitForReady("the task's result", *last, 120000));
    // With four workers the last task can finish while earlier ones still run, so its result alone
    // does not prove that the counter is complete.
    EXPECT_TRUE(eventually("every task run", [&] { return ran.load() == 65537; }, 60s));
    queue->tq_stop();

    const std::vector<unsigned long> ids = initIds(log);
    ASSERT_EQ(ids.size(), 65537u);
    EXPECT_EQ(ids.front(), 1u);
    // Index 65535 is the 65536th task, which shows that 65536 itself is used as an id and that
    // zero does not appear at the wrap.
    EXPECT_EQ(ids[65535], 65536u);
    EXPECT_EQ(ids.back(), 1u);
}

TEST(TaskQueue, TasksFromSeveralThreadsGetDistinctIdsAndAllRun)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(5);
    std::atomic<int> ran{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t) {
        adders.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                queue->tq_push([&ran] { ++ran; });
        });
    }
    // The adders use the queue and the counter by reference, so they are joined before either can
    // go away. After this the number of pushes is final: 4 times 250.
    for (auto& a : adders)
        a.join();
    EXPECT_TRUE(eventually("every task run", [&] { return ran.load() == 1000; }, 60s));
    queue->tq_stop();
    const std::vector<unsigned long> ids = initIds(log);
    EXPECT_EQ(ids.size(), 1000u);
    // A set drops duplicates, so an equal size means distinct ids. This holds because 1000 tasks
    // stay far below the wrap at 65536.
    EXPECT_EQ(std::set<unsigned long>(ids.begin(), ids.end()).size(), 1000u);
}

TEST(TaskQueue, BurstIsHandedOverInQueueOrder)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(1);
    Gate hold;
    std::mutex orderMutex;
    std::vector<int> order;
    // The one worker is held, so the burst waits in the queue as a whole.
    ASSERT_TRUE(queue->tq_push([&hold] { hold.wait(); }));
    for (int i = 1; i <= 3; ++i) {
        // `i` is captured by value, since the loop moves on while the worker is still held. The
        // mutex is needed although there is one worker, because the test thread reads `order`
        // while tasks add to it.
        ASSERT_TRUE(queue->tq_push([&, i] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(i);
        }));
    }
    hold.open();
    ASSERT_TRUE(eventually("the three held tasks run", [&] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // One line for the holding task and one for each of the three in the burst: a burst is handed
    // over task by task.
    EXPECT_EQ(log.count("---asio post---"), 4u);
    queue->tq_stop();
}

TEST(TaskQueue, StopWaitsForTheRunningTaskAndLeavesPendingOnesUnrun)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(1);
    std::atomic<bool> stopReturned{false};
    // Starts as true, so the test fails if the task never gets to its check.
    std::atomic<bool> stopReturnedEarly{true};
    std::atomic<bool> pendingRan{false};
    Gate started;
    ASSERT_TRUE(queue->tq_push([&] {
        // Opened from inside the task, so the stop begins with the worker occupied and the second
        // task still queued behind it.
        started.open();
        // Runs until the stop has begun, then checks that the stop still waits.
        eventually("the stop begun", [&] { return !queue->tq_running(); });
        // Gives a stop that does not wait the time to return and set stopReturned before it is
        // read.
        std::this_thread::sleep_for(20ms);
        stopReturnedEarly = stopReturned.load();
    }));
    ASSERT_TRUE(queue->tq_push([&pendingRan] { pendingRan = true; }));
    ASSERT_TRUE(started.wait());
    std::thread stopper([&] {
        queue->tq_stop();
        stopReturned = true;
    });
    stopper.join();
    EXPECT_FALSE(stopReturnedEarly.load());
    EXPECT_FALSE(pendingRan.load());
    EXPECT_FALSE(queue->tq_push([] {}));

    // A second stop does no harm.
    queue->tq_stop();
    // The repeated stop runs through to its success line as well, so two are expected.
    EXPECT_EQ(log.count("tq_stop success"), 2u);
}

TEST(TaskQueue, PendingTasksAreDestroyedWithoutRunningAtDestruction)
{
    auto queue = task_queue_test_access::make();
    queue->tq_start(1);
    Gate started;
    std::atomic<bool> pendingRan{false};
    auto sentinel = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sentinel;
    // The task uses a raw pointer because queue.reset() clears the unique_ptr before it runs the
    // destructor, and the task still calls tq_running() during that time.
    task_queue* q = queue.get();
    ASSERT_TRUE(queue->tq_push([&started, q] {
        started.open();
        eventually("the stop begun", [q] { return !q->tq_running(); });
    }));
    ASSERT_TRUE(queue->tq_push([&pendingRan, sentinel] { pendingRan = true; }));
    // Leaves the pending task's capture as the one owner of the int, so `watch` expires exactly
    // when that task is destroyed.
    sentinel.reset();
    ASSERT_TRUE(started.wait());
    // The destructor has to stop the queue by itself: the running task waits for tq_running() to
    // turn false, and no test code calls tq_stop here.
    queue.reset();
    EXPECT_FALSE(pendingRan.load());
    EXPECT_TRUE(watch.expired());
}

TEST(TaskQueue, SecondStartWhileRunningChangesNothing)
{
    LogCapture log;
    auto queue = task_queue_test_access::make();
    queue->tq_start(3);
    unsigned long again = 7;
    queue->tq_start(std::move(again));
    // The count already running is written back in place of the 7 asked for, so the caller learns
    // the real number.
    EXPECT_EQ(again, 3u);
    EXPECT_EQ(log.count("tq_start success"), 1u);
    auto alive = queue->tq_push([] { return 1; });
    ASSERT_NE(alive, nullptr);
    EXPECT_EQ(alive->get(), 1);
    queue->tq_stop();
}

TEST(TaskQueue, InstanceIsOneQueue)
{
    EXPECT_EQ(task_queue::Instance(), task_queue::Instance());
    // Getting the instance does not start it. The other tests here build their own queues, so none
    // of them has started this one.
    EXPECT_FALSE(task_queue::Instance()->tq_running());
}
