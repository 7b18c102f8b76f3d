// A process that holds a lock file as a running program does.
#include "testing/LockHolder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testing/Waits.h"

namespace kovrel_testing {
namespace {

constexpr int kStartWaitMs = 10000;

// The child's work: only calls that are safe after fork in a threaded process.
[[noreturn]] void holdLock(const char* path, uid_t uid, int report)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(1);
    // Without O_CREAT first: a sticky folder may refuse it on another user's file.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    const char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(report, &answer, 1) != 1 || answer != 'y')
        _exit(1);
    for (;;)
        pause();
}

}  // namespace

LockHolder::LockHolder(const std::string& path, uid_t uid)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(report[0]);
        holdLock(path.c_str(), uid, report[1]);
    }
    close(report[1]);
    pollfd ready = {report[0], POLLIN, 0};
    char answer = 'n';
    if (m_pid > 0 && waitForEvent("the lock holder's answer", &ready, 1, kStartWaitMs) &&
        read(report[0], &answer, 1) == 1)
        m_holding = answer == 'y';
    close(report[0]);
}

LockHolder::~LockHolder()
{
    release();
}

void LockHolder::release()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_holding = false;
}

}  // namespace kovrel_testing
