// Runs outside programs with an argument vector (never through a shell): the filters' face of the one
// runner (common/ProgramRunner.h), which starts them with every signal at its default and none blocked.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

// Runs argv[0] (an absolute path, as kovrel::programPath() gives; anything
// else is refused) with the arguments argv, standard input from `stdinFd`
// and standard output to `stdoutFd` (-1 keeps the filter's own, for either),
// standard error shared with the filter, and waits for it. When
// `cancel` becomes nonzero while it runs, the program gets SIGTERM.
// Returns the wait status, or -1 when the program could not be started.
int kv_run_program(const std::vector<std::string>& argv, int stdinFd, int stdoutFd,
                   const volatile sig_atomic_t* cancel);

// Starts argv[0] as kv_run_program does but does not wait for it. Returns
// its process id, or -1 when it could not be started.
pid_t kv_start_program(const std::vector<std::string>& argv, int stdinFd, int stdoutFd);

// Waits for a program started by kv_start_program; when `cancel` becomes
// nonzero while it runs, the program gets SIGTERM. Returns the wait status,
// or -1 when it cannot be waited for.
int kv_wait_program(pid_t pid, const volatile sig_atomic_t* cancel);

// True when a wait status means a normal exit with code 0.
bool kv_exited_ok(int status);

// A wait status as text for messages ("exit code 3", "signal 15").
std::string kv_describe_status(int status);
