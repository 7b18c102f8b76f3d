// Runs outside programs with an argument vector (never through a shell).
#pragma once

#include <csignal>
#include <string>
#include <vector>

// Runs argv[0] (an absolute path) with the arguments argv, standard input
// from `stdinFd` and standard output to `stdoutFd` (-1 keeps the filter's
// own), standard error shared with the filter, and waits for it. When
// `cancel` becomes nonzero while it runs, the program gets SIGTERM.
// Returns the wait status, or -1 when the program could not be started.
int kv_run_program(const std::vector<std::string>& argv, int stdinFd, int stdoutFd,
                   const volatile sig_atomic_t* cancel);

// True when a wait status means a normal exit with code 0.
bool kv_exited_ok(int status);

// A wait status as text for messages ("exit code 3", "signal 15").
std::string kv_describe_status(int status);
