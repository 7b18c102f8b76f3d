// The limits of a test program: the one time scale, the program's own limit, and the first missed state that ends
// a test's waiting. The program that misses its states on purpose is LimitProbe.cpp.
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string probe()
{
    return kovrel_testing::binaryDir() + "/tests/testing_limit_probe";
}

bool gone(pid_t pid)
{
    // Gone, or a zombie left to be reaped by whoever took it over.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 3, ") Z") == 0;
}

}  // namespace

TEST(Limits, TheProgramRegisteredTheSlowdownOfItsBuild)
{
    EXPECT_EQ(kovrel_testing::buildSlowdown(), kovrel_testing::kBuildSlowdown);
    EXPECT_EQ(kovrel_testing::timeScale(),
              kovrel_testing::environmentTimeScale() * kovrel_testing::kBuildSlowdown);
    EXPECT_EQ(kovrel_testing::scaledSeconds(10), static_cast<int>(std::ceil(10 * kovrel_testing::timeScale())));
}

// Past its limit the program says which test ran and what it waited for, and ends with what it started.
TEST(Limits, AProgramPastItsLimitNamesTheTestAndTheStateAndEndsWithItsChildren)
{
    kovrel_testing::TempDir dir("kovrel-limits");
    kovrel_testing::RunSpec spec;
    spec.argv = {probe(), "--gtest_filter=Probe.WaitsPastTheLimitWithAChild"};
    spec.environment = {"KOVREL_TEST_LIMIT_SECONDS=1", "KOVREL_PROBE_PID_FILE=" + dir.file("child")};
    spec.mergeError = true;
    const kovrel_testing::RunResult result = kovrel_testing::run(spec);
    EXPECT_EQ(result.status(), 1) << result.out;
    EXPECT_NE(result.out.find("[ LIMIT    ] this test program ran past its limit"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("running test: Probe.WaitsPastTheLimitWithAChild"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("waiting for the state that never comes"), std::string::npos) << result.out;
    const pid_t child = static_cast<pid_t>(std::atoi(kovrel_testing::readFile(dir.file("child")).c_str()));
    ASSERT_GT(child, 0) << result.out;
    EXPECT_TRUE(kovrel_testing::waitForState("the probe's child gone", [child] { return gone(child); }));
}

// A test that has missed a state gives up its later waits at once instead of waiting out each limit.
TEST(Limits, AfterAMissedStateTheNextWaitIsCutShort)
{
    kovrel_testing::RunSpec spec;
    spec.argv = {probe(), "--gtest_filter=Probe.MissesAStateThenWaitsForAnother"};
    spec.mergeError = true;
    const kovrel_testing::RunResult result = kovrel_testing::run(spec);
    EXPECT_EQ(result.status(), 1) << result.out;
    EXPECT_NE(result.out.find("still waiting for the first state after"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("still waiting for the second state after"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("the test had already failed"), std::string::npos) << result.out;
}
