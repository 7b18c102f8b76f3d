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
    // Called by the watchdog right after it forked the program, at startNs (its steady clock, ns since its epoch).
    virtual void programStarted(pid_t program, std::int64_t startNs) = 0;
    // Called in the forked program before it runs: puts it where the test's processes are. False when it cannot.
    virtual bool enter() = 0;
    // How long the test's processes have waited for a processor since the program started, looked at atNs (the
    // watchdog's steady clock, as startNs).
    virtual ProcessTimes look(std::int64_t atNs) = 0;
    // Kills every process of the test, and waits a little for them to be gone.
    virtual void killAll() = 0;
    // How the waits are counted, for the watchdog's message.
    virtual std::string howCounted() const = 0;
    // The run's cgroup, which holds the test's processes ("" when they are found by their parents; ended by endRun),
    // and the processes known at the last look: what the watchdog's keeper ends should the watchdog be killed.
    virtual std::string cgroupFolder() const = 0;
    virtual std::vector<pid_t> known() const = 0;
};

// The test's processes in a cgroup (version 2) of their own, made beside the watchdog's: the kernel counts the time
// in which any of them, the ended ones too, was held from a processor (its cpu.pressure, "some"). It is "test" in the
// run's cgroup (kovrel-test-<pid>-<start>); "watchdog" beside it holds the watchdog and its keeper (a process of the
// watchdog's own that is neither its child nor the test's, 0 without one) from when this returns for as long as they
// live, the program enters "test" (enter()). Their end takes the watchdog and its keeper out again and removes the
// run's cgroups. Before, the runs left beside it are ended and removed: those whose "watchdog" cgroup holds no
// process, neither watchdog nor keeper, whatever PID namespace they were in; a run whose watchdog or keeper lives is
// never touched. Null where no such cgroup can be made (no cgroup version 2, no right to write it, no pressure
// counts).
std::unique_ptr<TestProcesses> processesInOwnCgroup(pid_t keeper);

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

// Ends a run's cgroup (processesInOwnCgroup) from inside it, as the keeper does once the watchdog is gone: moves the
// caller to the cgroup above first, then kills every process in it (also those forking meanwhile) and removes it,
// the cgroups in it first. False when it could not leave (then nothing is ended), or processes or cgroups are left.
bool endRun(const std::string& run);

}  // namespace kovrel_testing
