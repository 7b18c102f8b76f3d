// What the package tests do inside the throw-away root.
#include "RootTools.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/TestEnv.h"
#include "testing/Waits.h"

// Runs the programs the package tests need and turns what they did into plain values. run() and
// Background both start programs through spawn(), each in a process group of its own so that
// signals reach its children too; run() collects output through a pipe until the end or a time
// limit, while Background writes to a file and lets the caller poll. The dpkg, user and print
// queue helpers are built on run() and parse its joined output. RootCups::start() must succeed
// before its queues can be asked about, since it links the private scheduler to the usual paths.
extern char** environ;

namespace package_test {
namespace {

// The process's environment with env laid over it.
Env mergedEnvironment(const Env& env)
{
    Env all;
    for (char** e = environ; *e != nullptr; ++e) {
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry
        // without '=' is dropped.
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr)
            all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : env)
        all[name] = value;
    return all;
}

// Starts argv in a process group of its own with stdin from /dev/null and both outputs to outFd.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, int outFd)
{
    // Built before fork(), so that the child has nothing left to allocate and only makes system
    // calls up to the exec.
    const kovrel_testing::ExecVectors exec(argv, mergedEnvironment(env));
    const pid_t pid = fork();
    if (pid == 0) {
        // The group's id becomes the child's pid, which is what lets kill(-pid, ...) reach the
        // program and the children that stay in its group.
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        // Reached only when the exec failed; the caller then sees exit status 127, as from a
        // shell. _exit() skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

// An exit status stays as it is (3 gives 3); a signal becomes a number below -1000, so SIGKILL (9)
// gives -1009 and cannot be mistaken for an exit status.
int decode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

}  // namespace

Result run(const std::vector<std::string>& argv, const Env& env, int timeoutSec)
{
    Result result;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2() makes
    // as 1 and 2 lack the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = spawn(argv, env, fds[1]);
    // While the parent held a write end, read() could never report the end of the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    kovrel_testing::RunnableLimit limit(kovrel_testing::scaled(std::chrono::seconds(timeoutSec)));
    bool timedOut = false;
    bool eof = false;
    int status = 0;
    char buffer[65536];
    // True only when bytes were added. A quiet pipe gives false and leaves eof alone; a closed
    // pipe or a read error sets eof.
    auto readSome = [&](int waitMs) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return false;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            eof = true;
            return false;
        }
        result.output.append(buffer, static_cast<size_t>(n));
        return true;
    };
    // Until the program has ended; then what it wrote is drained (a daemon it left behind may keep the
    // pipe open: its later output is not waited for).
    for (;;) {
        if (limit.passed()) {
            timedOut = true;
            kill(-pid, SIGKILL);
            // Reaps the killed program, trying again when a signal interrupts the wait, so no
            // zombie is left.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A wait of 0 takes only what is already in the pipe and stops at the first empty
            // poll.
            while (!eof && readSome(0)) {
            }
            break;
        }
        // A program can close its outputs and go on running; poll() would then return at once each
        // time, so a short sleep keeps the loop from spinning.
        if (eof)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else
            readSome(100);
    }
    close(fds[0]);
    result.status = timedOut ? 124 : decode(status);
    return result;
}

::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& done, int timeoutMs)
{
    return kovrel_testing::waitForState(what, done, timeoutMs, 50);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string fileNamed(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      const std::set<std::string>& known)
{
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception, and the result is "".
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The length check keeps prefix and suffix from sharing characters: "abc" does not match
        // prefix "ab" with suffix "bc".
        if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && known.count(name) == 0)
            return name;
    }
    return std::string();
}

User addUser(const std::string& name)
{
    if (getpwnam(name.c_str()) == nullptr)
        run({"useradd", "--create-home", "--user-group", "--shell", "/bin/sh", name});
    User user;
    // Looked up again after useradd, whose result is not examined: without an account the returned
    // User has an empty name and uid 0, which is root's, so check the name before using it.
    if (const passwd* pw = getpwnam(name.c_str())) {
        user.name = pw->pw_name;
        user.uid = pw->pw_uid;
        user.gid = pw->pw_gid;
        user.home = pw->pw_dir;
    }
    return user;
}

