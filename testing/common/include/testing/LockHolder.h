// A process that holds a lock file as a running program does: an exclusive flock for as long as it lives.
#pragma once

#include <sys/types.h>

#include <string>

namespace kovrel_testing {

class LockHolder {
public:
    // Forks a child that, as the user `uid` when it is not 0, opens `path` (made with mode 0666 when
    // missing, no link followed) and holds an exclusive flock on it; waits until it does.
    explicit LockHolder(const std::string& path, uid_t uid = 0);
    // Ends the child, which releases the lock (the file stays, as after a killed program).
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the child took the lock.
    bool holding() const { return m_holding; }
    // Ends the child now.
    void release();

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

}  // namespace kovrel_testing
