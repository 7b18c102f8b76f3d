// Fixture pieces shared by the driver tests: a private KOVREL_ROOT and a recording sleep.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lld_env.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace driver_test {

// The real monotonic clock in milliseconds (for clocks that build on it).
inline UINT64 realMonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<UINT64>(ts.tv_sec) * 1000u + static_cast<UINT64>(ts.tv_nsec) / 1000000u;
}

// A test clock that records every sleep of the driver. Subclasses decide
// what a sleep costs; it installs itself as the driver's clock while it lives.
class RecordingClock : public LldClock {
public:
    RecordingClock() : m_previous(lld_set_clock(this)) {}
    ~RecordingClock() override { lld_set_clock(m_previous); }
    std::vector<UINT32> sleeps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    void clearSleeps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.clear();
    }
    // Sum of the recorded sleeps of at least minMs each.
    UINT64 sleptMs(UINT32 minMs = 0) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        UINT64 total = 0;
        for (UINT32 ms : m_sleeps)
            total += ms >= minMs ? ms : 0;
        return total;
    }

protected:
    void record(UINT32 ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(ms);
    }

private:
    LldClock* const m_previous;
    mutable std::mutex m_mutex;
    std::vector<UINT32> m_sleeps;
};

// Sleeps are recorded instead of waited; the clock moves on by what was
// slept, on top of the real time.
class SleepRecorder : public RecordingClock {
public:
    UINT64 monotonicMs() override { return realMonotonicMs() + m_slept.load(); }
    time_t wallSeconds() override { return time(nullptr) + static_cast<time_t>(m_slept.load() / 1000); }
    void sleepMs(UINT32 ms) override
    {
        record(ms);
        m_slept.fetch_add(ms);
    }

private:
    std::atomic<UINT64> m_slept{0};
};

// Sleeps are recorded instead of waited, and the clocks move by them alone:
// real time spent between two looks at the clock does not count. Limits in
// whole wall-clock seconds then give the same number of tries on a loaded
// machine as on an idle one, where a second ticking over in between would
// cut a try short.
class SleepOnlyClock : public RecordingClock {
public:
    SleepOnlyClock() : m_start(realMonotonicMs()), m_wall(time(nullptr)) {}
    UINT64 monotonicMs() override { return m_start + m_slept.load(); }
    time_t wallSeconds() override { return m_wall + static_cast<time_t>(m_slept.load() / 1000); }
    void sleepMs(UINT32 ms) override
    {
        record(ms);
        m_slept.fetch_add(ms);
    }

private:
    const UINT64 m_start;
    const time_t m_wall;
    std::atomic<UINT64> m_slept{0};
};

// The time the test could run (testing/Waits.h), sped up: the driver's clocks
// run `scale` times faster than it, over the tests' time scale, and every
// sleep of the driver lasts until they have moved by its time, the same for
// every thread; so the driver's time-outs stay as long, in the work the test
// gets done, on a starved machine or in a sanitizer build as on an idle one,
// and the test's waits, which count the same time, see them so. A wait for a
// peer, handed to a socket or a transfer once (peerWaitMs), is shortened by
// the speed-up and grown by the test's slowdown when it is set.
class ScaledClock : public RecordingClock {
public:
    explicit ScaledClock(UINT32 scale = 50) : m_scale(scale), m_start(realMonotonicMs()), m_wall(time(nullptr)) {}
    UINT64 monotonicMs() override { return m_start + elapsedMs(); }
    time_t wallSeconds() override { return m_wall + static_cast<time_t>(elapsedMs() / 1000); }
    void sleepMs(UINT32 ms) override
    {
        record(ms);
        const UINT64 until = elapsedMs() + ms;
        // The clock moves `speed` ms a ms of the wall clock at most: no sleep ends before its time.
        const double speed = m_scale / kovrel_testing::timeScale();
        for (UINT64 now = elapsedMs(); now < until; now = elapsedMs()) {
            const double microseconds = std::ceil(static_cast<double>(until - now) * 1000.0 / speed);
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<UINT64>(microseconds)));
        }
    }
    UINT32 peerWaitMs(UINT32 ms) override
    {
        const double shortened = ms * kovrel_testing::growth() / m_scale;
        return shortened >= 1 ? (shortened < 4e9 ? static_cast<UINT32>(shortened) : 4000000000u) : 1;
    }

private:
    UINT64 elapsedMs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const double runnableMs = std::chrono::duration<double, std::milli>(m_runnable.runnable()).count();
        return static_cast<UINT64>(runnableMs * m_scale / kovrel_testing::timeScale());
    }

    const double m_scale;
    const UINT64 m_start;
    const time_t m_wall;
    std::mutex m_mutex;
    kovrel_testing::RunnableTime m_runnable;
};

// Points the driver's fixed paths ("/tmp/...") into a fresh temporary folder
// and restores the earlier root afterwards.
class PrivateRoot {
public:
    PrivateRoot() : m_dir(new kovrel_testing::TempDir("swlld-driver"))
    {
        const char* old = getenv("KOVREL_ROOT");
        m_previous = old != nullptr ? old : "";
        setenv("KOVREL_ROOT", m_dir->path().c_str(), 1);
        mkdir((m_dir->path() + "/tmp").c_str(), 0700);
    }
    ~PrivateRoot()
    {
        // KOVREL_TEST_LOG_DIR keeps the driver's log of every test for a look afterwards.
        const char* keep = getenv("KOVREL_TEST_LOG_DIR");
        if (keep != nullptr && *keep != '\0') {
            static std::atomic<int> counter{0};
            std::string to = std::string(keep) + "/scanlld-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + ".log";
            kovrel_testing::writeFile(to, kovrel_testing::readFile(tmp("scanlld_debug.log")));
        }
        if (m_previous.empty())
            unsetenv("KOVREL_ROOT");
        else
            setenv("KOVREL_ROOT", m_previous.c_str(), 1);
    }
    std::string root() const { return m_dir->path(); }
    std::string tmp(const std::string& name = "") const { return m_dir->path() + "/tmp" + (name.empty() ? "" : "/" + name); }

private:
    std::unique_ptr<kovrel_testing::TempDir> m_dir;
    std::string m_previous;
};

// Every driver test program keeps the driver out of the real /tmp from the
// start: this root lives for the whole process.
inline PrivateRoot kProcessRoot;

// Exit code of a forked child that runs body (-1 when it did not exit).
inline int exitCodeOfChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the calling process a mount namespace of its own with a tmpfs of
// the given size ("64k") over dir; false where that is not permitted.
inline bool privateTmpfs(const std::string& dir, const std::string& size)
{
    const std::string options = "size=" + size + ",mode=0700";
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace driver_test
