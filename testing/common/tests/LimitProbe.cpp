// A test program that misses its states on purpose, or takes its time, for the tests of the program's limit and of
// the waits' limits (LimitsTest.cpp runs it; it is no test of the suite itself).
#include "GrowthCheck.h"
#include "testing/RunProgram.h"
#include "testing/Waits.h"
#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// This program's path.
std::string selfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// Starts a child that would run for ten minutes, sleeping or, with KOVREL_PROBE_CHILD=spin, busy; writes its process
// id to $KOVREL_PROBE_PID_FILE, then waits for a state that never comes, far longer than the program's limit.
TEST(Probe, WaitsPastTheLimitWithAChild)
{
    const char* kind = std::getenv("KOVREL_PROBE_CHILD");
    const bool spin = kind != nullptr && std::strcmp(kind, "spin") == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (spin) {
            for (volatile unsigned long turns = 0;; turns = turns + 1) {
            }
        }
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::ofstream(std::getenv("KOVREL_PROBE_PID_FILE")) << child << "\n";
    EXPECT_TRUE(kovrel_testing::waitForState("the state that never comes", [] { return false; }, 600 * 1000));
}

// Leaves a process running, its parent gone, and passes: a child starts a grandchild that would sleep for ten
// minutes (its output away from the program's), writes its process id to $KOVREL_PROBE_PID_FILE and ends.
TEST(Probe, PassesLeavingAProcessBehind)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd)
                dup2(null, fd);
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::ofstream(std::getenv("KOVREL_PROBE_PID_FILE")) << grandchild << "\n";
        _exit(grandchild > 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

// Misses one state, then waits for another with a long limit: the second wait is cut short.
TEST(Probe, MissesAStateThenWaitsForAnother)
{
    EXPECT_TRUE(kovrel_testing::waitForState("the first state", [] { return false; }, 50));
    EXPECT_TRUE(kovrel_testing::waitForState("the second state", [] { return false; }, 300 * 1000));
}

// A thread works 600 ms of processor time; the test waits for it with a limit of twice that: it passes on an idle
// machine, and on a starved one where it takes longer on the wall clock than its limit and the program's.
TEST(Probe, WaitsForAThreadsWork)
{
    std::atomic<bool> done{false};
    std::thread worker([&done] {
        const double start = threadCpuMs();
        while (threadCpuMs() - start < 600) {
        }
        done = true;
    });
    EXPECT_TRUE(kovrel_testing::waitForState("the work done", [&done] { return done.load(); }, 1200));
    worker.join();
}

// Burns a second of processor time: the child HandsAChildALimit starts (it does nothing without KOVREL_PROBE_BURN).
TEST(Probe, BurnsASecond)
{
    if (std::getenv("KOVREL_PROBE_BURN") == nullptr)
        GTEST_SKIP() << "only as the child of HandsAChildALimit";
    const double start = threadCpuMs();
    while (threadCpuMs() - start < 1000) {
    }
}

// Hands a child a limit on the wall clock (grownSecondsArg, through timeout(1)), as tests hand curl or gdbus theirs.
// With KOVREL_PROBE_CHILD=burn, after 300 ms of its own work the child works a second of processor time under a limit
// of 2 s, and must end by itself; with KOVREL_PROBE_CHILD=hang the child sleeps ten minutes under a limit of 1 s, and
// must be ended at it.
TEST(Probe, HandsAChildALimit)
{
    const char* kind = std::getenv("KOVREL_PROBE_CHILD");
    const bool hang = kind != nullptr && std::strcmp(kind, "hang") == 0;
    if (!hang) {
        // The test's own work first, as a test works before it runs a tool.
        std::atomic<bool> done{false};
        std::thread worker([&done] {
            const double start = threadCpuMs();
            while (threadCpuMs() - start < 300) {
            }
            done = true;
        });
        EXPECT_TRUE(kovrel_testing::waitForState("the work done", [&done] { return done.load(); }));
        worker.join();
    }
    const std::string limit = kovrel_testing::grownSecondsArg(hang ? 1 : 2);
    kovrel_testing::RunSpec spec;
    spec.argv = {"timeout", limit};
    if (hang)
        spec.argv.insert(spec.argv.end(), {"sleep", "600"});
    else
        spec.argv.insert(spec.argv.end(), {selfPath(), "--gtest_filter=Probe.BurnsASecond"});
    spec.environment = {"KOVREL_PROBE_BURN=1"};
    spec.mergeError = true;
    const auto start = std::chrono::steady_clock::now();
    const kovrel_testing::RunResult result = kovrel_testing::run(spec);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ child    ] limit %s s, status %d after %lld ms, slowdown %.2f\n", limit.c_str(), result.status(),
                static_cast<long long>(ms), kovrel_testing::slowdown());
    // timeout(1) ends with 124 when the limit fell.
    EXPECT_EQ(result.status(), hang ? 124 : 0) << result.out;
}

