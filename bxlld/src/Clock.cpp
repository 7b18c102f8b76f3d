// The driver's fixed waits on the one clock seam, the clock of a shortened second, and the exchange watch.
#include "Clock.h"

#include "Limits.h"
#include "common/Clock.h"

#include <atomic>
#include <cstdlib>

namespace bxdrv {

namespace {

constexpr const char* kSecondEnv = "KOVREL_BXDRV_SECOND_MS";

long long secondFromEnvironment()
{
    const char* text = std::getenv(kSecondEnv);
    if (text == nullptr || *text == '\0')
        return 1000;
    char* end = nullptr;
    long long ms = std::strtoll(text, &end, 10);
    return (*end == '\0' && ms > 0 && ms <= 1000) ? ms : 1000;
}

// A clock whose pauses and deadlines last secondMs/1000 of their nominal length.
class ShortSecondClock : public kovrel::Clock {
public:
    void setSecondMs(long long ms) { m_secondMs.store(ms); }
    std::chrono::nanoseconds real(std::chrono::nanoseconds nominal) override
    {
        return nominal * m_secondMs.load() / 1000;
    }

private:
    std::atomic<long long> m_secondMs{1000};
};

void installSecond(long long ms)
{
    static ShortSecondClock clock;
    clock.setSecondMs(ms);
    kovrel::setClock(&clock);
}

// The environment's second, installed before the first wait asks for it.
void secondFromEnvironmentOnce()
{
    static const bool read = [] {
        const long long ms = secondFromEnvironment();
        if (ms != 1000)
            installSecond(ms);
        return true;
    }();
    (void)read;
}

std::atomic<BXExchangeWatch> g_watch{nullptr};
std::atomic<void*> g_watchContext{nullptr};

}  // namespace

std::chrono::milliseconds second()
{
    secondFromEnvironmentOnce();
    return std::chrono::duration_cast<std::chrono::milliseconds>(kovrel::clockInUse().real(std::chrono::seconds(1)));
}

void setSecond(std::chrono::milliseconds length)
{
    secondFromEnvironmentOnce();
    installSecond(length.count() > 0 ? length.count() : 1000);
}

std::chrono::milliseconds ioLimit()
{
    return second() * kSilenceLimitSeconds;
}

std::chrono::milliseconds exchangeLimit(bool download)
{
    return second() * (download ? kDownloadExchangeSeconds : kTextExchangeSeconds);
}

void pauseSeconds(unsigned seconds)
{
    secondFromEnvironmentOnce();
    kovrel::clockInUse().sleepMs(seconds * 1000u);
}

void setExchangeWatch(BXExchangeWatch watch, void* context)
{
    g_watchContext.store(context);
    g_watch.store(watch);
}

void exchangeStep(BXExchangeStep step)
{
    if (const BXExchangeWatch watch = g_watch.load())
        watch(g_watchContext.load(), step);
}

}  // namespace bxdrv
