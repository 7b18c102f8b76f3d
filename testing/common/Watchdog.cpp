// The limit of a test program, kept by the program itself (testing/Watchdog.h).
#include "testing/Watchdog.h"

#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace kovrel_testing {
namespace {

using Clock = std::chrono::steady_clock;

// Set once before the first watchdog thread starts; read by it and by a forked child.
Clock::time_point g_end;
double g_limitSeconds = 0;
double g_unscaledSeconds = 0;
double g_scale = 1;
// A watchdog thread acts only while its generation is the current one: a parent that left its tests to a child
// moves to a generation no thread has.
std::atomic<int> g_generation{0};

// Parent of every process (from /proc/<pid>/stat).
std::map<pid_t, pid_t> parents()
{
    std::map<pid_t, pid_t> parentOf;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return parentOf;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses; the last ')' ends it.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent)
            parentOf[pid] = parent;
    }
    closedir(proc);
    return parentOf;
}

// Kills every process this one started, and theirs, with SIGKILL; a few rounds take in those forked meanwhile.
void killDescendants()
{
    for (int round = 0; round < 3; ++round) {
        const std::map<pid_t, pid_t> parentOf = parents();
        std::set<pid_t> ours{getpid()};
        bool grew = true;
        while (grew) {
            grew = false;
            for (const auto& [pid, parent] : parentOf) {
                if (ours.count(parent) != 0 && ours.insert(pid).second)
                    grew = true;
            }
        }
        ours.erase(getpid());
        if (ours.empty())
            return;
        for (const pid_t pid : ours)
            kill(pid, SIGKILL);
    }
}

std::string runningTest()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none (between tests)";
}

[[noreturn]] void endProgram()
{
    const std::string waiting = currentWait();
    std::fprintf(stderr,
                 "\n[ LIMIT    ] this test program ran past its limit of %.0f s (%.0f s times the time scale %.2f); "
                 "running test: %s; %s. Ending it and the processes it started.\n",
                 g_limitSeconds, g_unscaledSeconds, g_scale, runningTest().c_str(),
                 waiting.empty() ? "no wait for a state in progress" : ("waiting for " + waiting).c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    killDescendants();
    std::_Exit(1);
}

void startThread()
{
    const int generation = g_generation.load();
    // Detached, with nothing to destroy: a program may end (or a forked child exit) at any time.
    std::thread([generation] {
        while (Clock::now() < g_end)
            std::this_thread::sleep_until(g_end);
        if (g_generation.load() == generation)
            endProgram();
    }).detach();
}

}  // namespace

void startTestProgram(double slowdown, bool watch)
{
    registerBuildSlowdown(slowdown);
    const char* text = std::getenv("KOVREL_TEST_LIMIT_SECONDS");
    const double unscaled = text != nullptr ? std::atof(text) : 0;
    if (!watch || unscaled <= 0)
        return;
    g_unscaledSeconds = unscaled;
    g_scale = timeScale();
    g_limitSeconds = unscaled * g_scale;
    g_end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(g_limitSeconds * 1000));
    startThread();
}

void watchdogIntoForkedChild()
{
    // The parent's thread is not in this child.
    if (g_limitSeconds > 0)
        startThread();
}

void watchdogLeftToChild()
{
    ++g_generation;
}

}  // namespace kovrel_testing