// Starts a child that starts a grandchild, both sleeping ten minutes, writes "<child> <grandchild> <keeper>" (the
// watchdog's keeper) to $KOVREL_PROBE_PID_FILE and waits for a state that never comes, until it is killed.
TEST(Probe, HoldsAFamilyUntilKilled)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
        const pid_t grandchild = fork();
        if (grandchild == 0)
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        const ssize_t ignored = write(ready[1], &grandchild, sizeof grandchild);
        (void)ignored;
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(read(ready[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    // Two looks of the watchdog since: it has seen the family and told its keeper.
    for (int look = 0; look < 2; ++look) {
        const auto after = std::chrono::steady_clock::now();
        ASSERT_TRUE(kovrel_testing::waitForState("a look of the watchdog", [after] {
            kovrel_testing::StarvedTime seen;
            return kovrel_testing::latestStarvedTime(&seen) && seen.lookedAt > after;
        }));
    }
    const char* keeper = std::getenv("KOVREL_TEST_WATCHDOG_KEEPER");
    const std::string file = std::getenv("KOVREL_PROBE_PID_FILE");
    std::ofstream(file + ".new") << child << " " << grandchild << " " << (keeper != nullptr ? keeper : "0") << "\n";
    ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
    EXPECT_TRUE(kovrel_testing::waitForState("the state that never comes", [] { return false; }, 600 * 1000));
}

namespace {

// How long the calling thread has waited on a run queue so far, as the kernel counts it (ns).
long long threadHeldNs()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long ran = 0;
    long long held = 0;
    stat >> ran >> held;
    return held;
}

// The probe's own count of how long its threads waited for a processor since the program started, added up by
// each thread at its end, and the program's start.
const auto g_programStart = std::chrono::steady_clock::now();
const long long g_heldAtStart = threadHeldNs();
std::atomic<long long> g_heldNs{0};

}  // namespace

// A test that sleeps on a peer, as a driver test waits on a device: after 100 ms of its own work it waits for the
// peer's reply, which comes after 2 s, then for a reply that never comes: the reader gives up after a silence of 1 s
// grown by the slowdown when its read begins (as a product limit is grown), and the test waits at most 3 s of the time
// it could run for that. Prints the slowdown the watchdog measured, and the one the probe's own count of its threads'
// waits on a run queue makes (the wall time over the wall time less those waits).
TEST(Probe, SleepsOnASilentPeer)
{
    std::atomic<bool> worked{false};
    std::thread worker([&worked] {
        const double start = threadCpuMs();
        while (threadCpuMs() - start < 100) {
        }
        g_heldNs += threadHeldNs();
        worked = true;
    });
    EXPECT_TRUE(kovrel_testing::waitForState("the work done", [&worked] { return worked.load(); }));
    worker.join();

    int peer[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, peer), 0);
    std::thread replier([&peer] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const char reply = 'r';
        EXPECT_EQ(write(peer[1], &reply, 1), 1);
        g_heldNs += threadHeldNs();
    });
    EXPECT_TRUE(kovrel_testing::waitForState("the peer's reply", [&] {
        pollfd reply{peer[0], POLLIN, 0};
        return poll(&reply, 1, 0) == 1;
    }));
    replier.join();
    char reply = 0;
    EXPECT_EQ(read(peer[0], &reply, 1), 1);

    std::atomic<bool> silenceEnded{false};
    std::thread reader([&] {
        pollfd reply{peer[0], POLLIN, 0};
        silenceEnded = poll(&reply, 1, kovrel_testing::grownMs(1000)) == 0;
        g_heldNs += threadHeldNs();
    });
    EXPECT_TRUE(kovrel_testing::waitForState("the read ended on its silence limit", [&] { return silenceEnded.load(); },
                                             3000));
    reader.join();
    close(peer[0]);
    close(peer[1]);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_programStart).count();
    const double held = static_cast<double>(g_heldNs + threadHeldNs() - g_heldAtStart) / 1e9;
    std::printf("[ slowdown ] measured %.2f, by the probe's own count %.2f (%.2f s wall, %.2f s held)\n",
                kovrel_testing::slowdown(), wall / (wall - std::min(held, 0.95 * wall)), wall, held);
}

