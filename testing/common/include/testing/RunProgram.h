// Running an outside program from a test, with a bound on every wait.
//
// Takes: an argument vector (no shell; a bare name is looked up on PATH, as the tests' own tools
// are, while the product's programs come by absolute path), entries added to its environment,
// bytes for its standard input, a time limit (scaled, testing/Waits.h, and counted on the time the test could run,
// as a wait for a state counts its limit), and whether its standard
// error joins its standard output in the order written.
// Gives: how it ended (exit code, signal, out of time, not started), everything it wrote on
// standard output and standard error, without a size limit, and its peak memory and processor
// time. The program runs in a process group of its own and is killed with that group at the time
// limit. Built over the product's bounded runner (common/ProgramRunner.h); its output goes to
// memory files, so a program that writes much before it reads its input cannot block.
#pragma once

#include <string>
#include <vector>

namespace kovrel_testing {

// The time limit of a run that names none: longer than any one tool of a test needs. Every limit is scaled
// (testing/Waits.h); a test program's own limit (testing/Watchdog.h) may end a hanging run first.
constexpr int kRunLimitMs = 600 * 1000;

struct RunSpec {
    std::vector<std::string> argv;
    // "NAME=value" entries on top of this process's environment.
    std::vector<std::string> environment;
    // Standard input (empty: end of file at once).
    std::string input;
    int timeoutMs = kRunLimitMs;
    // Standard error written into out, in order with standard output (err stays empty).
    bool mergeError = false;
    // Standard error left as this process's own (not captured; err stays empty).
    bool passError = false;
    // The program is spawned from this process's memory, and the kernel starts its peak memory from the peak
    // of the memory it was spawned from: without this, the program's figure is at least this process's peak so
    // far. With it, this process's own peak figure is set back to its resident memory first, so that the
    // program's figure is at least only that (a few dozen MB for a test program).
    bool resetOwnPeak = false;
};

struct RunResult {
    enum class End { NotStarted, Exited, Crashed, TimedOut };
    End end = End::NotStarted;
    int exitCode = -1;  // Exited: the exit status; Crashed: the signal
    std::string out;
    std::string err;
    // Exited or Crashed: the program's largest resident memory and its processor time (user and system).
    long peakMemoryKiB = 0;
    double cpuSeconds = 0;
    // Exited with status 0.
    bool ok() const { return end == End::Exited && exitCode == 0; }
    // As a shell reports it: the exit status, 127 when the program could not be started, -1 when a
    // signal or the time limit ended it.
    int status() const;
};

RunResult run(const RunSpec& spec);

// The absolute path of a program: a name with a slash as it is (made absolute against the working
// folder), a bare name the first executable of that name on PATH; empty when there is none.
std::string findProgram(const std::string& name);

}  // namespace kovrel_testing
