// Private process, mount and network namespaces for tests that run whole programs.
#include "sandbox/Sandbox.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netns/NetNamespace.h"

namespace kovrel_testing {
namespace {

bool g_inSandbox = false;
std::string g_failure = "the sandbox was not asked for";

bool fail(std::string* why, const std::string& text)
{
    g_failure = text;
    if (why != nullptr)
        *why = g_failure;
    return false;
}

}  // namespace

bool enterSandbox(std::string* why)
{
    // What can fail is done before the fork, so that a failure leaves this process as it was
    // (the network and mount namespaces are private to it then, which harms nobody).
    std::string netWhy;
    if (!enterNewNetworkNamespace(&netWhy))
        return fail(why, netWhy);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(why, std::string("cannot make a mount namespace: ") + strerror(errno));
    if (unshare(CLONE_NEWPID) != 0)
        return fail(why, std::string("cannot make a PID namespace: ") + strerror(errno));
    const pid_t child = fork();
    if (child < 0)
        return fail(why, std::string("cannot fork: ") + strerror(errno));
    if (child > 0) {
        // The parent only waits and passes the child's end on.
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    // Process 1 of the new namespace: it dies with its parent, and all it started dies with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        fprintf(stderr, "sandbox: cannot mount /proc: %s\n", strerror(errno));
        _exit(2);
    }
    g_inSandbox = true;
    g_failure.clear();
    return true;
}

bool inSandbox()
{
    return g_inSandbox;
}

const std::string& sandboxFailure()
{
    return g_failure;
}

}  // namespace kovrel_testing
