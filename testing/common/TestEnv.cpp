// Paths of the trees and a small argument-vector process runner for tests.
#include "testing/TestEnv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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

ExecVectors::ExecVectors(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    m_strings = argv;
    for (const auto& kv : env) m_strings.push_back(kv.first + "=" + kv.second);
    // The pointers are taken once every string is in place.
    for (size_t i = 0; i < argv.size(); ++i) m_argv.push_back(const_cast<char*>(m_strings[i].c_str()));
    for (size_t i = argv.size(); i < m_strings.size(); ++i) m_envp.push_back(const_cast<char*>(m_strings[i].c_str()));
    m_argv.push_back(nullptr);
    m_envp.push_back(nullptr);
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
    const ExecVectors vectors(argv);
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {outPipe[0], outPipe[1], inPipe[0], inPipe[1]}) close(fd);
        return -1;
    }
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        execvp(vectors.argv()[0], vectors.argv());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    // SIGPIPE is blocked in this thread only (after the fork, so that the
    // child does not inherit the mask); one raised by a write is taken back.
    sigset_t pipeSignal, oldMask;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    bool brokenPipe = false;
    // Feed standard input while reading the output, so that a child that
    // writes much before it reads cannot block both sides; a child that
    // stops reading early ends the feeding, not this process.
    std::string captured;
    size_t fed = 0;
    int inFd = inPipe[1];
    if (stdinData.empty()) {
        close(inFd);
        inFd = -1;
    }
    int outFd = outPipe[0];
    char buf[4096];
    while (outFd >= 0) {
        struct pollfd fds[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, inFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inFd >= 0 && fds[1].revents != 0) {
            ssize_t n = write(inFd, stdinData.data() + fed, stdinData.size() - fed);
            if (n < 0 && errno == EPIPE)
                brokenPipe = true;
            if (n > 0) fed += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == stdinData.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents != 0) {
            ssize_t n = read(outFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(outFd);
                outFd = -1;
            } else {
                captured.append(buf, static_cast<size_t>(n));
            }
        }
    }
    if (inFd >= 0) close(inFd);
    if (brokenPipe) {
        const struct timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = captured;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovrel_testing
