// The processes of the test program a watchdog runs (kovrel_test_watchdog, testing/Watchdog.h): which they are, how
// long they have waited for a processor, and their end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kovrel_testing {

class TestProcesses {
public:
    virtual ~TestProcesses() = default;
    // Called by the watchdog right after it forked the program.
    virtual void programStarted(pid_t program) = 0;
    // How long the test's processes have waited for a processor since the program started, in ns.
    virtual std::int64_t starvedNs() = 0;
    // Kills every process of the test, and waits a little for them to be gone.
    virtual void killAll() = 0;
    // How the waits are counted, for the watchdog's message.
    virtual std::string howCounted() const = 0;
};

// The test's processes in a cgroup (version 2) of their own, made under the watchdog's: the kernel counts the time
// in which any of them, the ended ones too, was held from a processor (its cpu.pressure, "some"). The watchdog is in
// that cgroup when this returns, so that the program it forks starts there, and leaves it in programStarted; the
// cgroup is removed when this ends, or, when processes outlive the program, by a later watchdog once it is empty.
// Null where no such cgroup can be made (no cgroup version 2, no right to write it, no pressure counts).
std::unique_ptr<TestProcesses> processesInOwnCgroup();

// The program and the processes it started, and theirs, found in /proc at every look (also those whose parent has
// ended): their tasks' run-queue waits (/proc/<pid>/task/<tid>/schedstat) since the last look, summed, and at most
// the time since that look. A task's waits after the last look before it ended are not counted.
std::unique_ptr<TestProcesses> processesByTree();

}  // namespace kovrel_testing
