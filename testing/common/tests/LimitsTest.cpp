// The limits of a test program: the one time scale, the limit its watchdog keeps on the time the test could run,
// the waits' limits on that time too, and the first missed state that ends a test's waiting. The program that
// misses its states on purpose, or takes its time, is LimitProbe.cpp; kovrel_test_watchdog runs it as CTest runs
// every test program.
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string tests(const std::string& program)
{
    return kovrel_testing::binaryDir() + "/tests/" + program;
}

bool gone(pid_t pid)
{
    // Gone, or a zombie left to be reaped by whoever took it over.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

// How the watchdog counts the test's waits for a processor: in a cgroup of the test's own where it can make one
// (else as by the tree), or by the tree of the program's processes.
struct Counting {
    const char* name;
    const char* byTree;
};
const Counting kCountings[] = {{"counted by a cgroup", "0"}, {"counted by the process tree", "1"}};

// The probe with its test `test`, under the watchdog with a limit of `limitSeconds` at the time scale 1; pinned to
// the processor `cpu` when it is not negative.
kovrel_testing::RunResult runProbe(const std::string& test, const std::string& limitSeconds, const Counting& counting,
                                   std::vector<std::string> environment = {}, int cpu = -1)
{
    kovrel_testing::RunSpec spec;
    if (cpu >= 0)
        spec.argv = {"taskset", "-c", std::to_string(cpu)};
    spec.argv.insert(spec.argv.end(), {tests("kovrel_test_watchdog"), tests("testing_limit_probe"),
                                       "--gtest_filter=Probe." + test});
    environment.insert(environment.end(), {"KOVREL_TEST_LIMIT_SECONDS=" + limitSeconds, "KOVREL_TEST_TIME_SCALE=1",
                                           std::string("KOVREL_TEST_WATCHDOG_BY_TREE=") + counting.byTree});
    spec.environment = environment;
    spec.mergeError = true;
    return kovrel_testing::run(spec);
}

// Busy loops pinned to one processor, as many as asked, ended with this object.
class BusyLoops {
public:
    BusyLoops(int cpu, int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                for (volatile unsigned long turns = 0;; turns = turns + 1) {
                }
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// The last processor this program may run on.
int lastProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = CPU_SETSIZE - 1; cpu > 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    }
    return 0;
}

}  // namespace

TEST(Limits, TheProgramRegisteredTheSlowdownOfItsBuild)
{
    EXPECT_EQ(kovrel_testing::buildSlowdown(), kovrel_testing::kBuildSlowdown);
    EXPECT_EQ(kovrel_testing::timeScale(),
              kovrel_testing::environmentTimeScale() * kovrel_testing::kBuildSlowdown);
    EXPECT_EQ(kovrel_testing::scaledSeconds(10), static_cast<int>(std::ceil(10 * kovrel_testing::timeScale())));
}

// A program that hangs, waiting for a state with a child that sleeps or spins, is ended at its limit: it says which
// test ran and what it waited for, and ends with its processes. The cases run side by side.
TEST(Limits, AHangingProgramPastItsLimitNamesTheTestAndTheStateAndEndsWithItsChildren)
{
    const struct {
        const char* child;
        const Counting& counting;
    } cases[] = {{"sleep", kCountings[0]}, {"spin", kCountings[1]}};
    kovrel_testing::TempDir dir("kovrel-limits");
    std::vector<std::future<kovrel_testing::RunResult>> runs;
    for (const auto& c : cases) {
        runs.push_back(std::async(std::launch::async, [&dir, &c] {
            return runProbe("WaitsPastTheLimitWithAChild", "1", c.counting,
                            {"KOVREL_PROBE_PID_FILE=" + dir.file(c.child), std::string("KOVREL_PROBE_CHILD=") + c.child});
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string("a child that does ") + cases[i].child + ", " + cases[i].counting.name);
        const kovrel_testing::RunResult result = runs[i].get();
        EXPECT_EQ(result.status(), 1) << result.out;
        EXPECT_NE(result.out.find("[ LIMIT    ] this test program ran past its limit of 1 s"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("running test: Probe.WaitsPastTheLimitWithAChild"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("waiting for the state that never comes"), std::string::npos) << result.out;
        const pid_t child =
            static_cast<pid_t>(std::atoi(kovrel_testing::readFile(dir.file(cases[i].child)).c_str()));
        ASSERT_GT(child, 0) << result.out;
        EXPECT_TRUE(kovrel_testing::waitForState("the probe's child gone", [child] { return gone(child); }));
    }
}

// A program that ends leaving a process running (its parent ended before it) passes as it ended, and the watchdog
// ends with that process: nothing a test started outlives its run. Both ways of counting, side by side.
TEST(Limits, WhatAPassingProgramLeftRunningEndsWithIt)
{
    kovrel_testing::TempDir dir("kovrel-limits");
    std::vector<std::future<kovrel_testing::RunResult>> runs;
    for (const Counting& counting : kCountings) {
        runs.push_back(std::async(std::launch::async, [&dir, &counting] {
            return runProbe("PassesLeavingAProcessBehind", "60", counting,
                            {"KOVREL_PROBE_PID_FILE=" + dir.file(counting.byTree)});
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kCountings[i].name);
        const kovrel_testing::RunResult result = runs[i].get();
        EXPECT_EQ(result.status(), 0) << result.out;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        const pid_t left =
            static_cast<pid_t>(std::atoi(kovrel_testing::readFile(dir.file(kCountings[i].byTree)).c_str()));
        ASSERT_GT(left, 0) << result.out;
        EXPECT_TRUE(kovrel_testing::waitForState("the left process gone", [left] { return gone(left); }));
        kill(left, SIGKILL);
    }
}

// A program held from its processor by four busy loops beside it runs far longer on the wall clock than its limit
// and than the limit of its wait, and passes: neither counts the time it waited for the processor. The two ways of
// counting run side by side on that processor.
TEST(Limits, AStarvedProgramIsNotEndedAndItsWaitsWaitOn)
{
    const int cpu = lastProcessor();
    const BusyLoops loops(cpu, 4);
    std::vector<std::future<std::pair<kovrel_testing::RunResult, double>>> runs;
    for (const Counting& counting : kCountings) {
        runs.push_back(std::async(std::launch::async, [&counting, cpu] {
            const auto start = std::chrono::steady_clock::now();
            kovrel_testing::RunResult result = runProbe("WaitsForAThreadsWork", "1.5", counting, {}, cpu);
            return std::make_pair(std::move(result),
                                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kCountings[i].name);
        const auto [result, seconds] = runs[i].get();
        EXPECT_EQ(result.status(), 0) << result.out;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        // Else the busy loops did not hold it back, and the case shows nothing.
        EXPECT_GT(seconds, 1.5) << result.out;
    }
}

// A test that has missed a state gives up its later waits at once instead of waiting out each limit.
TEST(Limits, AfterAMissedStateTheNextWaitIsCutShort)
{
    const kovrel_testing::RunResult result = runProbe("MissesAStateThenWaitsForAnother", "60", kCountings[0]);
    EXPECT_EQ(result.status(), 1) << result.out;
    EXPECT_NE(result.out.find("still waiting for the first state after"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("still waiting for the second state after"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("the test had already failed"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("[ LIMIT    ]"), std::string::npos) << result.out;
}
