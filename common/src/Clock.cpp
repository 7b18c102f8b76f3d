// The one clock seam: the real clock, and the switch to a test's.
#include "common/Clock.h"

#include <mutex>
#include <thread>

namespace kovrel {
namespace {

class RealClock : public Clock {
public:
    bool waitMs(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
                const std::function<bool()>& ready) override
    {
        return changed.wait_for(lock, std::chrono::milliseconds(ms), ready);
    }
};

RealClock g_realClock;
// Behind a lock rather than an atomic: the thread sanitizer sees a lock taken
// in this uninstrumented library, so a test's clock installed by one thread
// and read by another is ordered for it.
std::mutex g_clockMutex;
Clock* g_clock = nullptr;

}  // namespace

std::uint64_t Clock::monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::time_t Clock::wallSeconds()
{
    return std::time(nullptr);
}

void Clock::sleepMs(std::uint32_t ms)
{
    std::this_thread::sleep_for(real(std::chrono::milliseconds(ms)));
}

bool Clock::waitMs(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
                   const std::function<bool()>& ready)
{
    (void)changed;
    lock.unlock();
    sleepMs(ms);
    lock.lock();
    return ready();
}

Clock& clockInUse()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_clock != nullptr ? *g_clock : g_realClock;
}

Clock* setClock(Clock* clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    Clock* previous = g_clock;
    g_clock = clock;
    return previous;
}

void sleepFor(std::chrono::nanoseconds nominal)
{
    std::this_thread::sleep_for(clockInUse().real(nominal));
}

std::chrono::steady_clock::time_point deadlineFromNow(std::chrono::nanoseconds nominal)
{
    using steady = std::chrono::steady_clock;
    const steady::time_point now = steady::now();
    const steady::duration wait = std::chrono::duration_cast<steady::duration>(clockInUse().deadline(nominal));
    if (wait > steady::duration::zero() && now > steady::time_point::max() - wait)
        return steady::time_point::max();
    if (wait < steady::duration::zero() && now < steady::time_point::min() - wait)
        return steady::time_point::min();
    return now + wait;
}

}  // namespace kovrel