std::vector<std::string> asUser(const User& user, const std::vector<std::string>& argv, const Env& env)
{
    // setpriv changes the ids first, then env -i drops the inherited environment. The caller's env
    // follows the defaults, so its PATH or LANG replaces the one set here.
    std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                                 "--init-groups", "env", "-i",
                                 "HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name,
                                 "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "TMPDIR=/tmp"};
    for (const auto& [name, value] : env)
        all.push_back(name + "=" + value);
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

Background::Background(const std::vector<std::string>& argv, const std::string& outputFile, const Env& env)
    : m_output(outputFile)
{
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // m_pid stays -1, so running() is false and wait() returns -1.
    if (out < 0)
        return;
    m_pid = spawn(argv, env, out);
    close(out);
}

Background::~Background()
{
    stop();
}

bool Background::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = decode(status);
        // Once reaped, the pid may be given to another process; forgetting it keeps stop() from
        // signalling a stranger.
        m_pid = -1;
        return false;
    }
    return done == 0;
}

int Background::wait(int timeoutMs)
{
    if (!waitFor("the background program's end", [this] { return !running(); }, timeoutMs))
        return -1;
    return m_status;
}

void Background::stop()
{
    if (!running())
        return;
    kill(-m_pid, SIGTERM);
    // -1 alone is ambiguous, but m_pid is still positive only while the program has not been
    // reaped, so SIGKILL is sent just in that case.
    if (wait(5000) == -1 && m_pid > 0) {
        kill(-m_pid, SIGKILL);
        wait(5000);
    }
}

std::string Background::output() const
{
    return readText(m_output);
}

std::string packageStatus()
{
    const Result r = run({"dpkg-query", "-W", "-f=${Status}", "com.kovrel.kovrel"});
    return r.status == 0 ? r.output : std::string();
}

std::vector<std::string> packageFiles()
{
    std::vector<std::string> files;
    const Result r = run({"dpkg-query", "-L", "com.kovrel.kovrel"});
    if (r.status != 0)
        return files;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // Standard error is mixed into the output, so only lines that are absolute paths count.
        if (!line.empty() && line[0] == '/')
            files.push_back(line);
    }
    return files;
}

Result dpkg(const std::vector<std::string>& args, const Env& env)
{
    std::vector<std::string> argv{"dpkg"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Installing may take longer than run()'s default of 120 seconds allows.
    return run(argv, env, 600);
}

bool RootCups::start(std::string* why)
{
    m_fixture = std::make_unique<kovrel_testing::CupsdFixture>();
    if (!m_fixture->start(why))
        return false;
    // The default scheduler of every client program, as on a machine where CUPS runs.
    std::error_code ec;
    std::filesystem::create_directories("/run/cups", ec);
    // symlink() fails on an existing name, so links from an earlier start() have to go first.
    unlink("/run/cups/cups.sock");
    // Where the path is a link, remove_all() removes the link itself and leaves the PPDs it points
    // to.
    std::filesystem::remove_all("/etc/cups/ppd", ec);
    if (symlink(m_fixture->socketPath().c_str(), "/run/cups/cups.sock") != 0 ||
        symlink((m_fixture->serverRoot() + "/ppd").c_str(), "/etc/cups/ppd") != 0) {
        *why = std::string("cannot link the scheduler's socket and PPD folder: ") + strerror(errno);
        return false;
    }
    return true;
}

void RootCups::stop()
{
    m_fixture.reset();
    unlink("/run/cups/cups.sock");
}

std::map<std::string, std::string> RootCups::queues()
{
    std::map<std::string, std::string> found;
    const Result r = run({"lpstat", "-v"});
    std::istringstream lines(r.output);
    // "device for NAME: URI"
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (line.rfind("device for ", 0) == 0 && colon != std::string::npos)
            found[line.substr(11, colon - 11)] = line.substr(colon + 2);
    }
    return found;
}

std::string RootCups::makeAndModel(const std::string& queue)
{
    const std::string ppd = readText("/etc/cups/ppd/" + queue + ".ppd");
    const size_t at = ppd.find("*NickName: \"");
    if (at == std::string::npos)
        return std::string();
    // 12 is the length of the searched text including its opening quote; the value runs to the
    // next quote.
    const size_t from = at + 12;
    return ppd.substr(from, ppd.find('"', from) - from);
}

Result RootCups::lp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"lp"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

}  // namespace package_test