// Waits in each shared way (for a state, on a condition variable, on a descriptor, for a future) for a thread's
// 600 ms of processor time, each with a limit of 1200 ms; it says on standard output that the waits began, and
// LimitsTest.cpp then starves it. Prints how long they took on the wall clock.
TEST(Probe, WaitsThatBeginIdleAndAreStarvedHalfway)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::promise<void> finished;
    const std::shared_future<void> future = finished.get_future().share();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const auto start = std::chrono::steady_clock::now();
    std::printf("[ waiting  ] the waits begin\n");
    std::fflush(stdout);
    std::thread worker([&] {
        const double cpuStart = threadCpuMs();
        while (threadCpuMs() - cpuStart < 600) {
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        EXPECT_EQ(write(pipeFds[1], "x", 1), 1);
        finished.set_value();
    });
    std::thread onVariable([&] {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(kovrel_testing::waitOn("the work done, on a condition variable", changed, lock,
                                           [&done] { return done; }, 1200));
    });
    std::thread onDescriptor([&] {
        pollfd readable{pipeFds[0], POLLIN, 0};
        EXPECT_TRUE(kovrel_testing::waitForEvent("the work done, on a descriptor", &readable, 1, 1200));
    });
    std::thread onFuture([&] { EXPECT_TRUE(kovrel_testing::waitForReady("the work done, for a future", future, 1200)); });
    EXPECT_TRUE(kovrel_testing::waitForState(
        "the work done", [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 1200));
    for (std::thread* thread : {&worker, &onVariable, &onDescriptor, &onFuture})
        thread->join();
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::printf("[ waited   ] %lld ms on the wall clock\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
}

// The limits set once grow by the time scale and the test's slowdown: with KOVREL_PROBE_STARVED set (LimitsTest.cpp
// pins the probe beside busy loops), once its slowdown is at least 2 while it works; else (run without a watchdog)
// with none.
TEST(Probe, GrowsLimitsByItsSlowdown)
{
    if (std::getenv("KOVREL_PROBE_STARVED") != nullptr) {
        EXPECT_TRUE(kovrel_testing::waitForState("a slowdown of 2", [] {
            const double start = threadCpuMs();
            while (threadCpuMs() - start < 5) {
            }
            return kovrel_testing::slowdown() >= 2;
        }, 30000, 0));
    } else {
        EXPECT_EQ(kovrel_testing::slowdown(), 1.0);
    }
    std::printf("[ grown    ] by a slowdown of %.2f\n", expectLimitsGrownByTheSlowdown());
}
