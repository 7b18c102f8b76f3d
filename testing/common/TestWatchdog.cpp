// What every test program does when it starts (compiled into each by cmake/KovrelTesting.cmake, with the
// program's own flags): registers the slowdown of its build, so that every limit, the test libraries' too, is
// scaled by it (testing/Waits.h), and starts its watchdog (testing/Watchdog.h).
#include "testing/BuildSlowdown.h"
#include "testing/Watchdog.h"

namespace {

struct TestProgramStart {
    TestProgramStart() { kovrel_testing::startTestProgram(kovrel_testing::kBuildSlowdown); }
};

// Before the program's other static objects, some of which compute scaled limits.
const TestProgramStart g_start __attribute__((init_priority(101)));

}  // namespace
