// The real kovrel_scansvr started by a test: a private install root (KOVREL_ROOT), users, waiting for its end.
#include "ProcessSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "testing/Waits.h"

#include "Common/Globals.h"
#include "TestSupport.h"
#include "testing/TempDir.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"

using kovrel_testing::readFile;

namespace scansvr_test {

namespace {

// Runs programs as child processes of a test and follows them through files, pipes and exit
// statuses. Install lays out folders under a temporary root and forks the receiver there, and the
// pid it returns goes to waitForLog(), running() and waitExit(). These share one rule: the first
// waitpid() that sees the end collects the exit status, and later calls no longer find it.
// Background instead keeps two pipes to its program, gathers the output in one growing text, and
// ends it in finish().
const char* const kDataRoot = "/opt/apps/com.kovrel.kovrel/files/data";

}  // namespace

User userNamed(const char* name)
{
    User u;
    if (const passwd* pw = getpwnam(name)) {
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
        u.name = pw->pw_name;
        u.home = pw->pw_dir;
    }
    return u;
}

bool running(pid_t pid)
{
    // A child that has ended is collected here and its status dropped, so waitExit() can't report
    // it afterwards.
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

int waitExit(pid_t pid)
{
    int status = 0;
    // Exit status 3 gives 3 and an end by SIGTERM (15) gives -1015, which stays apart from the -1
    // of a timeout.
    if (kovrel_testing::waitForState("the end of process " + std::to_string(pid),
                                     [&] { return waitpid(pid, &status, WNOHANG) == pid; }, kProcessWaitMs, 10))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

Install::Install()
{
    chmod(root().c_str(), 0755);
    mkdirs(root() + kDataRoot, 0755);
    // Each user may make an entry here, but the sticky bit keeps other ordinary users from
    // removing it. It needs chmod because mkdir's mode is cut by the umask.
    chmod((root() + kDataRoot).c_str(), 01777);
    // The receiver starts its outside programs at their places under the root.
    kovrel_testing::StubPrograms::linkAllReal(root());
}

std::string Install::data(const User& user) const
{
    return root() + kDataRoot + "/" + user.name;
}

std::string Install::log(const User& user) const
{
    return readFile(data(user) + "/KovrelScanServerLog.txt");
}

pid_t Install::start(const User& user, const std::vector<std::string>& env, int descriptorLimit)
{
    mkdirs(home(user), 0700, user);
    const std::string run = root() + "/run-" + user.name;
    mkdirs(run, 0700, user);
    const std::string out = root() + "/out-" + std::to_string(m_starts++) + ".txt";
    std::vector<std::string> argv;
    // setpriv replaces itself with the receiver, so the forked pid stays the receiver's and
    // signals reach it.
    if (user.uid != 0)
        argv = {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
            "--clear-groups"};
    argv.push_back(kovrel_testing::programPath("kovrel_scansvr"));
    std::map<std::string, std::string> vars
        = {{"KOVREL_ROOT", root()}, {"HOME", home(user)}, {"XDG_RUNTIME_DIR", run},
            {"QT_QPA_PLATFORM", "offscreen"}, {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}};
    // Split at the first '=', so a value may contain more of them. A name already set is replaced:
    // QT_QPA_PLATFORM=xcb overrides offscreen.
    for (const std::string& e : env)
        vars[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    const kovrel_testing::ExecVectors vectors(argv, vars);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before setpriv changes the user, who could not create a file in the root folder
        // (0755).
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (descriptorLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        execvpe(vectors.argv()[0], vectors.argv(), vectors.envp());
        _exit(127);
    }
    return pid;
}

std::string Install::output(int start) const
{
    return readFile(root() + "/out-" + std::to_string(start) + ".txt");
}

bool Install::linkBuiltJpegTool() const
{
    const std::string tool = root() + KOVREL_SCANSVR_JPEG_TOOL;
    mkdirs(tool.substr(0, tool.rfind('/')), 0755);
    return symlink(kovrel_testing::programPath("kovrel_jpegtool").c_str(), tool.c_str()) == 0;
}

bool Install::waitForLog(const std::string& needle, pid_t pid, const User& user) const
{
    // A program that ended writes no more: the wait ends with it.
    kovrel_testing::waitForState("\"" + needle + "\" in the log", [&] {
        // The default pid of -1 skips the check for an ended program. When the program has ended,
        // the log isn't searched here, so the result comes from the fresh read below.
        return (pid > 0 && !running(pid)) || log(user).find(needle) != std::string::npos;
    }, kProcessWaitMs, 20);
    return log(user).find(needle) != std::string::npos;
}

void Install::mkdirs(const std::string& path, mode_t mode, const User& owner)
{
    // For "/a/b" this tries "/a", then "/a/b". Only a last folder that is newly made gets the
    // exact mode and the owner; existing folders stay as they are.
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        const std::string partial = path.substr(0, at);
        if (mkdir(partial.c_str(), mode) == 0 && at == std::string::npos) {
            chmod(partial.c_str(), mode);
            if (chown(partial.c_str(), owner.uid, owner.gid) != 0) { }
        }
    }
}

Background::Background(const std::vector<std::string>& argv)
{
    const kovrel_testing::ExecVectors vectors(argv);
    int in[2];
    int out[2];
    // Without O_CLOEXEC the program would inherit the write end of its own input and never see
    // that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(vectors.argv()[0], vectors.argv());
        _exit(127);
    }
    close(in[0]);
    // While the test held this write end, reading would never reach the output's end.
    close(out[1]);
    m_input = in[1];
    m_output = out[0];
}

::testing::AssertionResult Background::waitForOutput(const std::string& text, long limitMs)
{
    // A program whose output has ended prints no more: the wait ends with it.
    bool open = true;
    const ::testing::AssertionResult waited = kovrel_testing::waitForStateWith(
        "\"" + text + "\" printed", [&] { return !open || m_text.find(text) != std::string::npos; },
        static_cast<int>(limitMs), [&] { open = readSome(); });
    if (m_text.find(text) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (open ? waited.message() : "its output ended") << "; it printed: "
                                         << m_text;
}

const std::string& Background::finish()
{
    if (m_pid <= 0)
        return m_text;
    // Comes before the reading, since a program that reads its input to the end may not finish
    // until then.
    close(m_input);
    bool open = true;
    kovrel_testing::waitForStateWith("the program's output ended", [&] { return !open; }, 60000,
                                     [&] { open = readSome(); });
    if (waitpid(m_pid, nullptr, WNOHANG) == 0)
        kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    close(m_output);
    // Makes a repeated finish(), such as the destructor's, return at once.
    m_pid = -1;
    return m_text;
}

void Background::killNow()
{
    if (m_pid > 0)
        kill(m_pid, SIGKILL);
    finish();
}

bool Background::readSome()
{
    // False at the output's end.
    pollfd p{m_output, POLLIN, 0};
    // A timeout or an interrupted poll counts as still open.
    if (poll(&p, 1, kovrel_testing::kBlockingStepMs) != 1)
        return true;
    char buffer[4096];
    const ssize_t n = read(m_output, buffer, sizeof(buffer));
    if (n <= 0)
        return false;
    m_text.append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace scansvr_test
