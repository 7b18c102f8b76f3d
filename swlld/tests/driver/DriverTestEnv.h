// Fixture pieces shared by the driver tests: a private KOVREL_ROOT and a recording sleep.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lld_env.h"
#include "testing/TempDir.h"

namespace driver_test {

// Sleeps are recorded instead of waited while a SleepRecorder lives.
class SleepRecorder {
public:
    SleepRecorder()
    {
        std::lock_guard<std::mutex> lock(mutex());
        calls().clear();
        lld_set_sleep_hook(&SleepRecorder::record);
    }
    ~SleepRecorder() { lld_set_sleep_hook(nullptr); }
    std::vector<UINT32> sleeps() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return calls();
    }

private:
    static void record(UINT32 ms)
    {
        std::lock_guard<std::mutex> lock(mutex());
        calls().push_back(ms);
    }
    static std::vector<UINT32>& calls()
    {
        static std::vector<UINT32> v;
        return v;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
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

}  // namespace driver_test
