// A test program that misses its states on purpose, for the tests of the program's limit and of the first missed
// state (LimitsTest.cpp runs it; it is no test of the suite itself).
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

// Starts a child that would run for ten minutes, writes its process id to $KOVREL_PROBE_PID_FILE, then waits for a
// state that never comes, far longer than the program's limit.
TEST(Probe, WaitsPastTheLimitWithAChild)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::ofstream(std::getenv("KOVREL_PROBE_PID_FILE")) << child << "\n";
    EXPECT_TRUE(kovrel_testing::waitForState("the state that never comes", [] { return false; }, 600 * 1000));
}

// Misses one state, then waits for another with a long limit: the second wait is cut short.
TEST(Probe, MissesAStateThenWaitsForAnother)
{
    EXPECT_TRUE(kovrel_testing::waitForState("the first state", [] { return false; }, 50));
    EXPECT_TRUE(kovrel_testing::waitForState("the second state", [] { return false; }, 300 * 1000));
}
