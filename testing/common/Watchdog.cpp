// A test program's side of its watchdog (testing/Watchdog.h): the memory it shares with it.
#include "testing/Watchdog.h"

#include "WatchdogRecord.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kovrel_testing {
namespace {

// Mapped once when the program starts, before its other threads; nullptr without a watchdog.
WatchdogRecord* g_record = nullptr;
std::mutex g_stateMutex;
// The process that runs the tests (the sandbox's child, when there is one): a child a test forks tells nothing.
std::atomic<pid_t> g_testsProcess{0};

WatchdogRecord* mapRecord()
{
    const char* text = std::getenv(kWatchdogFdVariable);
    if (text == nullptr)
        return nullptr;
    const int fd = std::atoi(text);
    // The programs this one starts have a watchdog of their own or none.
    unsetenv(kWatchdogFdVariable);
    struct stat info {};
    if (fd <= 2 || fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(WatchdogRecord)))
        return nullptr;
    void* memory = mmap(nullptr, sizeof(WatchdogRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED)
        return nullptr;
    auto* record = static_cast<WatchdogRecord*>(memory);
    return record->magic == WatchdogRecord::kMagic ? record : nullptr;
}

template <std::size_t N>
void tellState(char (&field)[N], const char* text)
{
    const std::lock_guard<std::mutex> lock(g_stateMutex);
    g_record->stateTurn.fetch_add(1, std::memory_order_acq_rel);
    copyField(field, text);
    g_record->stateTurn.fetch_add(1, std::memory_order_release);
}

class TellRunningTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        g_testsProcess = getpid();
        tellState(g_record->test, (std::string(info.test_suite_name()) + "." + info.name()).c_str());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { tellState(g_record->test, ""); }
};

}  // namespace

void startTestProgram(double slowdown)
{
    registerBuildSlowdown(slowdown);
    g_record = mapRecord();
    if (g_record == nullptr)
        return;
    g_record->scaleThousandths.store(std::llround(timeScale() * 1000));
    // gtest keeps and deletes the listener.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TellRunningTest);
}

void tellWatchdogTheWait(const char* what)
{
    if (g_record != nullptr && (g_testsProcess == 0 || g_testsProcess == getpid()))
        tellState(g_record->wait, what);
}

bool latestStarvedTime(StarvedTime* look)
{
    std::int64_t lookedAtNs = 0;
    std::int64_t starvedNs = 0;
    if (g_record == nullptr || !readLook(*g_record, &lookedAtNs, &starvedNs))
        return false;
    look->lookedAt = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lookedAtNs));
    look->starved = std::chrono::nanoseconds(starvedNs);
    return true;
}

double latestSlowdown()
{
    if (g_record == nullptr)
        return 1;
    const double slowdown = static_cast<double>(g_record->slowdownThousandths.load()) / 1000;
    return slowdown > 1 ? slowdown : 1;
}

}  // namespace kovrel_testing
