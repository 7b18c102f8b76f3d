// Finding processes by name and owner through pgrep and ps, run as argument vectors with a time limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kovrel {

// Runs argv (the program is looked up on PATH) with no shell, collects its
// standard output and waits at most timeoutMs; a program still running then
// is killed. Returns false when it could not start or did not finish in time.
bool runForOutput(const std::vector<std::string>& argv, std::string* out, int timeoutMs = 5000, int* exitCode = nullptr);

// The lines pgrep prints for a process name: "pgrep -x name" when exactName,
// else "pgrep name" (pgrep's pattern match). Empty when pgrep cannot run.
std::vector<std::string> pgrepLines(const std::string& name, bool exactName, int timeoutMs = 5000);

// The decimal number in a line with white space around it; 0 when the line is not a number.
int pidFromLine(const std::string& line);

// Owner's user id of a process as "ps -o uid= -p pid" reports it, or -1.
// Each output line is handed to log when it is given.
int processOwnerUid(int pid, const std::function<void(const std::string&)>& log = {}, int timeoutMs = 5000);

// Whether the process pid runs the program named exactly name (its /proc comm).
bool processHasName(int pid, const std::string& name);

}  // namespace kovrel
