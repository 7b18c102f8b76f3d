// Runs outside programs with an argument vector (never through a shell).
#include "cups_util/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t kv_start_program(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
    // Programs come from the program table by absolute path: a bare name
    // would be looked for nowhere the table says.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // A pipe with close-on-exec tells the parent whether exec worked.
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) return -1;

    const pid_t pid = fork();
    if (pid < 0) {
        close(execPipe[0]);
        close(execPipe[1]);
        return -1;
    }
    if (pid == 0) {
        if (stdinFd >= 0 && stdinFd != 0 && dup2(stdinFd, 0) < 0) _exit(127);
        if (stdoutFd >= 0 && stdoutFd != 1 && dup2(stdoutFd, 1) < 0) _exit(127);
        // The filter ignores SIGPIPE and catches SIGTERM; the child starts clean.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGALRM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        const char failed = 1;
        ssize_t ignored = write(execPipe[1], &failed, 1);
        (void)ignored;
        _exit(127);
    }
    close(execPipe[1]);
    char failed = 0;
    ssize_t n;
    do {
        n = read(execPipe[0], &failed, 1);
    } while (n < 0 && errno == EINTR);
    close(execPipe[0]);
    if (n == 1) {
        // exec failed: the child is ending by itself.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

int kv_wait_program(pid_t pid, const volatile sig_atomic_t* cancel) {
    if (pid <= 0) return -1;
    int status = 0;
    bool terminated = false;
    for (;;) {
        // Checked before every wait: a cancel that came before the child
        // started is not missed.
        if (cancel && *cancel && !terminated) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
    }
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
