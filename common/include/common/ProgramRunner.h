// The one runner of outside programs: argument vectors, absolute paths only, posix_spawn, time limits.
//
// Takes: a program by its absolute path (from the program table, ProgramPaths.h) and its
// arguments, each handed over as these bytes (no shell, no PATH search: a bare or relative name
// is refused); where its standard channels go; how long it may run.
// Gives: its end (exit status or signal, out of time, stopped by the caller, not started) and,
// when asked, what it wrote, bounded in size. The child is started with posix_spawn (the caller's
// memory is not copied, as a fork of a large program would), standard input from /dev/null
// unless a descriptor is named, every signal at its default action and none blocked.
// Also the form that starts a program and leaves it running, to be waited for later or reaped
// by itself when it ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/ProgramPaths.h"

namespace kovrel {

// A time limit that never runs out.
constexpr int kNoTimeLimit = -1;

// How much of an outside program's standard output and standard error is
// kept; whatever comes beyond is read and dropped, so that a program that
// writes without end costs time (up to its time limit) but no memory.
constexpr size_t kCommandOutputLimit = 4 * 1024 * 1024;
constexpr size_t kCommandErrorLimit = 64 * 1024;

// The environment entry that keeps a program built with OpenMP (the OCR engine) to one thread a run: its
// callers already run several pages or files side by side, and on a busy machine a run with a thread for
// every core takes many times as long as one with a single thread.
constexpr const char* kOneThreadEnvironment = "OMP_THREAD_LIMIT=1";

// Whether a program is named by an absolute path, as every runner wants it.
bool isAbsoluteProgram(const std::string& program);

// One program to start and where its standard channels go.
struct ProgramStart {
    // The program by its absolute path and its arguments.
    std::vector<std::string> argv;
    int inputFd = -1;   // standard input; -1: /dev/null
    int outputFd = -1;  // standard output; -1: this process's own
    int errorFd = -1;   // standard error; -1: this process's own
    // In a process group of its own, so that its children end with it when it is killed.
    bool ownGroup = false;
    // In a session of its own (and so a group of its own): the signals of this process's terminal do not reach it.
    bool ownSession = false;
    // "NAME=value" entries that the program gets on top of (or instead of) this process's environment.
    std::vector<std::string> environment;
};

// Starts the program and leaves it running. Its process id, or -1 when it is not named by an
// absolute path or could not be started (errno tells why).
pid_t startProgram(const ProgramStart& start);

// How a wait for a started program ended.
enum class WaitEnd {
    Ended,      // it ended; *status holds its wait status
    OutOfTime,  // still running at the time limit
    Stopped,    // still running when keepGoing answered false
    Lost,       // not a child of this process (or already reaped)
};
// Waits at most timeoutMs (kNoTimeLimit: as long as it takes) for a program that startProgram
// started, looking at keepGoing (when given) at least every pollMs. The program is left as it is
// when the wait ends otherwise than by its end.
WaitEnd waitProgram(pid_t pid, int timeoutMs, int* status, const std::function<bool()>& keepGoing = {},
                    int pollMs = 100);
// Kills a started program (its whole group when it has one of its own) and reaps it.
void killProgram(pid_t pid, bool group);
// Leaves a started program running; it is reaped when it ends, so that no zombie stays.
void reapWhenEnded(pid_t pid);
// A descriptor that becomes readable when a started program ends, for an event loop to watch; -1 where
// the kernel has none. The caller closes it; the program is still to be waited for.
int programEndFd(pid_t pid);

// Starts a program that is never waited for (an application, a desktop's file viewer): in a session of
// its own, with this process's standard input, output and error, reaped when it ends. False when it is
// not named by an absolute path or could not be started (errno tells why).
bool startDetached(const std::vector<std::string>& argv);

// One bounded run of an outside program.
struct CommandSpec {
    // The program by its absolute path and its arguments.
    std::vector<std::string> argv;
    // kNoTimeLimit for none.
    int timeoutMs = 30000;
    size_t outputLimit = kCommandOutputLimit;
    size_t errorLimit = kCommandErrorLimit;
    // Longest wait between two looks at keepGoing.
    int pollMs = 100;
    // When set, standard output goes here as it arrives (and is not kept).
    std::function<void(const char* data, size_t size)> onOutput;
    // When set and it answers false, the program is ended.
    std::function<bool()> keepGoing;
    // Standard output and error are read by the runner (captured) unless these are false; then
    // they go to outputFd and errorFd (-1: this process's own).
    bool captureOutput = true;
    bool captureError = true;
    int outputFd = -1;
    int errorFd = -1;
    // Standard input; -1: /dev/null.
    int inputFd = -1;
    // Entries added to the program's environment ("NAME=value").
    std::vector<std::string> environment;
};

struct CommandResult {
    enum class End { NotStarted, Exited, Crashed, TimedOut, Stopped };
    End end = End::NotStarted;
    int exitCode = -1;        // Exited: the exit status; Crashed: the signal
    std::string out;          // at most outputLimit bytes (empty with onOutput)
    std::string err;          // at most errorLimit bytes
    bool outCut = false;      // standard output went beyond outputLimit
    bool errCut = false;
    // Of a program that ended (Exited, Crashed): its largest resident memory, its processor time (user and
    // system), as the kernel gives them when it is reaped (its own with those of the children it waited for).
    long peakMemoryKiB = 0;
    double cpuSeconds = 0;
};

// Runs the program in a process group of its own, reading the captured channels as they come.
// A program that outlives timeoutMs, or that keepGoing stops, is killed together with its
// process group. A program that is not given by an absolute path is not started
// (End::NotStarted, and a line on standard error).
CommandResult runBounded(const CommandSpec& spec);

// Runs argv (see CommandSpec) with its standard error passed on, keeps its standard output in
// *out (also what came before a time limit) and waits at most timeoutMs. True when it ended;
// *exitCode is its exit status, or -1 when a signal ended it. False when it was refused, could
// not start or did not end in time.
bool runForOutput(const std::vector<std::string>& argv, std::string* out, int timeoutMs = 5000,
                  int* exitCode = nullptr);

// Runs a program of the table by its path with these arguments and waits at
// most timeoutMs; *out receives its standard output (its standard error is dropped). False when it
// could not run or did not end in time; its exit status is not looked at.
bool programOutput(Program program, const std::vector<std::string>& arguments, std::string* out,
                   int timeoutMs = 5000);

}  // namespace kovrel
