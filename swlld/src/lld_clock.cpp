// The driver's clock seam: Sleep, GetTickCount and the wall clock of the lock spacing.
#include <atomic>
#include <chrono>
#include <thread>

#include "lld_env.h"
#include "scani_debug.h"

namespace {

class SystemClock : public LldClock {
public:
    UINT64 monotonicMs() override
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<UINT64>(ts.tv_sec) * 1000u + static_cast<UINT64>(ts.tv_nsec) / 1000000u;
    }
    time_t wallSeconds() override { return time(nullptr); }
    void sleepMs(UINT32 ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool waitMs(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, UINT32 ms,
                const std::function<bool()>& ready) override
    {
        return changed.wait_for(lock, std::chrono::milliseconds(ms), ready);
    }
};

SystemClock g_systemClock;
std::atomic<LldClock*> g_clock{nullptr};

}  // namespace

LldClock& lld_clock()
{
    LldClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_systemClock;
}

LldClock* lld_set_clock(LldClock* clock)
{
    return g_clock.exchange(clock);
}

void Sleep(UINT32 ms)
{
    lld_clock().sleepMs(ms);
}

UINT64 GetTickCount()
{
    return lld_clock().monotonicMs();
}
