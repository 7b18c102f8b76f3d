// The one runner of outside programs: argument vectors, absolute paths only, posix_spawn, time limits.
#include "common/ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kovrel {
namespace {

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The deadline of a time limit that starts now; -1 for none.
long long deadlineOf(int timeoutMs)
{
    return timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
}

// Milliseconds left until the deadline (at most `most`), 0 once it has passed.
int leftUntil(long long deadline, int most)
{
    if (deadline < 0)
        return most;
    return static_cast<int>(std::max(0LL, std::min<long long>(deadline - nowMs(), most)));
}

bool passed(long long deadline)
{
    return deadline >= 0 && nowMs() >= deadline;
}

// The environment of the program: this process's, with the given entries put in place of those of the same name.
std::vector<char*> environmentOf(const std::vector<std::string>& entries)
{
    std::vector<char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        const std::size_t nameLength = equals != nullptr ? static_cast<std::size_t>(equals - *e) : std::strlen(*e);
        const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return entry.size() > nameLength && entry[nameLength] == '=' && entry.compare(0, nameLength, *e, nameLength) == 0;
        });
        if (!replaced)
            env.push_back(*e);
    }
    for (const std::string& entry : entries)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    return env;
}

// Makes `fd` the child's descriptor `target`; -1 leaves the target as it is.
void passOn(posix_spawn_file_actions_t* actions, int fd, int target)
{
    if (fd >= 0 && fd != target)
        posix_spawn_file_actions_adddup2(actions, fd, target);
}

// The read end of one captured output channel and where its bytes go.
struct Capture {
    int fd = -1;
    std::string* kept = nullptr;
    size_t limit = 0;
    bool* cut = nullptr;
    const std::function<void(const char*, size_t)>* sink = nullptr;

