// The limit of a test program, kept by its watchdog.
//
// CTest starts every test program built by kovrel_add_test (cmake/KovrelTesting.cmake) under kovrel_test_watchdog
// (testing/common/WatchdogMain.cpp), a program of its own outside the test: it runs the test program as its
// child and counts the time the test could run, the wall time less the time the test's processes (the program and
// everything it started, and theirs) waited for a processor, as the kernel records it: for all of them, also those
// that have ended, in a cgroup of their own where the watchdog can make one, else for those it finds at its looks
// every 100 ms (testing/common/WatchdogProcesses.h).
// Past KOVREL_TEST_LIMIT_SECONDS (set by CTest: the program's longest idle run times KOVREL_TEST_TIMEOUT_FACTOR)
// times the program's time scale (testing/Waits.h) of that time, it kills the test's processes, writes which test
// ran and which state it waited for, and fails. When the program ends, the processes it left running are killed too.
// A test that is only starved of processors is never ended by it; CTest's own TIMEOUT, KOVREL_TEST_GUARD_FACTOR
// times the limit on the wall clock (cmake/limits), stays behind it.
// It also measures how much the waits for a processor slow the test down, for the limits counted on the wall clock
// (testing/Waits.h, slowdown()).
// A program started by hand has no watchdog and no limit, and its waits judge their limits on the wall clock.
#pragma once

#include <chrono>

namespace kovrel_testing {

// What a test program does when it starts (testing/common/TestWatchdog.cpp): registers the slowdown of its build
// (testing/Waits.h) and, under a watchdog, maps the memory it shares with it, tells it its time scale and from then
// on its running test and the state it waits for. A forked child (the sandbox's, testing/sandbox) goes on doing so.
void startTestProgram(double buildSlowdown);

// The state waited for now ("" when none), for the watchdog's message.
void tellWatchdogTheWait(const char* what);

// The watchdog's latest look at the test: when it looked, and how long the test's processes had waited for a
// processor by then, since the program started. False without a watchdog.
struct StarvedTime {
    std::chrono::steady_clock::time_point lookedAt;
    std::chrono::nanoseconds starved{0};
};
bool latestStarvedTime(StarvedTime* look);

// The test's slowdown as the watchdog last measured it (testing/Waits.h, slowdown()): 1 without a watchdog.
double latestSlowdown();

}  // namespace kovrel_testing
