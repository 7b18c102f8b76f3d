// A private PID namespace for process tests: programs started in it see only each other through
// pgrep and ps, so that copies of the test suite running at the same time never meet.
#include "PidNamespace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace {

pid_t firstChild(pid_t pid)
{
    const std::string children =
        kovrel_testing::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return static_cast<pid_t>(std::atoi(children.c_str()));
}

bool runsSleep(pid_t pid)
{
    char target[256];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string exe(target, static_cast<std::size_t>(n));
    return exe.size() >= 6 && exe.compare(exe.size() - 6, 6, "/sleep") == 0;
}

}  // namespace

PidNamespace::PidNamespace()
{
    if (getuid() != 0 || !kovrel_testing::haveProgram("unshare") || !kovrel_testing::haveProgram("nsenter"))
        return;
    const kovrel_testing::ExecVectors exec(
        {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sleep", "3600"}, {{"PATH", "/usr/bin:/bin"}});
    m_unshare = fork();
    if (m_unshare == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        _exit(127);
    }
    // The holder is ready once it runs sleep: unshare's child mounts the namespace's own /proc
    // before it starts sleep, and a program entered earlier would see the machine's processes.
    if (m_unshare < 0)
        return;
    EXPECT_TRUE(kovrel_testing::waitForState("the PID namespace's first process to run sleep", [this] {
        const pid_t child = firstChild(m_unshare);
        if (child > 0 && runsSleep(child))
            m_holder = child;
        return m_holder > 0;
    }, 30 * 1000, 10));
}

PidNamespace::~PidNamespace()
{
    if (m_holder > 0)
        kill(m_holder, SIGKILL);
    if (m_unshare > 0) {
        kill(m_unshare, SIGKILL);
        waitpid(m_unshare, nullptr, 0);
    }
}

pid_t PidNamespace::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& outFile)
{
    if (!ok())
        return -1;
    std::vector<std::string> full{"nsenter", "--target", std::to_string(m_holder), "--pid", "--mount", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    const kovrel_testing::ExecVectors exec(full, env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        _exit(127);
    }
    return pid;
}

int PidNamespace::waitExit(pid_t starter, int timeoutMs)
{
    int status = 0;
    pid_t r = 0;
    kovrel_testing::waitForState("the program to end", [&] {
        r = waitpid(starter, &status, WNOHANG);
        return r != 0;
    }, timeoutMs, 10);
    if (r == starter)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return r < 0 ? -2 : -1;
}

bool PidNamespace::running(pid_t starter)
{
    return waitExit(starter, 0) == -1;
}
