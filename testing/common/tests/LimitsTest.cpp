// The limits of a test program: the one time scale, the limit its watchdog keeps on the time the test could run,
// the waits' limits on that time too, and the first missed state that ends a test's waiting. The program that
// misses its states on purpose, or takes its time, is LimitProbe.cpp; kovrel_test_watchdog runs it as CTest runs
// every test program.
#include "GrowthCheck.h"
#include "common/ProgramRunner.h"
#include "common/ProcessStat.h"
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
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#include <fstream>
#include <future>
#include <sstream>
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
    return kovrel::processStat(pid).state == 'Z';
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

// The folder of the cgroup (version 2) a process is in; "" when it has none.
std::string cgroupFolderOf(pid_t pid)
{
    std::string mount;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const std::size_t dash = line.find(" - ");
        if (dash != std::string::npos && line.compare(dash + 3, 8, "cgroup2 ") == 0 && root == "/") {
            mount = point;
            break;
        }
    }
    std::ifstream groups("/proc/" + std::to_string(pid) + "/cgroup");
    for (std::string line; std::getline(groups, line);) {
        if (!mount.empty() && line.rfind("0::", 0) == 0)
            return mount + line.substr(3);
    }
    return "";
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The folder of the run a test's cgroup belongs to (kovrel-test-<watchdog>-<start>/test): the watchdog's and its
// keeper's cgroup is in it too.
std::string runFolder(const std::string& testCgroup)
{
    return testCgroup.substr(0, testCgroup.rfind('/'));
}

// The watchdog with the probe's HoldsAFamilyUntilKilled, started and left running; the numbers of the probe's child
// and grandchild and of the watchdog's keeper once the probe wrote them.
struct HeldFamily {
    pid_t watchdog = -1;
    pid_t child = 0;
    pid_t grandchild = 0;
    pid_t keeper = 0;
};

::testing::AssertionResult startHeldFamily(const Counting& counting, const std::string& pidFile, HeldFamily* family)
{
    kovrel::ProgramStart start;
    start.argv = {tests("kovrel_test_watchdog"), tests("testing_limit_probe"),
                  "--gtest_filter=Probe.HoldsAFamilyUntilKilled"};
    start.environment = {"KOVREL_TEST_LIMIT_SECONDS=600", "KOVREL_TEST_TIME_SCALE=1",
                         std::string("KOVREL_TEST_WATCHDOG_BY_TREE=") + counting.byTree,
                         "KOVREL_PROBE_PID_FILE=" + pidFile};
    start.outputFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    start.errorFd = start.outputFd;
    family->watchdog = kovrel::startProgram(start);
    close(start.outputFd);
    if (family->watchdog <= 0)
        return ::testing::AssertionFailure() << "the watchdog did not start";
    return kovrel_testing::waitForState("the probe's family started", [&] {
        std::istringstream numbers(kovrel_testing::readFile(pidFile));
        return static_cast<bool>(numbers >> family->child >> family->grandchild >> family->keeper);
    });
}

// Kills the watchdog with SIGKILL and reaps it.
void killWatchdog(pid_t watchdog)
{
    kill(watchdog, SIGKILL);
    while (waitpid(watchdog, nullptr, 0) < 0 && errno == EINTR) {
    }
}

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
    EXPECT_GE(expectLimitsGrownByTheSlowdown(), 1.0);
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

// Runs the probe in both ways of counting side by side on the last processor, beside four busy loops pinned to it;
// each passes, and takes longer on the wall clock than minSeconds (else the loops did not hold it back, and the case
// shows nothing). Gives their outputs, in the order of kCountings.
std::vector<std::string> expectPassesHeldBack(const std::string& probe, const std::string& limit,
                                              const std::vector<std::string>& env, double minSeconds)
{
    const int cpu = lastProcessor();
    const BusyLoops loops(cpu, 4);
    std::vector<std::future<std::pair<kovrel_testing::RunResult, double>>> runs;
    for (const Counting& counting : kCountings) {
        runs.push_back(std::async(std::launch::async, [&, cpu] {
            const auto start = std::chrono::steady_clock::now();
            kovrel_testing::RunResult result = runProbe(probe, limit, counting, env, cpu);
            return std::make_pair(std::move(result),
                                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }));
    }
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kCountings[i].name);
        const auto [result, seconds] = runs[i].get();
        EXPECT_EQ(result.status(), 0) << result.out;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        EXPECT_GT(seconds, minSeconds) << result.out;
        outputs.push_back(result.out);
    }
    return outputs;
}

