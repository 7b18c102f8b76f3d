// Finding processes by name and owner through pgrep and ps, run as argument vectors with a time limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kovrel {

// Runs argv with no shell, collects its standard output and waits at most
// timeoutMs; a program still running then is killed. The program (argv[0]) is
// started by its absolute path (never looked up on PATH); any other is refused.
// Returns false when it was refused, could not start or did not finish in time.
bool runForOutput(const std::vector<std::string>& argv, std::string* out, int timeoutMs = 5000, int* exitCode = nullptr);

// How a program started by startAndWait fared.
enum class StartOutcome {
    Refused,       // not an absolute path
    NotStarted,    // could not be started
    Exited,        // ended; its exit code (-1 when a signal ended it) is given
    StillRunning,  // running at the end of the wait: left to run, reaped when it ends
};
// Starts argv (argv[0] an absolute path, no shell; standard input from
// /dev/null, output and error shared with this process) and waits at most
// timeoutMs for it to end. A program that outlives the wait is left running:
// a document viewer may stay open for as long as the user reads.
StartOutcome startAndWait(const std::vector<std::string>& argv, int timeoutMs, int* exitCode = nullptr);

// The lines pgrep (of the program table) prints for a process name: "pgrep -x name"
// when exactName, else "pgrep name" (pgrep's pattern match). Empty when pgrep cannot run.
std::vector<std::string> pgrepLines(const std::string& name, bool exactName, int timeoutMs = 5000);

// The decimal number in a line with white space around it; 0 when the line is not a number.
int pidFromLine(const std::string& line);

// Owner's user id of a process as "ps -o uid= -p pid" (ps of the program table) reports it, or -1.
// Each output line is handed to log when it is given.
int processOwnerUid(int pid, const std::function<void(const std::string&)>& log = {}, int timeoutMs = 5000);

// Whether the process pid runs the program named exactly name (its /proc comm).
bool processHasName(int pid, const std::string& name);

}  // namespace kovrel
