// The limit of a test program, kept by the program itself.
//
// Every test program built by kovrel_add_test (cmake/KovrelTesting.cmake), but one built with ThreadSanitizer (see
// startTestProgram), starts a watchdog when it starts: past
// KOVREL_TEST_LIMIT_SECONDS (set by CTest: the program's longest idle run times KOVREL_TEST_TIMEOUT_FACTOR) times
// the time scale read when it runs (testing/Waits.h), it writes which test runs and which state that test waits
// for, kills the processes the program started (and theirs) and ends the program with status 1. CTest's own
// TIMEOUT, a minute later, stays behind it. Without KOVREL_TEST_LIMIT_SECONDS (a program started by hand) there is
// no limit.
#pragma once

namespace kovrel_testing {

// What a test program does when it starts (testing/common/TestWatchdog.cpp): registers the slowdown of its build
// (testing/Waits.h) and, with watch, starts its watchdog when KOVREL_TEST_LIMIT_SECONDS is set. A program built with
// ThreadSanitizer starts none: CTest's limit ends it.
void startTestProgram(double buildSlowdown, bool watch);

// A program whose tests run in a forked child (the sandbox, testing/sandbox) hands its watchdog to that child, with
// the limit counted from the program's start; the parent, which only waits for the child, keeps none.
void watchdogIntoForkedChild();
void watchdogLeftToChild();

}  // namespace kovrel_testing