// A program held from its processor by four busy loops beside it runs far longer on the wall clock than its limit
// and than the limit of its wait, and passes: neither counts the time it waited for the processor. The two ways of
// counting run side by side on that processor.
TEST(Limits, AStarvedProgramIsNotEndedAndItsWaitsWaitOn)
{
    expectPassesHeldBack("WaitsForAThreadsWork", "1.5", {}, 1.5);
}

// A limit set once (handed to a child, a product clock's) is the limit times the time scale and the test's slowdown
// when it is set: checked in the probe without a watchdog (no slowdown) and, in both ways of counting, starved beside
// busy loops once its slowdown is at least 2.
TEST(Limits, ALimitSetOnceGrowsByTheSlowdownAndOnlyByIt)
{
    kovrel_testing::RunSpec alone;
    alone.argv = {tests("testing_limit_probe"), "--gtest_filter=Probe.GrowsLimitsByItsSlowdown"};
    alone.environment = {"KOVREL_TEST_TIME_SCALE=1"};
    alone.mergeError = true;
    const kovrel_testing::RunResult unwatched = kovrel_testing::run(alone);
    EXPECT_EQ(unwatched.status(), 0) << unwatched.out;
    EXPECT_NE(unwatched.out.find("[ grown    ] by a slowdown of 1.00"), std::string::npos) << unwatched.out;
    for (const std::string& out : expectPassesHeldBack("GrowsLimitsByItsSlowdown", "60", {"KOVREL_PROBE_STARVED=1"}, 0))
        EXPECT_NE(out.find("[ grown    ] by a slowdown of "), std::string::npos) << out;
}

// A test that mostly sleeps on a peer, beside four busy loops on its processor, is held only when it wakes: its
// slowdown, the wall time over the time it could run, stays near the one its own threads' waits on a run queue make,
// however little processor time it takes, and the silence limit it waits for grows no further than that. So it
// passes, in both ways of counting.
TEST(Limits, ATestThatSleepsOnASilentPeerGetsItsOwnSlowdownAndPasses)
{
    const std::vector<std::string> outputs = expectPassesHeldBack("SleepsOnASilentPeer", "60", {}, 0);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(kCountings[i].name);
        const std::size_t at = outputs[i].find("[ slowdown ] ");
        double measured = 0;
        double own = 0;
        ASSERT_NE(at, std::string::npos) << outputs[i];
        ASSERT_EQ(std::sscanf(outputs[i].c_str() + at, "[ slowdown ] measured %lf, by the probe's own count %lf",
                              &measured, &own),
                  2)
            << outputs[i];
        EXPECT_LT(measured, 2 * own) << outputs[i];
        EXPECT_GT(measured, own / 2) << outputs[i];
    }
}

