// The watchdog's counts of a test (testing/Watchdog.h): how long the test's processes were held from a processor,
// where their tasks' run-queue waits tell it, and how much that slowed the test down. Both take their looks as
// numbers handed in (nanoseconds of a steady clock), so that they are tested without waiting.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>

namespace kovrel_testing {

// The time the test's processes were held from a processor, from the run-queue waits of their tasks at each look
// (/proc/<pid>/task/<tid>/schedstat): the waits since the look before, summed, and at most the time that passed
// since it, since tasks waiting side by side hold the test back no longer than that. So the count never exceeds the
// wall time since it began. A task first seen counts its whole wait; one whose wait went down is a new task under
// an old number, and counts its whole wait too.
class StarvedCount {
public:
    // A count that begins at startNs.
    explicit StarvedCount(std::int64_t startNs = 0);
    // A look at atNs that found each task's run-queue wait so far (ns, by its number): the count by then.
    std::int64_t look(std::int64_t atNs, const std::map<pid_t, std::uint64_t>& waits);

private:
    std::map<pid_t, std::uint64_t> m_waits;
    std::int64_t m_lastNs;
    std::int64_t m_starvedNs = 0;
};

// The test's slowdown: the wall time over the time its processes could run (the wall time less the time in which
// one of them was held from a processor), over the last 5 s and over the whole run, whichever says more: the load
// of the moment, and the load the test met so far, which comes back after a pause. At least 1, at most kMost. A
// test that mostly sleeps is slowed only by the time it was held whenever it woke, however little processor time it
// takes; a test that keeps more tasks busy than it has processors is held all along, and its figure reaches the cap.
class Slowdown {
public:
    // The span of the recent figure.
    static constexpr std::int64_t kRecentNs = 5LL * 1000 * 1000 * 1000;
    // The most a slowdown grows a limit: a test this starved is ended by CTest's guard anyway.
    static constexpr double kMost = 20;

    // A look at wallNs since the program started, by which its processes had been held starvedNs: the slowdown by
    // then.
    double at(std::int64_t wallNs, std::int64_t starvedNs);

private:
    struct Look {
        std::int64_t wallNs;
        std::int64_t starvedNs;
    };
    // The slowdown between two looks.
    static double over(const Look& from, const Look& to);

    // The looks of the last kRecentNs, and the one just before them.
    std::deque<Look> m_looks;
};

}  // namespace kovrel_testing
