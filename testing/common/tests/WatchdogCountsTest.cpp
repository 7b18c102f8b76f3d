// The watchdog's counts from looks handed in: the time the test's processes were held from a processor never
// exceeds the wall time, and the slowdown is the last 5 s's or the whole run's, whichever says more.
#include "../WatchdogCounts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using kovrel_testing::Slowdown;
using kovrel_testing::StarvedCount;

namespace {

constexpr std::int64_t kMs = 1000 * 1000;
constexpr std::int64_t kSecond = 1000 * kMs;

// Tasks waiting side by side, tasks seen late, and a number taken by a new task: each look's count is what the
// tasks waited since the look before, at most the time since it, so the count never exceeds the wall time.
TEST(WatchdogCounts, TheStarvedTimeNeverExceedsTheWallTime)
{
    struct Look {
        std::int64_t atMs;
        std::map<pid_t, std::uint64_t> waitsMs;  // each task's run-queue wait so far
        std::int64_t starvedMs;                  // the count by then
    };
    const struct Case {
        const char* what;
        std::vector<Look> looks;
    } cases[] = {
        {"one task held half the time", {{100, {{1, 50}}, 50}, {200, {{1, 100}}, 100}}},
        {"four tasks held side by side all the time",
         {{100, {{1, 100}, {2, 100}, {3, 100}, {4, 100}}, 100},
          {200, {{1, 200}, {2, 200}, {3, 200}, {4, 200}}, 200}}},
        {"two tasks held in turn", {{100, {{1, 40}, {2, 30}}, 70}, {200, {{1, 80}, {2, 90}}, 170}}},
        {"a task first seen with more wait than the time since the look before",
         {{100, {{1, 10}}, 10}, {200, {{1, 20}, {9, 3000}}, 110}}},
        {"a late look after a long wait of three tasks", {{100, {}, 0}, {2100, {{1, 2000}, {2, 2000}, {3, 1}}, 2000}}},
        {"a number taken by a new task", {{100, {{5, 80}}, 80}, {200, {{5, 30}}, 110}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t startNs = 7 * kSecond;
        StarvedCount count(startNs);
        for (const Look& look : c.looks) {
            std::map<pid_t, std::uint64_t> waits;
            for (const auto& [task, ms] : look.waitsMs)
                waits[task] = ms * kMs;
            const std::int64_t starved = count.look(startNs + look.atMs * kMs, waits);
            EXPECT_EQ(starved, look.starvedMs * kMs) << "at " << look.atMs << " ms";
            EXPECT_LE(starved, look.atMs * kMs);
        }
    }
}

// Looks every 100 ms through phases of a run, each held from a processor for a share of its time: the slowdown at the
// last look is the one over its last 5 s or the one over the whole run, whichever is more, at least 1 and at most 20.
TEST(WatchdogCounts, TheSlowdownIsTheLastFiveSecondsOrTheWholeRunsWhicheverSaysMore)
{
    struct Phase {
        int seconds;
        double held;  // the share of the wall time the test's processes were held
    };
    const struct Case {
        const char* what;
        std::vector<Phase> phases;
        double slowdown;
    } cases[] = {
        {"never held", {{30, 0}}, 1},
        {"held half the time in the last 5 s of a minute's idle run", {{60, 0}, {5, 0.5}}, 2},
        {"held two thirds of the time, then idle for 6 s", {{20, 2.0 / 3}, {6, 0}}, 26.0 / (26 - 40.0 / 3)},
        {"held all the time", {{10, 1}}, Slowdown::kMost},
        {"held 99 % of the time in the last 5 s", {{10, 0}, {5, 0.99}}, Slowdown::kMost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slowdown slowdown;
        std::int64_t wallNs = 0;
        std::int64_t starvedNs = 0;
        double last = 0;
        for (const Phase& phase : c.phases) {
            for (int look = 0; look < phase.seconds * 10; ++look) {
                wallNs += 100 * kMs;
                starvedNs += static_cast<std::int64_t>(phase.held * 100 * kMs);
                last = slowdown.at(wallNs, starvedNs);
            }
        }
        EXPECT_NEAR(last, c.slowdown, 0.01);
    }
}

}  // namespace
