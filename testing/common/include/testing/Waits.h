// Waits in tests: for a state, never for a fixed time.
//
// Every limit a test gives is multiplied by one factor, so that a slow or busy machine (or a build under a
// sanitizer) makes the suite slower, never red: KOVREL_TEST_TIME_SCALE from the environment (a number of at
// least 1; 1 when unset), times the slowdown of the sanitizer the calling program is built with. A limit is
// only the point at which a test gives up; a test that reaches it says which state it waited for. A wait judges
// its limit on the time the test could run: the wall time less the time the test's processes waited for a
// processor meanwhile, as the program's watchdog saw it (testing/Watchdog.h), so that a starved test waits
// longer instead of failing; a program run without a watchdog judges on the wall time. The same factor scales the
// program's own limit (testing/Watchdog.h). A limit that only the wall clock can count (one handed to a child program:
// curl's --max-time, timeout(1), lftp's net:timeout, gdbus's --timeout, ipptool's -T; a product clock a test shortens
// or reaches; a wait written by hand that cannot look at the watchdog) is scaled and grown by the test's slowdown at
// the moment it is set (slowdown(): how much longer the test's work takes than it would on processors of its own, as
// the watchdog measures it), so that it holds as much of the time the test could run as it would on an idle machine.
//
// A test stops at its first missed state: once the running test has failed (a wait that ran out, or any other
// failed check), each later wait of that test gives up after kAfterAFailureMs (scaled) at most, so that a
// fault costs its test one limit, not one for each state that follows from it.
#pragma once

#include <gtest/gtest.h>

#include "testing/BuildSlowdown.h"
#include "testing/Watchdog.h"

#include <chrono>
#include <climits>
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

// The test's slowdown now, as its watchdog measured it over the last seconds and over the run so far, whichever is
// more (at least 1, at most 20): its processes' work and their waits for a processor over that work, or the wall time
// over the time they could run when that says more. 1 without a watchdog.
double slowdown();

// A limit of ms milliseconds counted on the wall clock: scaled and grown by the slowdown now (at most INT_MAX).
inline int grownMs(int ms)
{
    const double grown = std::ceil(ms * timeScale() * slowdown());
    return grown < INT_MAX ? static_cast<int>(grown) : INT_MAX;
}

inline std::chrono::milliseconds grown(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(
        static_cast<long long>(std::ceil(static_cast<double>(limit.count()) * timeScale() * slowdown())));
}

// A limit of `seconds` seconds, scaled, grown by the slowdown now and rounded up: for a limit handed to a child
// program or to a product clock that counts in seconds.
inline int scaledSeconds(int seconds)
{
    return static_cast<int>(std::ceil(seconds * timeScale() * slowdown()));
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

// A limit of `limit` (already scaled) counted from now on the time the test could run, for a wait written by hand:
// passed() once that much of the wall time less the time the test's processes waited for a processor meanwhile has
// gone, as the watchdog saw it; with no watchdog, or one that has not looked for 10 s, on the wall time.
class RunnableLimit {
public:
    explicit RunnableLimit(std::chrono::milliseconds limit);
    bool passed();
    // The time the test could run since the limit began, as the watchdog last saw it (the wall time unwatched).
    long long runnableMs();
    long long wallMs() const;
    long long starvedMs() const;

private:
    using Clock = std::chrono::steady_clock;
    const Clock::time_point m_start;
    const Clock::duration m_limit;
    StarvedTime m_startLook;
    const bool m_watched;
    Clock::duration m_wall{0};
    Clock::duration m_starved{0};
};

}  // namespace kovrel_testing
