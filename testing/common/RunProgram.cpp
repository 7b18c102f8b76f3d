// Runs a test's outside program over the product's bounded runner, its output in memory files.
#include "testing/RunProgram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/ProgramRunner.h"

namespace kovrel_testing {

namespace {

// A memory file holding data, read from its start; -1 on failure.
int memoryFile(const char* name, const std::string& data)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string wholeFile(int fd)
{
    std::string text;
    if (fd < 0)
        return text;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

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
    if (name.find('/') != std::string::npos) {
        if (name[0] == '/')
            return name;
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + name : std::string();
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr && *env != '\0' ? env : "/usr/bin:/bin";
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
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
    command.timeoutMs = spec.timeoutMs;
    const int input = spec.input.empty() ? -1 : memoryFile("test-input", spec.input);
    const int out = memoryFile("test-output", {});
    const bool ownErr = spec.mergeError || spec.passError;
    const int err = spec.mergeError ? out : spec.passError ? -1 : memoryFile("test-error", {});
    if ((!spec.input.empty() && input < 0) || out < 0 || (err < 0 && !spec.passError)) {
        for (int fd : {input, out, ownErr ? -1 : err})
            if (fd >= 0)
                close(fd);
        return result;
    }
    command.inputFd = input;
    command.captureOutput = false;
    command.captureError = false;
    command.outputFd = out;
    command.errorFd = err;
    const kovrel::CommandResult ran = kovrel::runBounded(command);
    result.out = wholeFile(out);
    if (!ownErr)
        result.err = wholeFile(err);
    for (int fd : {input, out, ownErr ? -1 : err})
        if (fd >= 0)
            close(fd);
    using End = kovrel::CommandResult::End;
    switch (ran.end) {
    case End::Exited:
        result.end = RunResult::End::Exited;
        break;
    case End::Crashed:
        result.end = RunResult::End::Crashed;
        break;
    case End::TimedOut:
    case End::Stopped:
        result.end = RunResult::End::TimedOut;
        break;
    case End::NotStarted:
        result.end = RunResult::End::NotStarted;
        break;
    }
    result.exitCode = ran.exitCode;
    return result;
}

}  // namespace kovrel_testing
