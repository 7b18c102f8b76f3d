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

#include <poll.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <future>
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

// The test's slowdown now, as its watchdog measured it: the wall time over the time the test's processes could run
// (the wall time less the time in which one of them was held from a processor), over the last 5 s and over the run so
// far, whichever is more; at least 1, at most 20. 1 without a watchdog.
double slowdown();

// The growth of a limit set once and then counted on the wall clock (one handed to a child program or a peer, a
// product limit a test shortens, a socket's time-out): the time scale times the slowdown now.
double growth();

// A limit of `limit`, `ms` milliseconds or `seconds` seconds, grown and rounded up (at most INT_MAX).
inline std::chrono::milliseconds grown(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(static_cast<double>(limit.count()) * growth())));
}
inline int grownMs(int ms)
{
    const double grownMs = std::ceil(ms * growth());
    return grownMs < INT_MAX ? static_cast<int>(grownMs) : INT_MAX;
}
inline int grownSeconds(int seconds)
{
    const double grownSeconds = std::ceil(seconds * growth());
    return grownSeconds < INT_MAX ? static_cast<int>(grownSeconds) : INT_MAX;
}
// The same limit as an argument: {"curl", "--max-time", grownSecondsArg(30), ...}.
inline std::string grownSecondsArg(int seconds)
{
    return std::to_string(grownSeconds(seconds));
}

// Waits until done() holds, asking every stepMs milliseconds, for at most limitMs scaled of the time the test
// could run. Fails with a message naming `what` (the state waited for) and the time waited.
::testing::AssertionResult waitForState(const std::string& what, const std::function<bool()>& done,
                                        int limitMs = kDefaultWaitMs, int stepMs = 5);

// The same wait, calling between() instead of sleeping between two looks: a test that must keep its own
// work going while it waits (a Qt test's events, see testing/QtWaits.h) does that work there, or one that blocks on
// what it waits for (a condition variable, a future, a thread, a descriptor) blocks there, for about a step each time.
::testing::AssertionResult waitForStateWith(const std::string& what, const std::function<bool()>& done,
                                            int limitMs, const std::function<void()>& between);

// The step of a wait that blocks on what it waits for between two looks: it wakes at once when that comes.
inline constexpr int kBlockingStepMs = 20;

// Waits on a condition variable (std::condition_variable or _any), with its lock held, until done() holds (asked with
// the lock held): a wait for a state, counted as waitForState counts it.
template <class Changed, class Lock, class Done>
::testing::AssertionResult waitOn(const std::string& what, Changed& changed, Lock& lock, Done done,
                                  int limitMs = kDefaultWaitMs)
{
    return waitForStateWith(what, done, limitMs, [&] { changed.wait_for(lock, std::chrono::milliseconds(kBlockingStepMs)); });
}

// Waits until a future (std::future, std::shared_future) is ready: a wait for a state, counted as waitForState
// counts it.
template <class Future>
::testing::AssertionResult waitForReady(const std::string& what, const Future& future, int limitMs = kDefaultWaitMs)
{
    return waitForStateWith(
        what, [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limitMs,
        [&] { future.wait_for(std::chrono::milliseconds(kBlockingStepMs)); });
}

// Waits until one of `fds` has an event poll(2) reports (their revents set): a wait for a state, counted as
// waitForState counts it.
::testing::AssertionResult waitForEvent(const std::string& what, pollfd* fds, nfds_t count,
                                        int limitMs = kDefaultWaitMs);

// The state the process waits for now ("" when none): what the watchdog names when the program runs past its limit.
std::string currentWait();

// The time the test could run since this began: the wall time less the time the test's processes were held from a
// processor meanwhile, as the watchdog's looks (every 100 ms) show it; with no watchdog, or one that has not looked for
// 10 s, the wall time. For a clock or a stopwatch that counts that time; one object is for one thread.
class RunnableTime {
public:
    RunnableTime();
    // As of the latest look, and since that look at the pace the looks before it showed: never less than an earlier
    // answer, never more than the wall time.
    std::chrono::nanoseconds runnable();
    long long runnableMs();
    // The wall time and the time held from a processor as of the latest runnable() or passed().
    long long wallMs() const;
    long long starvedMs() const;

protected:
    using Clock = std::chrono::steady_clock;
    // The time the test could run by the latest look (false when it is no help: no watchdog, or no look for 10 s).
    bool byLatestLook(Clock::time_point now, StarvedTime* look, Clock::duration* runnable);

    Clock::time_point m_start;
    StarvedTime m_startLook;
    bool m_watched;
    Clock::duration m_wall{0};
    Clock::duration m_starved{0};

private:
    StarvedTime m_pacedLook;
    double m_pace = 1;
    Clock::duration m_given{0};
};

// A limit of `limit` (already scaled) on the time the test could run from now, for a wait written by hand: passed()
// once a look of the watchdog shows that much of that time gone (or the wall time, unwatched).
class RunnableLimit : public RunnableTime {
public:
    explicit RunnableLimit(std::chrono::milliseconds limit);
    bool passed();

private:
    const Clock::duration m_limit;
};

}  // namespace kovrel_testing