// Waits that begin on an idle processor and are starved from soon after (four busy loops start beside them once they
// began) count their limits on the time the test could run through their whole length: each shared way to wait
// passes, though its thread's work takes longer on the wall clock than the limit. Both ways of counting, side by side.
TEST(Limits, AWaitThatBeginsIdleAndIsStarvedHalfwayPasses)
{
    const int cpu = lastProcessor();
    kovrel_testing::TempDir dir("kovrel-limits");
    std::vector<pid_t> watchdogs;
    for (const Counting& counting : kCountings) {
        kovrel::ProgramStart start;
        start.argv = {kovrel_testing::findProgram("taskset"), "-c", std::to_string(cpu), tests("kovrel_test_watchdog"),
                      tests("testing_limit_probe"), "--gtest_filter=Probe.WaitsThatBeginIdleAndAreStarvedHalfway"};
        start.environment = {"KOVREL_TEST_LIMIT_SECONDS=60", "KOVREL_TEST_TIME_SCALE=1",
                             std::string("KOVREL_TEST_WATCHDOG_BY_TREE=") + counting.byTree};
        start.outputFd = open(dir.file(counting.byTree).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        start.errorFd = start.outputFd;
        watchdogs.push_back(kovrel::startProgram(start));
        close(start.outputFd);
        ASSERT_GT(watchdogs.back(), 0);
    }
    ASSERT_TRUE(kovrel_testing::waitForState("the probes' waits begun", [&] {
        for (const Counting& counting : kCountings) {
            if (kovrel_testing::readFile(dir.file(counting.byTree)).find("[ waiting  ]") == std::string::npos)
                return false;
        }
        return true;
    }));
    const BusyLoops loops(cpu, 4);
    for (std::size_t i = 0; i < watchdogs.size(); ++i) {
        SCOPED_TRACE(kCountings[i].name);
        int status = -1;
        EXPECT_TRUE(kovrel_testing::waitForState("the probe ended",
                                                 [&] { return waitpid(watchdogs[i], &status, WNOHANG) == watchdogs[i]; }));
        const std::string out = kovrel_testing::readFile(dir.file(kCountings[i].byTree));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        // The loops held the work back: the waits outlasted their limit on the wall clock.
        const std::size_t waited = out.find("[ waited   ] ");
        ASSERT_NE(waited, std::string::npos) << out;
        EXPECT_GT(std::atol(out.c_str() + waited + 13), 1200) << out;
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

// A limit handed to a child on the wall clock grows with the test's slowdown: a child that works a second of processor
// time under a limit of 2 s, beside four busy loops pinned to its processor (which make it take about five times as
// long), still ends by itself, in both ways of counting side by side on that processor. On an idle machine the same
// limit still ends a child that hangs.
TEST(Limits, AChildsLimitGrowsWithTheTestsSlowdownAndStillEndsAHang)
{
    expectPassesHeldBack("HandsAChildALimit", "60", {"KOVREL_PROBE_CHILD=burn"}, 2.0);
    const kovrel_testing::RunResult hang =
        runProbe("HandsAChildALimit", "60", kCountings[0], {"KOVREL_PROBE_CHILD=hang"});
    EXPECT_EQ(hang.status(), 0) << hang.out;
    EXPECT_NE(hang.out.find("status 124"), std::string::npos) << hang.out;
}

// A watchdog killed with SIGKILL, as CTest's last guard kills it, leaves nothing running: its program goes with it (a
// death signal) and its keeper kills the rest and removes the cgroup. Both ways of counting.
TEST(Limits, AKilledWatchdogsKeeperEndsItsTestsProcesses)
{
    kovrel_testing::TempDir dir("kovrel-limits");
    for (const Counting& counting : kCountings) {
        SCOPED_TRACE(counting.name);
        HeldFamily family;
        ASSERT_TRUE(startHeldFamily(counting, dir.file(counting.byTree), &family));
        const std::string cgroup = cgroupFolderOf(family.grandchild);
        const bool own = cgroup.find("/kovrel-test-" + std::to_string(family.watchdog) + "-") != std::string::npos;
        EXPECT_GT(family.keeper, 0);
        killWatchdog(family.watchdog);
        EXPECT_TRUE(kovrel_testing::waitForState("the probe's child gone", [&] { return gone(family.child); }));
        EXPECT_TRUE(
            kovrel_testing::waitForState("the probe's grandchild gone", [&] { return gone(family.grandchild); }));
        if (own) {
            EXPECT_TRUE(kovrel_testing::waitForState("the run's cgroups removed",
                                                     [&] { return !exists(runFolder(cgroup)); }))
                << cgroup;
        }
        EXPECT_TRUE(kovrel_testing::waitForState("the keeper gone", [&] { return gone(family.keeper); }));
    }
}

// A killed watchdog whose keeper is gone too leaves its cgroup populated: the next watchdog kills what is in it and
// removes it. While the keeper lives (held here, so that it cannot act yet), the next watchdog leaves the run alone,
// and the keeper ends it once let go.
TEST(Limits, TheNextWatchdogEndsARunLeftOnceItsKeeperIsGoneToo)
{
    const struct {
        const char* name;
        bool keeperKilled;
    } cases[] = {{"the keeper killed too", true}, {"the keeper held, still alive", false}};
    kovrel_testing::TempDir dir("kovrel-limits");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldFamily family;
        ASSERT_TRUE(startHeldFamily(kCountings[0], dir.file(c.keeperKilled ? "killed" : "held"), &family));
        const std::string cgroup = cgroupFolderOf(family.grandchild);
        if (cgroup.find("/kovrel-test-" + std::to_string(family.watchdog) + "-") == std::string::npos) {
            killWatchdog(family.watchdog);
            kill(family.grandchild, SIGKILL);
            GTEST_SKIP() << "the watchdog could not give the test a cgroup of its own: " << cgroup;
        }
        ASSERT_GT(family.keeper, 0);
        kill(family.keeper, SIGSTOP);
        killWatchdog(family.watchdog);
        if (c.keeperKilled) {
            kill(family.keeper, SIGKILL);
            EXPECT_TRUE(kovrel_testing::waitForState("the keeper gone", [&] { return gone(family.keeper); }));
        }
        EXPECT_FALSE(gone(family.child) || gone(family.grandchild)) << "nothing was left for the next watchdog";
        EXPECT_TRUE(exists(cgroup));
        const kovrel_testing::RunResult next = runProbe("MissesAStateThenWaitsForAnother", "60", kCountings[0]);
        EXPECT_NE(next.out.find("still waiting for the second state after"), std::string::npos) << next.out;
        if (!c.keeperKilled) {
            EXPECT_FALSE(gone(family.child) || gone(family.grandchild)) << "the next watchdog ended a kept run";
            EXPECT_TRUE(exists(cgroup));
            kill(family.keeper, SIGCONT);
        }
        EXPECT_TRUE(kovrel_testing::waitForState("the probe's child and grandchild gone",
                                                 [&] { return gone(family.child) && gone(family.grandchild); }));
        EXPECT_TRUE(kovrel_testing::waitForState("the run's cgroups removed",
                                                 [&] { return !exists(runFolder(cgroup)); }))
            << cgroup;
        kill(family.child, SIGKILL);
        kill(family.grandchild, SIGKILL);
    }
}

// Two runs over one cgroup hierarchy, one of them in a PID namespace of its own (as two CI jobs in containers on one
// host, or a check run under unshare -p): a watchdog that starts beside a running one, whose number means nothing in
// its namespace, leaves that one's test alone, and each ends by itself with its program's status. Both ways round.
TEST(Limits, AWatchdogInAnotherPidNamespaceLeavesARunningTestAlone)
{
    const std::string unshare = kovrel_testing::findProgram("unshare");
    if (geteuid() != 0 || unshare.empty())
        GTEST_SKIP() << "a PID namespace of its own needs root and unshare";
    const std::vector<std::string> inOwnNamespace = {unshare, "-p", "-f", "--mount-proc"};
    const struct {
        const char* name;
        bool runningInOwnNamespace;
    } cases[] = {{"a watchdog in its own PID namespace starts beside a running one", false},
                 {"a watchdog starts beside one running in its own PID namespace", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kovrel_testing::TempDir dir("kovrel-limits");
        const std::string whereFile = dir.file("where");
        const std::string goFile = dir.file("go");
        // The running test: says which cgroup it is in, then waits until it is told to end, and ends with status 3.
        kovrel::ProgramStart start;
        if (c.runningInOwnNamespace)
            start.argv = inOwnNamespace;
        start.argv.insert(start.argv.end(),
                          {tests("kovrel_test_watchdog"), "/bin/sh", "-c",
                           "cat /proc/self/cgroup > \"$1.new\" && mv \"$1.new\" \"$1\"; "
                           "while [ ! -e \"$2\" ]; do sleep 0.1; done; exit 3",
                           "sh", whereFile, goFile});
        start.environment = {"KOVREL_TEST_LIMIT_SECONDS=600", "KOVREL_TEST_TIME_SCALE=1"};
        const pid_t running = kovrel::startProgram(start);
        ASSERT_GT(running, 0);
        ASSERT_TRUE(kovrel_testing::waitForState("the running test started", [&] { return exists(whereFile); }));
        const std::string where = kovrel_testing::readFile(whereFile);
        EXPECT_NE(where.find("/kovrel-test-"), std::string::npos) << "not in a cgroup of its own: " << where;

        // The other watchdog, started and ended meanwhile: its start is when it ends the runs left beside it.
        kovrel_testing::RunSpec other;
        if (!c.runningInOwnNamespace)
            other.argv = inOwnNamespace;
        other.argv.insert(other.argv.end(), {tests("kovrel_test_watchdog"), "/bin/sh", "-c", "exit 5"});
        other.environment = start.environment;
        other.mergeError = true;
        const kovrel_testing::RunResult otherResult = kovrel_testing::run(other);
        EXPECT_EQ(otherResult.status(), 5) << otherResult.out;

        ASSERT_TRUE(kovrel_testing::writeFile(goFile, ""));
        int status = 0;
        EXPECT_TRUE(kovrel_testing::waitForState("the running test's watchdog ended",
                                                 [&] { return waitpid(running, &status, WNOHANG) == running; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3)
            << "the running test's watchdog ended "
            << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                    : "with status " + std::to_string(WEXITSTATUS(status)))
            << ", not with its program's status 3";
    }
}
