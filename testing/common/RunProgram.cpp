// Runs a test's outside program over the product's bounded runner, its output in memory files.
#include "testing/RunProgram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/ProgramRunner.h"
#include "testing/MemoryBound.h"
#include "testing/Waits.h"

namespace kovrel_testing {

namespace {

// A memory file, closed with this object; fd is -1 when it could not be made.
struct MemoryFile {
    int fd = -1;
    MemoryFile() = default;
    // Holding data, to be read from its start.
    MemoryFile(const char* name, const std::string& data)
        : fd(memfd_create(name, MFD_CLOEXEC))
    {
        size_t done = 0;
        // write may take only part of the data, so the loop goes on from done. A failure leaves fd
        // at -1, the same as a file that could not be made.
        while (fd >= 0 && done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) {
                close(fd);
                fd = -1;
            } else {
                done += static_cast<size_t>(n);
            }
        }
        if (fd >= 0)
            lseek(fd, 0, SEEK_SET);
    }
    ~MemoryFile()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string contents() const
    {
        std::string text;
        char buf[65536];
        off_t at = 0;
        for (ssize_t n; fd >= 0 && (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

// Any end not named here is reported as TimedOut, so a new value in the runner's enum needs its
// own line.
RunResult::End endOf(kovrel::CommandResult::End end)
{
    using End = kovrel::CommandResult::End;
    if (end == End::Exited)
        return RunResult::End::Exited;
    if (end == End::Crashed)
        return RunResult::End::Crashed;
    if (end == End::NotStarted)
        return RunResult::End::NotStarted;
    return RunResult::End::TimedOut;  // out of time (stopped at its limit)
}

}  // namespace

// 127 is what a shell gives for a command it cannot find. A crash or a timeout gives -1, which no
// exit code from 0 to 255 can equal.
int RunResult::status() const
{
    switch (end) {
    case End::Exited:
        return exitCode;
    case End::NotStarted:
        return 127;
    default:
        return -1;
    }
}

std::string findProgram(const std::string& name)
{
    if (name.empty())
        return {};
    // A name with a slash is not searched for: an absolute one is returned as it is and a relative
    // one is joined to the current folder, neither checked for existence.
    if (name.find('/') != std::string::npos) {
        if (name[0] == '/')
            return name;
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + name : std::string();
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr && *env != '\0' ? env : "/usr/bin:/bin";
    // An empty entry in PATH means the current folder, also at the very end, hence <=: "/a::/b"
    // tries /a, the current folder and /b, and "/bin:" ends with the current folder.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        // The candidate has a slash, so this call takes the branch above and goes no deeper. It
        // makes a relative PATH entry absolute.
        const std::string candidate = findProgram(dir + "/" + name);
        if (!candidate.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

RunResult run(const RunSpec& spec)
{
    RunResult result;
    if (spec.argv.empty())
        return result;
    kovrel::CommandSpec command;
    command.argv = spec.argv;
    command.argv[0] = findProgram(spec.argv[0]);
    if (command.argv[0].empty())
        return result;
    command.environment = spec.environment;
    // The time limit counts the time the test could run, as a wait for a state does: a starved run is not cut short.
    command.timeoutMs = kovrel::kNoTimeLimit;
    // A negative limit means none: keepGoing is then not set, and the 0 given here has no effect.
    RunnableLimit limit(std::chrono::milliseconds(spec.timeoutMs < 0 ? 0 : scaledMs(spec.timeoutMs)));
    if (spec.timeoutMs >= 0)
        command.keepGoing = [&limit] { return !limit.passed(); };
    const MemoryFile input = spec.input.empty() ? MemoryFile() : MemoryFile("test-input", spec.input);
    const MemoryFile out("test-output", {});
    // Without a file of its own for standard error, fd stays -1 and contents() later gives an
    // empty text. errorKept tells this intended -1 from a file that could not be made.
    const MemoryFile err = spec.mergeError || spec.passError ? MemoryFile() : MemoryFile("test-error", {});
    const bool errorKept = !spec.mergeError && !spec.passError;
    if ((!spec.input.empty() && input.fd < 0) || out.fd < 0 || (errorKept && err.fd < 0))
        return result;
    if (spec.resetOwnPeak)
        resetPeakMemory();
    command.inputFd = input.fd;
    command.captureOutput = false;
    command.captureError = false;
    command.outputFd = out.fd;
    // When merged, both streams write through one open file and share its offset, so their output
    // stays in the order it was written.
    command.errorFd = spec.mergeError ? out.fd : err.fd;
    const kovrel::CommandResult ran = kovrel::runBounded(command);
    result.end = endOf(ran.end);
    result.exitCode = ran.exitCode;
    result.peakMemoryKiB = ran.peakMemoryKiB;
    result.cpuSeconds = ran.cpuSeconds;
    result.out = out.contents();
    result.err = err.contents();
    return result;
}

}  // namespace kovrel_testing
