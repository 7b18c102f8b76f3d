// Code run as another user in a forked child.
#include "testing/OtherUser.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/Waits.h"

namespace kovrel_testing {

int runAsUser(uid_t uid, gid_t gid, const std::function<int()>& fn, int limitMs)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Groups go first, because a process that has given up root may no longer change them.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(255);
        // _exit keeps the child from running the parent's exit handlers. Exit code 255 is kept for
        // a failed switch, so a function returning 255 is reported as -1.
        _exit(fn() & 0xff);
    }
    int status = 0;
    pid_t r = 0;
    if (waitForState("the code run as another user to end", [&] {
            r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno != EINTR);
        }, limitMs, 5)) {
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
        return -1;
    }
    // Reaps the killed child, so no zombie stays behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace kovrel_testing
