// Running a command without a shell and with a time bound, as the installer's and the uninstaller's shellCmd do.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/ProgramPaths.h"

namespace kovrel {

// How much of an outside program's standard output and standard error is
// kept; whatever comes beyond is read and dropped, so that a program that
// writes without end costs time (up to its time limit) but no memory.
constexpr size_t kCommandOutputLimit = 4 * 1024 * 1024;
constexpr size_t kCommandErrorLimit = 64 * 1024;

// One run of an outside program.
struct CommandSpec {
    // The program by its absolute path (never looked up on PATH; a bare name
    // is refused) and its arguments, each handed over as these bytes: no
    // shell, no re-encoding.
    std::vector<std::string> argv;
    int timeoutMs = 30000;
    size_t outputLimit = kCommandOutputLimit;
    size_t errorLimit = kCommandErrorLimit;
    // Longest wait between two looks at keepGoing.
    int pollMs = 100;
    // When set, standard output goes here as it arrives (and is not kept).
    std::function<void(const char* data, size_t size)> onOutput;
    // When set and it answers false, the program is ended.
    std::function<bool()> keepGoing;
};

struct CommandResult {
    enum class End { NotStarted, Exited, Crashed, TimedOut, Stopped };
    End end = End::NotStarted;
    int exitCode = -1;        // Exited: the exit status; Crashed: the signal
    std::string out;          // at most outputLimit bytes (empty with onOutput)
    std::string err;          // at most errorLimit bytes
    bool outCut = false;      // standard output went beyond outputLimit
    bool errCut = false;
};

// Runs the program with stdin from /dev/null, reading both output channels
// as they come. A program that outlives timeoutMs, or that keepGoing stops,
// is killed together with its process group. A program that is not given by
// an absolute path is not started (End::NotStarted).
CommandResult runBounded(const CommandSpec& spec);

// Whether a program is named by an absolute path, as every runner wants it.
bool isAbsoluteProgram(const std::string& program);

// Runs a program of the table by its path with these arguments and waits at
// most timeoutMs; *out receives its standard output. False when it could not
// run or did not end in time; its exit status is not looked at.
bool programOutput(Program program, const std::vector<std::string>& arguments, std::string* out,
                   int timeoutMs = 5000);

// Standard output of a program as text: UTF-8 up to a first NUL byte.
QString commandOutputText(const QByteArray& bytes);

// Runs argv (see CommandSpec) and waits at most timeoutMs.
// 0: ended with status 0 (out = its standard output; err untouched);
// -1: ended otherwise (err = "err <code>, string: <standard error>", logged
//     as "shellCmd exit with err: " at failureLevel);
// -2: could not start (also: no absolute program) or did not end in time
//     ("shellCmd timeout" logged as a warning; out and err untouched).
int runCommand(const std::vector<std::string>& argv, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel);
// The same for a program and arguments given as text (each encoded as file
// names are).
int runCommand(const QString& program, const QStringList& arguments, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel);
// The same for a command line split the way QProcess splits one (double
// quotes group words; pipes and redirections are plain arguments); its first
// word must be an absolute path.
int runCommandLine(const QString& command, QString& out, QString& err, int timeoutMs, QtMsgType failureLevel);

}  // namespace kovrel
