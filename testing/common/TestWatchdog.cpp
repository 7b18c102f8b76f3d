// What every test program does when it starts (compiled once per sanitizer, and each program links the one of its
// own build: cmake/KovrelTesting.cmake): registers the slowdown of its build, so that every limit, the test
// libraries' too, is scaled by it (testing/Waits.h), and starts its watchdog (testing/Watchdog.h).
#include "testing/BuildSlowdown.h"
#include "testing/Watchdog.h"

namespace {

// ThreadSanitizer does not let a child forked without exec from a process with threads start threads of its own,
// and tests fork such children (a scan, a peer in a network namespace): a program built with it keeps no watchdog
// thread, and CTest's limit, computed from the same scale, ends it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWatchdogThread = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kWatchdogThread = false;
#else
constexpr bool kWatchdogThread = true;
#endif
#else
constexpr bool kWatchdogThread = true;
#endif

struct TestProgramStart {
    TestProgramStart() { kovrel_testing::startTestProgram(kovrel_testing::kBuildSlowdown, kWatchdogThread); }
};

// Before the program's other static objects, some of which compute scaled limits.
const TestProgramStart g_start __attribute__((init_priority(101)));

}  // namespace
