// Waits in tests: for a state, never for a fixed time.
//
// Every limit a test gives is multiplied by one factor, so that a slow or busy machine (or a build under a
// sanitizer) makes the suite slower, never red: KOVREL_TEST_TIME_SCALE from the environment (a number of at
// least 1; 1 when unset), times the slowdown of the sanitizer the calling program is built with. A limit is
// only the point at which a test gives up; a test that reaches it says which state it waited for. A wait judges
// its limit on the time the test could run: the wall time less the time the test's processes waited for a
// processor meanwhile, as the program's watchdog saw it (testing/Watchdog.h), so that a starved test waits
// longer instead of failing; a program run without a watchdog judges on the wall time. The same factor scales
// the limits handed to child programs (curl's --max-time, timeout(1), lftp's net:timeout) and the product clocks
// a test shortens, which run on the wall clock, and the program's own limit (testing/Watchdog.h).
//
// A test stops at its first missed state: once the running test has failed (a wait that ran out, or any other
// failed check), each later wait of that test gives up after kAfterAFailureMs (scaled) at most, so that a
// fault costs its test one limit, not one for each state that follows from it.
#pragma once

#include <gtest/gtest.h>

#include "testing/BuildSlowdown.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

namespace kovrel_testing {

// The limit of a wait that names none: far beyond what any state of a test takes on an idle machine.
inline constexpr int kDefaultWaitMs = 60 * 1000;

// The longest a wait lasts once its test has failed: enough for a clean-up's state (a process gone after its
// signal), never a whole limit again.
inline constexpr int kAfterAFailureMs = 2000;

// KOVREL_TEST_TIME_SCALE, read once: at least 1.
double environmentTimeScale();

// The running program's build slowdown (1 in a program that registered none).
void registerBuildSlowdown(double slowdown);
double buildSlowdown();

// The factor every limit is multiplied by, read when the program runs: environmentTimeScale() * buildSlowdown().
double timeScale();

// A limit of ms milliseconds, scaled.
inline int scaledMs(int ms)
{
    return static_cast<int>(ms * timeScale());
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(static_cast<long long>(limit.count() * timeScale()));
}

// A limit of `seconds` seconds, scaled and rounded up: for a limit handed to a child program or to a product
// clock that counts in seconds.
inline int scaledSeconds(int seconds)
{
    return static_cast<int>(std::ceil(seconds * timeScale()));
}
// The same limit as an argument: {"curl", "--max-time", scaledSecondsArg(30), ...}.
inline std::string scaledSecondsArg(int seconds)
{
    return std::to_string(scaledSeconds(seconds));
}

// Waits until done() holds, asking every stepMs milliseconds, for at most limitMs scaled of the time the test
// could run. Fails with a message naming `what` (the state waited for) and the time waited.
::testing::AssertionResult waitForState(const std::string& what, const std::function<bool()>& done,
                                        int limitMs = kDefaultWaitMs, int stepMs = 5);

// The same wait, calling between() instead of sleeping between two looks: a test that must keep its own
// work going while it waits (a Qt test's events, see testing/QtWaits.h) does that work there, for about
// a step each time.
::testing::AssertionResult waitForStateWith(const std::string& what, const std::function<bool()>& done,
                                            int limitMs, const std::function<void()>& between);

// The state the process waits for now ("" when none): what the watchdog names when the program runs past its limit.
std::string currentWait();

}  // namespace kovrel_testing
