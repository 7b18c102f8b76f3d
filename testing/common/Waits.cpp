// Waits in tests: for a state, never for a fixed time.
#include "testing/Waits.h"

#include "testing/Watchdog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

namespace kovrel_testing {

double environmentTimeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("KOVREL_TEST_TIME_SCALE");
        const double value = text != nullptr ? std::atof(text) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

namespace {
std::atomic<double> g_buildSlowdown{1.0};
}  // namespace

void registerBuildSlowdown(double slowdown)
{
    g_buildSlowdown = slowdown >= 1.0 ? slowdown : 1.0;
}

double buildSlowdown()
{
    return g_buildSlowdown.load();
}

double timeScale()
{
    return environmentTimeScale() * buildSlowdown();
}

namespace {

// The states waited for now, the latest last (waits may run on several threads), for currentWait().
std::mutex g_waitsMutex;
std::list<std::string>& waitsNow()
{
    static auto* waits = new std::list<std::string>;  // never destroyed: a wait may end after exit() began
    return *waits;
}

// The watchdog is told the latest wait (testing/Watchdog.h), with g_waitsMutex held.
void tellTheWatchdog()
{
    tellWatchdogTheWait(waitsNow().empty() ? "" : waitsNow().back().c_str());
}

class WaitNamed {
public:
    explicit WaitNamed(const std::string& what)
    {
        const std::lock_guard<std::mutex> lock(g_waitsMutex);
        m_entry = waitsNow().insert(waitsNow().end(), what);
        tellTheWatchdog();
    }
    ~WaitNamed()
    {
        const std::lock_guard<std::mutex> lock(g_waitsMutex);
        waitsNow().erase(m_entry);
        tellTheWatchdog();
    }
    WaitNamed(const WaitNamed&) = delete;
    WaitNamed& operator=(const WaitNamed&) = delete;

private:
    std::list<std::string>::iterator m_entry;
};

// Whether the running test has already failed.
bool runningTestFailed()
{
    return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr && ::testing::Test::HasFailure();
}

constexpr int kLooksStopMs = 10000;

}  // namespace

RunnableTime::RunnableTime() : m_start(Clock::now()), m_watched(latestStarvedTime(&m_startLook))
{
    m_pacedLook = m_startLook;
}

bool RunnableTime::byLatestLook(Clock::time_point now, StarvedTime* look, Clock::duration* runnable)
{
    if (!m_watched || !latestStarvedTime(look) || now - look->lookedAt > std::chrono::milliseconds(kLooksStopMs))
        return false;
    m_starved = look->starved - m_startLook.starved;
    *runnable = look->lookedAt - m_start - m_starved;
    return true;
}

std::chrono::nanoseconds RunnableTime::runnable()
{
    const Clock::time_point now = Clock::now();
    m_wall = now - m_start;
    StarvedTime look;
    Clock::duration runnable = m_wall;
    if (byLatestLook(now, &look, &runnable)) {
        // The pace since the look before: the share of the wall time the test could run.
        if (look.lookedAt > m_pacedLook.lookedAt) {
            const auto wall = look.lookedAt - m_pacedLook.lookedAt;
            const auto starved = look.starved - m_pacedLook.starved;
            m_pace = std::clamp(1 - static_cast<double>(starved.count()) / static_cast<double>(wall.count()), 0.0, 1.0);
            m_pacedLook = look;
        }
        runnable += std::chrono::duration_cast<Clock::duration>((now - look.lookedAt) * m_pace);
    }
    m_given = std::clamp(runnable, m_given, m_wall);
    return m_given;
}

long long RunnableTime::runnableMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(runnable()).count();
}

long long RunnableTime::wallMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_wall).count();
}

long long RunnableTime::starvedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_starved).count();
}

RunnableLimit::RunnableLimit(std::chrono::milliseconds limit) : m_limit(limit) {}

// The watchdog looks every 100 ms: once the wall time is past the limit, the wait gives up only on a look that shows
// the limit passed.
bool RunnableLimit::passed()
{
    const Clock::time_point now = Clock::now();
    m_wall = now - m_start;
    // The time the test could run is never more than the wall time.
    if (m_wall < m_limit)
        return false;
    StarvedTime look;
    Clock::duration runnable = m_wall;
    return !byLatestLook(now, &look, &runnable) || runnable >= m_limit;
}

double slowdown()
{
    return latestSlowdown();
}

double growth()
{
    return timeScale() * slowdown();
}

std::string currentWait()
{
    const std::lock_guard<std::mutex> lock(g_waitsMutex);
    return waitsNow().empty() ? std::string() : waitsNow().back();
}

::testing::AssertionResult waitForStateWith(const std::string& what, const std::function<bool()>& done,
                                            int limitMs, const std::function<void()>& between)
{
    const WaitNamed named(what);
    // The first missed state ends the test's waiting: after a failure, only a short wait.
    const bool afterAFailure = runningTestFailed() && limitMs > kAfterAFailureMs;
    RunnableLimit limit(std::chrono::milliseconds(scaledMs(afterAFailure ? kAfterAFailureMs : limitMs)));
    while (!done()) {
        if (limit.passed()) {
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "still waiting for " << what << " after " << limit.wallMs() << " ms";
            if (limit.starvedMs() > 0)
                failure << " (" << limit.starvedMs() << " ms of them the test's processes waited for a processor)";
            if (afterAFailure)
                failure << " (the test had already failed: a wait after a failure is cut short)";
            return failure;
        }
        between();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForEvent(const std::string& what, pollfd* fds, nfds_t count, int limitMs)
{
    return waitForStateWith(what, [&] { return poll(fds, count, 0) > 0; }, limitMs,
                            [&] { poll(fds, count, kBlockingStepMs); });
}

::testing::AssertionResult waitForState(const std::string& what, const std::function<bool()>& done, int limitMs,
                                        int stepMs)
{
    return waitForStateWith(what, done, limitMs,
                            [stepMs] { std::this_thread::sleep_for(std::chrono::milliseconds(stepMs)); });
}

}  // namespace kovrel_testing
