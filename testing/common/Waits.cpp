// Waits in tests: for a state, never for a fixed time.
#include "testing/Waits.h"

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

class WaitNamed {
public:
    explicit WaitNamed(const std::string& what)
    {
        const std::lock_guard<std::mutex> lock(g_waitsMutex);
        m_entry = waitsNow().insert(waitsNow().end(), what);
    }
    ~WaitNamed()
    {
        const std::lock_guard<std::mutex> lock(g_waitsMutex);
        waitsNow().erase(m_entry);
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

}  // namespace

std::string currentWait()
{
    const std::lock_guard<std::mutex> lock(g_waitsMutex);
    return waitsNow().empty() ? std::string() : waitsNow().back();
}

::testing::AssertionResult waitForStateWith(const std::string& what, const std::function<bool()>& done,
                                            int limitMs, const std::function<void()>& between)
{
    const WaitNamed named(what);
    const auto start = std::chrono::steady_clock::now();
    // The first missed state ends the test's waiting: after a failure, only a short wait.
    const bool afterAFailure = runningTestFailed() && limitMs > kAfterAFailureMs;
    const auto end = start + std::chrono::milliseconds(scaledMs(afterAFailure ? kAfterAFailureMs : limitMs));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            ::testing::AssertionResult failure = ::testing::AssertionFailure();
            failure << "still waiting for " << what << " after " << waited.count() << " ms";
            if (afterAFailure)
                failure << " (the test had already failed: a wait after a failure is cut short)";
            return failure;
        }
        between();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForState(const std::string& what, const std::function<bool()>& done, int limitMs,
                                        int stepMs)
{
    return waitForStateWith(what, done, limitMs,
                            [stepMs] { std::this_thread::sleep_for(std::chrono::milliseconds(stepMs)); });
}

}  // namespace kovrel_testing
