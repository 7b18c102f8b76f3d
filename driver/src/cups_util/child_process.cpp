// Runs outside programs with an argument vector (never through a shell): the filters' face of the one
// runner (common/ProgramRunner.h).
#include "cups_util/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/ProgramRunner.h"

namespace {

// How often a wait looks at the cancel flag: the scheduler's SIGTERM also cuts the wait short.
constexpr int kCancelLookMs = 100;

}  // namespace

pid_t kv_start_program(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
    // Programs come from the program table by absolute path: a bare name
    // would be looked for nowhere the table says.
    if (argv.empty() || !kovrel::isAbsoluteProgram(argv[0])) return -1;
    kovrel::ProgramStart start;
    start.argv = argv;
    // -1 keeps the filter's own channel, for standard input as for standard output.
    start.inputFd = stdinFd >= 0 ? stdinFd : STDIN_FILENO;
    start.outputFd = stdoutFd;
    return kovrel::startProgram(start);
}

int kv_wait_program(pid_t pid, const volatile sig_atomic_t* cancel) {
    if (pid <= 0) return -1;
    int status = 0;
    std::function<bool()> keepGoing;
    if (cancel) keepGoing = [cancel] { return *cancel == 0; };
    kovrel::WaitEnd end = kovrel::waitProgram(pid, kovrel::kNoTimeLimit, &status, keepGoing, kCancelLookMs);
    if (end == kovrel::WaitEnd::Stopped) {
        // The cancel is passed on once; the program's end is still waited for.
        kill(pid, SIGTERM);
        end = kovrel::waitProgram(pid, kovrel::kNoTimeLimit, &status);
    }
    return end == kovrel::WaitEnd::Ended ? status : -1;
}

int kv_run_program(const std::vector<std::string>& argv, int stdinFd, int stdoutFd,
                   const volatile sig_atomic_t* cancel) {
    return kv_wait_program(kv_start_program(argv, stdinFd, stdoutFd), cancel);
}

bool kv_exited_ok(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string kv_describe_status(int status) {
    if (status < 0) return "could not be started";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}
