// Waits in tests: for a state, never for a fixed time.
//
// Every limit a test gives is multiplied by one factor, so that a slow or busy machine (or a build under a
// sanitizer) makes the suite slower, never red: KOVREL_TEST_TIME_SCALE from the environment (a number of at
// least 1; 1 when unset), times the slowdown of the sanitizer the calling program is built with. A limit is
// only the point at which a test gives up; a test that reaches it says which state it waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace kovrel_testing {

// The limit of a wait that names none: far beyond what any state of a test takes on an idle machine.
inline constexpr int kDefaultWaitMs = 60 * 1000;

// How much slower the calling program runs for its build: decided where the header is compiled, since the
// test programs built with a sanitizer link this library built without one.
#if defined(__SANITIZE_THREAD__)
inline constexpr double kBuildSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr double kBuildSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double kBuildSlowdown = 6;
#elif __has_feature(address_sanitizer)
inline constexpr double kBuildSlowdown = 3;
#else
inline constexpr double kBuildSlowdown = 1;
#endif
#else
inline constexpr double kBuildSlowdown = 1;
#endif

// KOVREL_TEST_TIME_SCALE, read once: at least 1.
double environmentTimeScale();

// The factor every wait limit is multiplied by.
inline double timeScale()
{
    return environmentTimeScale() * kBuildSlowdown;
}

// A limit of ms milliseconds, scaled.
inline int scaledMs(int ms)
{
    return static_cast<int>(ms * timeScale());
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
    return std::chrono::milliseconds(static_cast<long long>(limit.count() * timeScale()));
}

// Waits until done() holds, asking every stepMs milliseconds, for at most limitMs scaled. Fails with a
// message naming `what` (the state waited for) and the time waited.
::testing::AssertionResult waitForState(const std::string& what, const std::function<bool()>& done,
                                        int limitMs = kDefaultWaitMs, int stepMs = 5);

// The same wait, calling between() instead of sleeping between two looks: a test that must keep its own
// work going while it waits (a Qt test's events, see testing/QtWaits.h) does that work there, for about
// a step each time.
::testing::AssertionResult waitForStateWith(const std::string& what, const std::function<bool()>& done,
                                            int limitMs, const std::function<void()>& between);

}  // namespace kovrel_testing
