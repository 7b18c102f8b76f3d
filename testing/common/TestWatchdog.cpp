// What every test program does when it starts (compiled once per sanitizer, and each program links the one of its
// own build: cmake/KovrelTesting.cmake): registers the slowdown of its build, so that every limit, the test
// libraries' too, is scaled by it (testing/Waits.h), joins its watchdog (testing/Watchdog.h), and reaches no D-Bus
// session bus but the ones its tests start (testing/SessionBus.h).
#include "testing/BuildSlowdown.h"
#include "testing/SessionBus.h"
#include "testing/Watchdog.h"

namespace {

struct TestProgramStart {
    TestProgramStart()
    {
        kovrel_testing::startTestProgram(kovrel_testing::kBuildSlowdown);
        kovrel_testing::useNoSessionBus();
    }
};

// Before the program's other static objects, some of which compute scaled limits.
const TestProgramStart g_start __attribute__((init_priority(101)));

}  // namespace
