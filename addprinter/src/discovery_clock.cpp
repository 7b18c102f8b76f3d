// The clock seam of printer discovery: real durations unless a test shortens them.
#include "discovery_clock.h"

#include <atomic>
#include <thread>

namespace {

DiscoveryClock g_realClock;
// Null stands for the real clock, so installing a clock and restoring real durations are the same
// atomic exchange. The pointer is not owned, so an installed clock must stay alive while it can
// still be read here.
std::atomic<DiscoveryClock*> g_clock{nullptr};

}  // namespace

DiscoveryClock& discovery_clock()
{
    DiscoveryClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_realClock;
}

DiscoveryClock* set_discovery_clock(DiscoveryClock* clock)
{
    return g_clock.exchange(clock);
}

void discovery_sleep(std::chrono::nanoseconds nominal)
{
    std::this_thread::sleep_for(discovery_clock().real(nominal));
}

std::chrono::steady_clock::time_point discovery_deadline(std::chrono::nanoseconds nominal)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    const clock::duration wait = std::chrono::duration_cast<clock::duration>(discovery_clock().deadline(nominal));
    // The wait is compared with the room left before the limit, because computing now + wait first
    // could overflow the signed count.
    if (wait > clock::duration::zero() && now > clock::time_point::max() - wait)
        return clock::time_point::max();
    // The mirror case for a negative wait.
    if (wait < clock::duration::zero() && now < clock::time_point::min() - wait)
        return clock::time_point::min();
    return now + wait;
}
