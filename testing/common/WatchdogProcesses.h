// The processes of the test program a watchdog runs (kovrel_test_watchdog, testing/Watchdog.h): which they are, how
// long they have waited for a processor, and their end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovrel_testing {

// What the watchdog sees of the test's processes at a look, since the program started: how long they waited for a
// processor (ns of the wall clock in which one of them was held).
struct ProcessTimes {
    std::int64_t starvedNs = 0;
};

class TestProcesses {
public:
    virtual ~TestProcesses() = default;
    // Called by the watchdog right after it forked the program.
    virtual void programStarted(pid_t program) = 0;
    // How long the test's processes have waited for a processor since the program started.
    virtual ProcessTimes look() = 0;
    // Kills every process of the test, and waits a little for them to be gone.
    virtual void killAll() = 0;
    // How the waits are counted, for the watchdog's message.
    virtual std::string howCounted() const = 0;
    // The cgroup that holds the test's processes ("" when they are found by their parents), and the processes
    // known at the last look: what the watchdog's keeper ends should the watchdog be killed.
    virtual std::string cgroupFolder() const = 0;
    virtual std::vector<pid_t> known() const = 0;
};

// The test's processes in a cgroup (version 2) of their own, made under the watchdog's: the kernel counts the time
// in which any of them, the ended ones too, was held from a processor (its cpu.pressure, "some"). The watchdog is in
// that cgroup when this returns, so that the program it forks starts there, and leaves it in programStarted; the
// cgroup is removed when this ends. The cgroups a killed watchdog left (their watchdog gone) are ended here, their
// processes killed, and removed. Null where no such cgroup can be made (no cgroup version 2, no right to write it, no
// pressure counts).
std::unique_ptr<TestProcesses> processesInOwnCgroup();

// The program and the processes it started, and theirs, found in /proc at every look (also those whose parent has
// ended): their tasks' run-queue waits (/proc/<pid>/task/<tid>/schedstat) since the last look, summed, and at most
// the time since that look. A task's times after the last look before it ended are not
// counted.
std::unique_ptr<TestProcesses> processesByTree();

// When a process started (its start time in clock ticks since boot, /proc/<pid>/stat), 0 when it is gone: with its
// number, what tells it from a later process given the same number.
unsigned long long processStart(pid_t pid);

// The parent of a process (from /proc/<pid>/stat), 0 when it is gone.
pid_t parentOf(pid_t pid);

// This process's open descriptors.
std::vector<int> openDescriptors();

// Kills every process of a cgroup (also those forking meanwhile) but the caller, and waits a little for them to be
// gone; then removes it, the cgroups in it first. False when processes are left or it could not be removed.
bool endCgroup(const std::string& folder);

}  // namespace kovrel_testing
