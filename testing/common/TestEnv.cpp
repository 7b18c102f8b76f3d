// Paths of the trees and a small argument-vector process runner for tests.
#include "testing/TestEnv.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovrel_testing {

static std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string sourceDir() { return envOr("KOVREL_SOURCE_DIR", KOVREL_SOURCE_DIR); }
std::string binaryDir() { return envOr("KOVREL_BINARY_DIR", KOVREL_BINARY_DIR); }
std::string programPath(const std::string& name) { return binaryDir() + "/bin/" + name; }

bool haveProgram(const std::string& name) {
    std::string path = envOr("PATH", "/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int runProgram(const std::vector<std::string>& argv, std::string* out, const std::string& stdinData) {
    if (argv.empty()) return -1;
    int outPipe[2];
    int inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    if (!stdinData.empty()) {
        const char* p = stdinData.data();
        size_t left = stdinData.size();
        while (left > 0) {
            ssize_t n = write(inPipe[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    close(inPipe[1]);
    std::string captured;
    char buf[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) captured.append(buf, static_cast<size_t>(n));
    close(outPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (out) *out = captured;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovrel_testing
