// The one clock seam: a test's clock replaces the real one for every user of it, and deadlines saturate.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "common/Clock.h"
#include "testing/Waits.h"

namespace {

using std::chrono::nanoseconds;

class TenthClock : public kovrel::Clock {
public:
    nanoseconds real(nanoseconds nominal) override { return nominal / 10; }
};

TEST(Clock, AnInstalledClockIsAskedUntilTheRealOneIsBack)
{
    TenthClock tenth;
    EXPECT_EQ(kovrel::setClock(&tenth), nullptr);
    EXPECT_EQ(&kovrel::clockInUse(), &tenth);
    EXPECT_EQ(kovrel::clockInUse().deadline(std::chrono::seconds(10)), std::chrono::seconds(1));
    // Counted on the time the test could run: the pauses a tenth of 4 s, not 4 s.
    kovrel_testing::RunnableTime took;
    kovrel::clockInUse().sleepMs(2000);
    kovrel::sleepFor(std::chrono::seconds(2));
    EXPECT_LT(took.runnableMs(), 4000) << "the nominal pauses last 4 s";
    const auto deadline = kovrel::deadlineFromNow(std::chrono::seconds(10));
    EXPECT_LT(deadline - std::chrono::steady_clock::now(), std::chrono::seconds(2));
    EXPECT_EQ(kovrel::setClock(nullptr), &tenth);
    EXPECT_EQ(kovrel::clockInUse().real(std::chrono::seconds(10)), std::chrono::seconds(10));
}

TEST(Clock, DeadlinesSaturateInsteadOfOverflowing)
{
    EXPECT_EQ(kovrel::deadlineFromNow(nanoseconds::max()), std::chrono::steady_clock::time_point::max());
    EXPECT_LT(kovrel::deadlineFromNow(nanoseconds::min()), std::chrono::steady_clock::now());
}

}  // namespace