    // Reads what is there now, at most 1 MiB so that a program writing
    // without pause still lets the caller look at the clock; false once the
    // channel is closed.
    bool drain()
    {
        char buffer[65536];
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                take(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return true;
    }

    void take(const char* data, size_t size)
    {
        if (sink != nullptr && *sink) {
            (*sink)(data, size);
            return;
        }
        const size_t room = limit > kept->size() ? limit - kept->size() : 0;
        kept->append(data, std::min(room, size));
        if (size > room)
            *cut = true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// A pipe whose read end the runner keeps (non-blocking) and whose write end the child gets.
bool capturePipe(bool wanted, int* readEnd, int* writeEnd)
{
    *readEnd = -1;
    *writeEnd = -1;
    if (!wanted)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    *readEnd = fds[0];
    *writeEnd = fds[1];
    return true;
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

void noteRefused(const std::string& program)
{
    const std::string line = "refused to run " + program + ": not an absolute path\n";
    const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

// Reads the captured channels and watches the child until it ends, the deadline passes or keepGoing says stop.
// NotStarted here: the child can no longer be waited for (someone else reaped it).
CommandResult::End watch(pid_t pid, const CommandSpec& spec, Capture (&captures)[2], int* status, rusage* usage)
{
    const long long deadline = deadlineOf(spec.timeoutMs);
    const int pollMs = std::max(1, spec.pollMs);
    const int pidFd = programEndFd(pid);
    CommandResult::End end = CommandResult::End::TimedOut;
    for (;;) {
        if (spec.keepGoing && !spec.keepGoing()) {
            end = CommandResult::End::Stopped;
            break;
        }
        if (passed(deadline))
            break;
        pollfd fds[3];
        nfds_t count = 0;
        for (Capture& c : captures) {
            if (c.fd >= 0)
                fds[count++] = {c.fd, POLLIN, 0};
        }
        if (pidFd >= 0)
            fds[count++] = {pidFd, POLLIN, 0};
        // Without a process descriptor, the end is looked for in short steps once the channels are closed.
        const bool onlySteps = pidFd < 0 && (captures[0].fd < 0 && captures[1].fd < 0);
        const int wait = leftUntil(deadline, onlySteps ? std::min(pollMs, 5) : pollMs);
        if (poll(count > 0 ? fds : nullptr, count, wait) < 0 && errno != EINTR)
            break;
        for (Capture& c : captures) {
            if (c.fd >= 0 && !c.drain())
                c.close();
        }
        const pid_t r = wait4(pid, status, WNOHANG, usage);
        if (r == pid) {
            // What the program wrote before it ended is still in the pipes.
            for (Capture& c : captures) {
                if (c.fd >= 0)
                    c.drain();
            }
            end = CommandResult::End::Exited;
            break;
        }
        if (r < 0 && errno != EINTR) {
            end = CommandResult::End::NotStarted;
            break;
        }
    }
    closeIfOpen(pidFd);
    return end;
}

}  // namespace

bool isAbsoluteProgram(const std::string& program)
{
    return !program.empty() && program[0] == '/';
}

pid_t startProgram(const ProgramStart& start)
{
    if (start.argv.empty() || !isAbsoluteProgram(start.argv[0])) {
        // No PATH lookup: whatever a user's PATH holds first must not run in the program's place.
        noteRefused(start.argv.empty() ? std::string() : start.argv[0]);
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : start.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env = environmentOf(start.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (start.inputFd >= 0)
        passOn(&actions, start.inputFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    passOn(&actions, start.outputFd, STDOUT_FILENO);
    passOn(&actions, start.errorFd, STDERR_FILENO);

    // The program starts clean: a signal this process ignores or blocks (SIGPIPE in a filter,
    // SIGTERM in a thread) is not ignored or blocked in the program.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    if (start.ownSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (start.ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

WaitEnd waitProgram(pid_t pid, int timeoutMs, int* status, const std::function<bool()>& keepGoing, int pollMs)
{
    int ignored = 0;
    if (status == nullptr)
        status = &ignored;
    if (pid <= 0)
        return WaitEnd::Lost;
    const long long deadline = deadlineOf(timeoutMs);
    const int pidFd = programEndFd(pid);
    WaitEnd end = WaitEnd::OutOfTime;
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) {
            end = WaitEnd::Ended;
            break;
        }
        if (r < 0 && errno != EINTR) {
            end = WaitEnd::Lost;
            break;
        }
        if (keepGoing && !keepGoing()) {
            end = WaitEnd::Stopped;
            break;
        }
        if (passed(deadline))
            break;
        const int step = std::max(1, keepGoing ? pollMs : (pidFd >= 0 ? 60000 : 5));
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            poll(&p, 1, leftUntil(deadline, step));
        } else {
            usleep(static_cast<useconds_t>(leftUntil(deadline, std::min(step, 5))) * 1000);
        }
    }
    closeIfOpen(pidFd);
    return end;
}

void killProgram(pid_t pid, bool group)
{
    if (pid <= 0)
        return;
    // The whole group: a shell's children must not outlive the bound either.
    if (group)
        kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void reapWhenEnded(pid_t pid)
{
    if (pid <= 0)
        return;
    // Nobody waits for it any more, yet it must not stay a zombie when it ends.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int programEndFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool startDetached(const std::vector<std::string>& argv)
{
    ProgramStart start;
    start.argv = argv;
    start.inputFd = STDIN_FILENO;
    start.ownSession = true;
    const pid_t pid = startProgram(start);
    if (pid < 0)
        return false;
    reapWhenEnded(pid);
    return true;
}

CommandResult runBounded(const CommandSpec& spec)
{
    CommandResult result;
    if (spec.argv.empty())
        return result;
    if (!isAbsoluteProgram(spec.argv[0])) {
        noteRefused(spec.argv[0]);
        return result;
    }
    int outRead = -1;
    int outWrite = -1;
    int errRead = -1;
    int errWrite = -1;
    if (!capturePipe(spec.captureOutput, &outRead, &outWrite))
        return result;
    if (!capturePipe(spec.captureError, &errRead, &errWrite)) {
        closeIfOpen(outRead);
        closeIfOpen(outWrite);
        return result;
    }
    ProgramStart start;
    start.argv = spec.argv;
    start.inputFd = spec.inputFd;
    start.outputFd = spec.captureOutput ? outWrite : spec.outputFd;
    start.errorFd = spec.captureError ? errWrite : spec.errorFd;
    start.ownGroup = true;
    start.environment = spec.environment;
    const pid_t pid = startProgram(start);
    closeIfOpen(outWrite);
    closeIfOpen(errWrite);

    Capture captures[2];
    captures[0] = {outRead, &result.out, spec.outputLimit, &result.outCut, &spec.onOutput};
    captures[1] = {errRead, &result.err, spec.errorLimit, &result.errCut, nullptr};
    if (pid < 0) {
        for (Capture& c : captures)
            c.close();
        return result;
    }
    int status = 0;
    rusage usage{};
    const CommandResult::End end = watch(pid, spec, captures, &status, &usage);
    for (Capture& c : captures)
        c.close();
    if (end == CommandResult::End::NotStarted) {
        // Reaped elsewhere: its number may be another process's by now, so nothing is killed.
        result.end = CommandResult::End::TimedOut;
        return result;
    }
    if (end != CommandResult::End::Exited) {
        killProgram(pid, true);
        result.end = end;
        return result;
    }
    result.peakMemoryKiB = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status)) {
        result.end = CommandResult::End::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.end = CommandResult::End::Crashed;
        result.exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return result;
}

bool runForOutput(const std::vector<std::string>& argv, std::string* out, int timeoutMs, int* exitCode)
{
    if (out != nullptr)
        out->clear();
    CommandSpec spec;
    spec.argv = argv;
    spec.timeoutMs = timeoutMs;
    spec.captureError = false;
    CommandResult run = runBounded(spec);
    if (out != nullptr)
        *out = std::move(run.out);
    if (run.end != CommandResult::End::Exited && run.end != CommandResult::End::Crashed)
        return false;
    if (exitCode != nullptr)
        *exitCode = run.end == CommandResult::End::Exited ? run.exitCode : -1;
    return true;
}

bool programOutput(Program program, const std::vector<std::string>& arguments, std::string* out, int timeoutMs)
{
    CommandSpec spec;
    spec.argv.push_back(programPath(program));
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.timeoutMs = timeoutMs;
    CommandResult run = runBounded(spec);
    if (run.end != CommandResult::End::Exited && run.end != CommandResult::End::Crashed)
        return false;
    *out = std::move(run.out);
    return true;
}

}  // namespace kovrel
