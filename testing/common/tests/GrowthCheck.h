// The rule of a limit set once, checked in the running program (LimitsTest.cpp and its probe, LimitProbe.cpp).
#pragma once

#include "testing/BuildSlowdown.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

// Each form of a limit set once is the limit times KOVREL_TEST_TIME_SCALE, the build's slowdown and the test's
// slowdown, rounded up. Gives the slowdown it was checked with (read again when the watchdog changed it meanwhile).
inline double expectLimitsGrownByTheSlowdown()
{
    for (;;) {
        const double slowdown = kovrel_testing::slowdown();
        const int ms = kovrel_testing::grownMs(1000);
        const long long grown = kovrel_testing::grown(std::chrono::milliseconds(1000)).count();
        const int seconds = kovrel_testing::grownSeconds(3);
        const std::string argument = kovrel_testing::grownSecondsArg(3);
        if (slowdown != kovrel_testing::slowdown())
            continue;
        const double factor = kovrel_testing::environmentTimeScale() * kovrel_testing::kBuildSlowdown * slowdown;
        EXPECT_EQ(ms, static_cast<int>(std::ceil(1000 * factor))) << "slowdown " << slowdown;
        EXPECT_EQ(grown, static_cast<long long>(std::ceil(1000 * factor))) << "slowdown " << slowdown;
        EXPECT_EQ(seconds, static_cast<int>(std::ceil(3 * factor))) << "slowdown " << slowdown;
        EXPECT_EQ(argument, std::to_string(static_cast<int>(std::ceil(3 * factor)))) << "slowdown " << slowdown;
        return slowdown;
    }
}
