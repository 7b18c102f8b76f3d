// A test program that misses its states on purpose, or takes its time, for the tests of the program's limit and of
// the waits' limits (LimitsTest.cpp runs it; it is no test of the suite itself).
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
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
