// Finding processes by name and owner through pgrep and ps, run as argument vectors with a time limit.
#include "Util/ProcessLookup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/ProgramPaths.h"

// Runs helper programs without a shell and turns their output into process ids and owners.
// runForOutput spawns a child in its own process group, collects its standard output through a
// pipe and has reap end the group at the deadline; pgrepLines and processOwnerUid build on it, and
// pidFromLine parses the text. startAndWait is the gentler path: it captures nothing and leaves a
// slow child running. processHasName starts no program and reads /proc instead. Children inherit
// this process's environment through environ.
extern char** environ;

namespace kovrel {
namespace {

// Monotonic time, so a change of the wall clock neither shortens nor extends a deadline. Only
// differences between two values mean anything.
long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the child; kills it when it has not ended by the deadline.
int reap(pid_t pid, long long deadline, bool* finished)
{
    // Polls every 2 ms. The child is checked before the clock, so one that has already ended is
    // collected normally even when the deadline has passed.
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            *finished = true;
            return status;
        }
        if (r < 0 && errno != EINTR) {
            *finished = false;
            return -1;
        }
        if (nowMs() >= deadline) {
            // The whole group: a shell's children must not outlive the bound either.
            kill(-pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait is short; it collects the child so
            // that no zombie stays behind.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *finished = false;
            return status;
        }
        usleep(2000);
    }
}

}  // namespace

// True means the child was reaped within the limit, whatever its exit code; a caller that cares
// must look at exitCode, which is -1 after death by a signal. On false, out may still hold the
// part read before the timeout.
bool runForOutput(const std::vector<std::string>& argv, std::string* out, int timeoutMs, int* exitCode)
{
    if (out != nullptr)
        out->clear();
    // posix_spawn does not search PATH, so a bare name would be resolved against the current
    // directory.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return false;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; the copy that dup2 puts on the
    // child's standard output does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its pid, which kill(-pid) in
    // reap relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go, or read would never report end of file and each run would
    // last until the timeout.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }

    const long long deadline = nowMs() + timeoutMs;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        // Recomputed on each pass, so a child that keeps writing cannot stretch the limit: with
        // 3000 ms allowed and 1200 ms gone, poll gets 1800.
        const long long left = deadline - nowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (out != nullptr)
            out->append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);

    bool finished = false;
    // After a timeout the deadline is now, so a child still running is killed at once. Otherwise a
    // child that closed its output early has the rest of its time to exit.
    const int status = reap(pid, timedOut ? nowMs() : deadline, &finished);
    if (!finished || timedOut)
        return false;
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// Unlike runForOutput, the child keeps this process's standard output and process group, and is
// not killed at the deadline. exitCode is written only for Exited.
StartOutcome startAndWait(const std::vector<std::string>& argv, int timeoutMs, int* exitCode)
{
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return StartOutcome::Refused;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return StartOutcome::NotStarted;

    const long long deadline = nowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return StartOutcome::NotStarted;
        if (nowMs() >= deadline) {
            // Nobody waits for it any more, yet it must not stay a zombie when it ends.
            std::thread([pid] {
                int ignored = 0;
                while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return StartOutcome::StillRunning;
        }
        usleep(5000);
    }
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return StartOutcome::Exited;
}

// No match gives an empty vector. The lines keep their newline.
std::vector<std::string> pgrepLines(const std::string& name, bool exactName, int timeoutMs)
{
    std::vector<std::string> argv{programPath(Program::Pgrep)};
    if (exactName)
        argv.push_back("-x");
    argv.push_back(name);
    std::string out;
    runForOutput(argv, &out, timeoutMs);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        // "12\n34" gives "12\n" and "34": the newline is included except where the output ends
        // without one.
        lines.push_back(out.substr(start, end - start + (end < out.size() ? 1 : 0)));
        start = end + 1;
    }
    return lines;
}

// Returns 0 for a blank line or one that is not purely a number: " 412\n" gives 412, "12a" gives
// 0, "-1" gives -1 and a lone "-" gives 0.
int pidFromLine(const std::string& line)
{
    size_t b = 0;
    size_t e = line.size();
    while (b < e && std::isspace(static_cast<unsigned char>(line[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1])))
        --e;
    if (b == e)
        return 0;
    int value = 0;
    for (size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (i == b && c == '-' && e - b > 1)
            continue;
        if (!std::isdigit(c))
            return 0;
        // Tested before multiplying: the largest value let through, 100000000, grows to at most
        // 1000000009, which fits a 32-bit int.
        if (value > 100000000)
            return 0;
        value = value * 10 + (c - '0');
    }
    return line[b] == '-' ? -value : value;
}

int processOwnerUid(int pid, const std::function<void(const std::string&)>& log, int timeoutMs)
{
    std::string out;
    // "uid=" with an empty title suppresses the header line, so only the number is printed.
    if (!runForOutput({programPath(Program::Ps), "-o", "uid=", "-p", std::to_string(pid)}, &out, timeoutMs))
        return -1;
    int result = -1;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start + (end < out.size() ? 1 : 0));
        if (log)
            log(line);
        // The last line decides; without output the result stays -1.
        result = pidFromLine(line);
        start = end + 1;
    }
    return result;
}

bool processHasName(int pid, const std::string& name)
{
    if (pid <= 0)
        return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string value;
    if (!std::getline(comm, value))
        return false;
    // The kernel keeps the first 15 bytes of a program name.
    return value == name.substr(0, 15);
}

}  // namespace kovrel
