// Waits for a state: the state reached ends the wait, a state never reached fails with its name.
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kovrel_testing::waitForState;

TEST(WaitForState, EndsWhenAnotherThreadReachesTheState)
{
    std::atomic<bool> reached{false};
    std::thread setter([&reached] { reached = true; });
    EXPECT_TRUE(waitForState("the flag set", [&reached] { return reached.load(); }));
    setter.join();
}

TEST(WaitForState, ANeverReachedStateFailsNamingIt)
{
    const ::testing::AssertionResult result = waitForState("the file written", [] { return false; }, 20, 1);
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("still waiting for the file written"), std::string::npos);
}

TEST(WaitForState, LimitsAreNeverScaledDown)
{
    EXPECT_GE(kovrel_testing::timeScale(), 1.0);
    EXPECT_GE(kovrel_testing::scaledMs(100), 100);
}
