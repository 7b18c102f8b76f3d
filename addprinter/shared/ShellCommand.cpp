// Running a command without a shell and with a time bound, as the installer's and the uninstaller's shellCmd do.
#include "ShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cerrno>

// Starts a program with posix_spawn in a process group of its own, then watches the clock, both
// output pipes and the child's exit in one loop. programOutput and the runCommand forms translate
// the CommandResult of runBounded into their own return values; runCommandLine splits its text and
// goes through the QString form, which goes through the byte form. A started child is collected
// either by the loop's waitpid or by killGroup.
extern char** environ;

namespace kovrel {
namespace {

// The monotonic clock keeps a change of the system time from shortening or stretching a time
// limit.
long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The read end of one output channel and where its bytes go.
struct Channel {
    // -1 once closed; runBounded then neither polls nor drains the channel.
    int fd = -1;
    std::string* kept = nullptr;
    size_t limit = 0;
    bool* cut = nullptr;
    // Null for standard error. For standard output it points to the spec's onOutput, and an empty
    // function there counts as no sink.
    const std::function<void(const char*, size_t)>* sink = nullptr;

    // Reads what is there now, at most 1 MiB so that a program writing
    // without pause still lets the caller look at the clock; false once the
    // channel is closed.
    bool drain()
    {
        char buffer[65536];
        // 16 reads of 65536 bytes make the 1 MiB; an interrupted read uses up a turn as well.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                take(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 is end of file, which comes once no process holds the write end. EAGAIN
            // only means nothing is there yet, so the channel stays open.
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
        // With a limit of 65536, 65000 bytes kept and 1000 arriving, room is 536: that many are
        // appended and the cut flag is set.
        const size_t room = limit > kept->size() ? limit - kept->size() : 0;
        kept->append(data, std::min(room, size));
        if (size > room)
            *cut = true;
    }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        // Makes a second close() harmless; runBounded closes both channels after its loop even if
        // one was closed inside it.
        fd = -1;
    }
};

void killGroup(pid_t pid)
{
    // The whole group: a shell's children must not outlive the bound either.
    kill(-pid, SIGKILL);
    // Reaches the child also if it has moved to another group.
    kill(pid, SIGKILL);
    int status = 0;
    // Collecting the status keeps the killed child from staying behind as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Looks at the first character only; a path that does not exist passes here and fails in
// posix_spawn.
bool isAbsoluteProgram(const std::string& program)
{
    return !program.empty() && program[0] == '/';
}

CommandResult runBounded(const CommandSpec& spec)
{
    // Starts as NotStarted, so the early returns below report that without setting anything.
    CommandResult result;
    if (spec.argv.empty())
        return result;
    // No PATH lookup: whatever a user's PATH holds first must not run in the program's place.
    if (!isAbsoluteProgram(spec.argv[0])) {
        qWarning() << "refused to run" << QString::fromStdString(spec.argv[0]) << ": not an absolute path";
        return result;
    }
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of the child, whose copies on 1 and 2 lose the
    // flag. A program started meanwhile by another thread does not inherit a write end either,
    // which would hold back end of file.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : spec.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which is what lets killGroup address
    // it as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself. It is checked only after the attributes and the
    // parent's write ends are released, so success and failure share that cleanup.
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    Channel channels[2];
    channels[0] = {outPipe[0], &result.out, spec.outputLimit, &result.outCut, &spec.onOutput};
    channels[1] = {errPipe[0], &result.err, spec.errorLimit, &result.errCut, nullptr};
    if (rc != 0) {
        for (Channel& c : channels)
            c.close();
        return result;
    }
    // drain() reads until nothing is left; on a blocking descriptor that last read could hold the
    // loop past the deadline.
    for (Channel& c : channels)
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);

    // A timeout of 0 or less ends the program on the first pass as TimedOut.
    const long long deadline = nowMs() + spec.timeoutMs;
    // A negative value would make poll wait without limit, and 0 would make the loop spin.
    const int pollMs = std::max(1, spec.pollMs);
    int status = 0;
    bool exited = false;
    for (;;) {
        // Asked before the clock, so a run that is both stopped and overdue ends as Stopped.
        if (spec.keepGoing && !spec.keepGoing()) {
            result.end = CommandResult::End::Stopped;
            break;
        }
        const long long left = deadline - nowMs();
        if (left <= 0) {
            result.end = CommandResult::End::TimedOut;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        // A channel at end of file would make poll return at once each time, so closed ones are
        // left out.
        for (Channel& c : channels) {
            if (c.fd >= 0)
                fds[count++] = {c.fd, POLLIN, 0};
        }
        // With both channels closed only the exit is awaited, in short steps.
        const int wait = static_cast<int>(std::min<long long>(left, count > 0 ? pollMs : std::min(pollMs, 5)));
        if (poll(count > 0 ? fds : nullptr, count, wait) < 0 && errno != EINTR)
            break;
        // The poll results are not consulted: the reads do not block, so trying each open channel
        // is enough, also after an interrupted poll.
        for (Channel& c : channels) {
            if (c.fd >= 0 && !c.drain())
                c.close();
        }
        // The child's exit ends the loop, not end of file: a background process that inherited the
        // pipes cannot hold the caller.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            // What the program wrote before it ended is still in the pipes.
            for (Channel& c : channels) {
                if (c.fd >= 0)
                    c.drain();
            }
            break;
        }
    }
    for (Channel& c : channels)
        c.close();
    if (!exited) {
        killGroup(pid);
        // Still NotStarted here means that poll failed. The program did run, so the result becomes
        // TimedOut.
        if (result.end == CommandResult::End::NotStarted)
            result.end = CommandResult::End::TimedOut;
        return result;
    }
    if (WIFEXITED(status)) {
        result.end = CommandResult::End::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.end = CommandResult::End::Crashed;
        // For example 11 after a segmentation fault on Linux.
        result.exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return result;
}

bool programOutput(Program program, const std::vector<std::string>& arguments, std::string* out, int timeoutMs)
{
    CommandSpec spec;
    spec.argv.push_back(programPath(program));
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.timeoutMs = timeoutMs;
    CommandResult run = runBounded(spec);
    // A program ended by a signal still counts as run, and its output is handed over; on false
    // *out is left alone.
    if (run.end != CommandResult::End::Exited && run.end != CommandResult::End::Crashed)
        return false;
    *out = std::move(run.out);
    return true;
}

QString commandOutputText(const QByteArray& bytes)
{
    // The bytes "ab", NUL, "cd" give the text "ab".
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

int runCommand(const std::vector<std::string>& argv, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel)
{
    CommandSpec spec;
    spec.argv = argv;
    spec.timeoutMs = timeoutMs;
    const CommandResult run = runBounded(spec);
    if (run.end != CommandResult::End::Exited && run.end != CommandResult::End::Crashed) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    // Set before the status is looked at, so out is filled for a return of -1 too.
    out = commandOutputText(QByteArray::fromStdString(run.out));
    if (run.end != CommandResult::End::Exited || run.exitCode != 0) {
        // Exit status 3 gives "err 3", an end by a signal gives "err 0". The program's text is
        // inserted last, so a "%1" in it is not taken for a placeholder.
        err = QStringLiteral("err %1, string: %2")
                  .arg(run.end == CommandResult::End::Exited ? run.exitCode : 0)
                  .arg(commandOutputText(QByteArray::fromStdString(run.err)));
        if (failureLevel == QtCriticalMsg)
            qCritical() << "shellCmd exit with err: " << err;
        else
            qWarning() << "shellCmd exit with err: " << err;
        return -1;
    }
    return 0;
}

int runCommand(const QString& program, const QStringList& arguments, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel)
{
    std::vector<std::string> argv{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments)
        argv.push_back(QFile::encodeName(argument).toStdString());
    return runCommand(argv, out, err, timeoutMs, failureLevel);
}

int runCommandLine(const QString& command, QString& out, QString& err, int timeoutMs, QtMsgType failureLevel)
{
    // The line /bin/echo "a b" | x becomes four words; the first is the program, and the bar is
    // passed on as an argument.
    QStringList words = QProcess::splitCommand(command);
    // An empty or blank line names no program and gets the same result and log text as one that
    // could not start.
    if (words.isEmpty()) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    const QString program = words.takeFirst();
    return runCommand(program, words, out, err, timeoutMs, failureLevel);
}

}  // namespace kovrel
