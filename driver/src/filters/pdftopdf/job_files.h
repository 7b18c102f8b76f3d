// The PDF filter's private folder for every file of one job, the cancel
// flag set by the scheduler's SIGTERM, and the running of child programs.
#pragma once

#include <csignal>
#include <string>
#include <vector>

// Set to 1 by SIGTERM; running children are stopped and the job ends.
extern volatile sig_atomic_t g_job_canceled;

// Makes a private folder (mode 0700) inside $TMPDIR (or /tmp) and points
// TMPDIR at it, so that the CUPS temporary-file call and the children put
// their files there. Returns false when it cannot be made. From then on a
// fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP,
// SIGXCPU, SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2) stops the
// running child, removes the folder with what is in it and ends the process
// by that signal. SIGKILL, which no program can catch, leaves it behind.
bool job_dir_create();
// The folder, empty before job_dir_create().
const std::string& job_dir();
// Removes the folder with everything in it.
void job_dir_remove();

// A new empty temporary file in the job's folder; false when none could be
// made. The name goes to *name.
bool job_temp_file(std::string* name);

// Runs a program (argv[0] an absolute path) with its standard input from
// /dev/null and its standard output into stdout_fd (-1: onto standard
// error, never onto the filter's output). Writes "Started filter <path>
// (PID n)." with `shown` (empty: argv[0]; a script names itself, not its
// shell) and reports the end through report_wait_status under that path's
// file name. Returns the wait status, or -1 when the program could not be
// started or waited for.
int job_run(const std::vector<std::string>& argv, int stdout_fd = -1, const std::string& shown = std::string());
// True when the child exited 0 and `file` holds at least one byte.
bool job_step_ok(int status, const std::string& file);
