// The driver's fixed waits on one clock.
#include "Clock.h"

#include "Limits.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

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

std::atomic<long long>& secondMs()
{
    static std::atomic<long long> ms{secondFromEnvironment()};
    return ms;
}

}  // namespace

std::chrono::milliseconds second()
{
    return std::chrono::milliseconds(secondMs().load());
}

void setSecond(std::chrono::milliseconds length)
{
    secondMs().store(length.count() > 0 ? length.count() : 1000);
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
    const long long ms = second().count() * seconds;
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace bxdrv
