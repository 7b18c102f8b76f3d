// Finding processes by name and owner through pgrep and ps, and the per-user instance lookup built on them.
//
// Takes: a process name, how it is matched (pgrep -x or pgrep's pattern) and how the caller
// records what it sees. Gives: process ids, owners' user ids, and "the other copy of this program
// run by this user". pgrep and ps come from the program table and run through the bounded runner
// (ProgramRunner.h) with a time limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/ProcessStat.h"

namespace kovrel {

// The lines pgrep (of the program table) prints for a process name: "pgrep -x name"
// when exactName, else "pgrep name" (pgrep's pattern match). Empty when pgrep cannot run.
std::vector<std::string> pgrepLines(const std::string& name, bool exactName, int timeoutMs = 5000);

// The decimal number in a line with white space around it; 0 when the line is not a number.
int pidFromLine(const std::string& line);

// Owner's user id of a process as "ps -o uid= -p pid" (ps of the program table) reports it: the
// number of its last output line, or -1 when it prints none. Each output line is handed to log
// when it is given.
int processOwnerUid(int pid, const std::function<void(const std::string&)>& log = {}, int timeoutMs = 5000);

// Whether the process pid runs the program named exactly name (the name /proc/<pid>/stat gives).
bool processHasName(int pid, const std::string& name);

// Whether the process pid has ended and waits to be reaped (it can no longer answer anything).
bool processDefunct(int pid);

// How a program looks for another copy of itself run by the same user.
struct InstanceLookup {
    std::string name;        // the name pgrep is given
    bool exactName = true;   // "pgrep -x name"; false: pgrep's pattern match
    // An owner that cannot be read (-1) is asked again up to this many times, retryPauseMs apart.
    int ownerRetries = 0;
    int retryPauseMs = 1000;
    // Each line pgrep prints, as it is (with its line end).
    std::function<void(const std::string& line)> onLine;
    // The owner of a candidate; processOwnerUid when not given.
    std::function<int(int pid)> owner;
    // A candidate's final owner, before it is compared with the caller's user.
    std::function<void(int pid, int owner)> onOwner;
};

// Process id of another process of the caller's real user that pgrep lists for the name, or -1:
// the last one listed wins. The caller itself and processes that have ended (zombies) are
// passed over; so is every process whose owner cannot be read. -1 also when pgrep cannot run.
int findOwnInstance(const InstanceLookup& lookup);

}  // namespace kovrel
