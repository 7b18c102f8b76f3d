// Waits in tests: for a state, never for a fixed time.
#include "testing/Waits.h"

#include <cstdlib>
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

::testing::AssertionResult waitForStateWith(const std::string& what, const std::function<bool()>& done,
                                            int limitMs, const std::function<void()>& between)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(scaledMs(limitMs));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            return ::testing::AssertionFailure() << "still waiting for " << what << " after " << waited.count()
                                                 << " ms";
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
