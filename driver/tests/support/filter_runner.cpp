// Runs the filter program as CUPS would.
#include "filter_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "common/ProcessStat.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace driver_test {

namespace {

// Starts a program with pipes on its three standard streams, collects what it prints on reader
// threads and gathers its exit state and peak memory. The constructor forks and starts the
// readers, which append to the buffers under one lock, so the wait functions can search them while
// the program still runs. finish() closes the input, reaps the child and joins the readers before
// it copies the buffers out. The lock is taken only after a read returns, so a reader blocked on a
// quiet pipe does not hold up a waiting test.
template <typename Sink>
void read_all(int fd, std::mutex* lock, Sink* sink) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(*lock);
        sink->insert(sink->end(), buf, buf + n);
    }
    close(fd);
}

}  // namespace

FilterProcess::FilterProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             bool brokenOutput, int sideChannelFd) {
    // Set for the whole test process: a write to a program that has ended then fails with EPIPE,
    // and write_stdin returns false instead of the signal ending the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec leaves the program only the copies made by dup2. If it inherited the write end
    // of its own input, it would never see end of file there. On failure m_pid stays -1 and
    // started() is false.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
    // Built before the fork, because a child forked from a process with threads should not
    // allocate memory before execve.
    const kovrel_testing::ExecVectors vectors(argv, env);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so a
        // descriptor that is already 4 has the flag cleared instead.
        if (sideChannelFd == 4)
            fcntl(4, F_SETFD, 0);
        else if (sideChannelFd >= 0)
            dup2(sideChannelFd, 4);
        // An ignored signal stays ignored across execve, so the default is put back for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        // Tests end programs with crash signals: no core files.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        // _exit skips the exit handlers and the unflushed stdio buffers copied from the test
        // process.
        _exit(127);
    }
    // The parent must drop the child's ends. While it held out[1] or err[1], the readers would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    if (brokenOutput)
        close(out[0]);
    else
        m_outReader = std::thread(read_all<std::vector<uint8_t>>, out[0], &m_lock, &m_out);
    m_errReader = std::thread(read_all<std::string>, err[0], &m_lock, &m_err);
}

FilterProcess::~FilterProcess() {
    if (m_pid > 0) {
        // Killed first, so that finish() cannot wait for a program that goes on after its input
        // closes.
        kill(m_pid, SIGKILL);
        finish();
    }
}

bool FilterProcess::write_stdin(const std::vector<uint8_t>& data) {
    size_t done = 0;
    // A write may take only part of the data, and it blocks while the pipe is full. Once the input
    // is closed, only empty data counts as written.
    while (m_in >= 0 && done < data.size()) {
        const ssize_t n = write(m_in, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return done == data.size();
}

void FilterProcess::close_stdin() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

namespace {

// Polls `found` (under the lock) until it holds, at most timeoutMs (scaled, testing/Waits.h).
template <typename Found>
::testing::AssertionResult wait_until(const std::string& what, std::mutex* lock, int timeoutMs, Found found) {
    return kovrel_testing::waitForState(what, [&] {
        std::lock_guard<std::mutex> g(*lock);
        return found();
    }, timeoutMs, 5);
}

}  // namespace

::testing::AssertionResult FilterProcess::wait_for_stderr(const std::string& text, int timeoutMs) {
    return wait_until("\"" + text + "\" on standard error", &m_lock, timeoutMs,
                      [&] { return m_err.find(text) != std::string::npos; });
}

::testing::AssertionResult FilterProcess::wait_for_stdout(const std::vector<uint8_t>& data, int timeoutMs) {
    return wait_until(std::to_string(data.size()) + " bytes on standard output", &m_lock, timeoutMs,
                      [&] { return std::search(m_out.begin(), m_out.end(), data.begin(), data.end()) != m_out.end(); });
}

bool FilterProcess::waiting_or_ended() const {
    if (m_pid <= 0) return true;
    const std::string proc = "/proc/" + std::to_string(m_pid);
    // Z once it has ended (not yet waited for).
    const char state = kovrel::processStat(m_pid).state;
    if (state == 0 || state == 'Z') return true;
    // Every signal sent taken in: none pending for the process or its threads.
    const std::string status = kovrel_testing::readFile(proc + "/status");
    // Both names are 9 characters long with their newline and tab, so at + 9 is the first digit of
    // the hexadecimal mask. A pending SIGTERM (15) sets bit 14 and reads as 4000. A missing field
    // counts as not settled.
    for (const char* pending : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
        const size_t at = status.find(pending);
        if (at == std::string::npos || std::strtoull(status.c_str() + at + 9, nullptr, 16) != 0) return false;
    }
    // The kernel names where a sleeping task waits: a read of a pipe ("pipe_read", "anon_pipe_read").
    return kovrel_testing::readFile(proc + "/wchan").find("pipe_read") != std::string::npos;
}

void FilterProcess::send_signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
}

FilterResult FilterProcess::finish() {
    FilterResult r;
    close_stdin();
    if (m_pid > 0) {
        int status = 0;
        struct rusage usage = {};
        while (wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        r.maxRssKb = usage.ru_maxrss;
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        // Keeps the destructor from signalling a process number that may be in use again.
        m_pid = -1;
    }
    // After the joins nothing else writes to the buffers, so they are copied without the lock.
    if (m_outReader.joinable()) m_outReader.join();
    if (m_errReader.joinable()) m_errReader.join();
    r.out = m_out;
    r.err = m_err;
    return r;
}

std::map<std::string, std::string> filter_env(const std::string& ppd, const std::string& tmpdir,
                                              const std::string& root, const std::string& finalContentType) {
    std::map<std::string, std::string> env;
    env["PATH"] = "/usr/bin:/bin";
    env["LANG"] = "C.UTF-8";
    env["PPD"] = ppd;
    env["TMPDIR"] = tmpdir;
    env["KOVREL_ROOT"] = root;
    env["KOVREL_FILTER_NO_WAIT"] = "1";
    if (!finalContentType.empty()) env["FINAL_CONTENT_TYPE"] = finalContentType;
    return env;
}

FilterResult run_filter(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        const std::vector<uint8_t>& stdinData, bool brokenOutput) {
    FilterProcess p(argv, env, brokenOutput);
    p.write_stdin(stdinData);
    return p.finish();
}

std::vector<std::string> filter_args(const std::string& program, const std::string& options, const std::string& file,
                                     const std::string& title, const std::string& user, const std::string& copies) {
    std::vector<std::string> a = {program, "42", user, title, copies, options};
    if (!file.empty()) a.push_back(file);
    return a;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

}  // namespace driver_test
