// Advisory lock files (flock) and the scan-running lock of the scanner application.
#include "Util/FileLocker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/FixedPath.h"
#include "common/OwnFiles.h"
#include "Util/Logger.h"

namespace {

// Rounds of a trylock that meets only shared holders: other programs that test the lock
// (lockFileHeld) hold it shared for a moment, which must not keep a scan from marking itself.
constexpr int kTryRounds = 1000;
constexpr useconds_t kTryPauseUs = 1000;

int flockRetrying(int fd, int operation)
{
    int ret;
    do {
        ret = flock(fd, operation);
    } while (ret != 0 && errno == EINTR);
    return ret;
}

// Takes the exclusive lock; without `wait` it gives up at once on an exclusive holder.
bool takeExclusive(int fd, bool wait)
{
    if (wait)
        return flockRetrying(fd, LOCK_EX) == 0;
    for (int round = 0; round < kTryRounds; ++round) {
        if (flockRetrying(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Shared holders only: a test of the lock, over in a moment.
        if (errno != EWOULDBLOCK || flockRetrying(fd, LOCK_SH | LOCK_NB) != 0)
            return false;
        flock(fd, LOCK_UN);
        usleep(kTryPauseUs);
    }
    return false;
}

// True when the open file is still the one the path names (not deleted or replaced meanwhile).
bool stillNamed(int fd, const char* path)
{
    struct stat open_st;
    struct stat path_st;
    if (fstat(fd, &open_st) != 0 || lstat(path, &path_st) != 0)
        return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace

FileLocker::FileLocker(const char* path)
{
    std::memset(m_path, 0, sizeof m_path);
    if (path != nullptr) {
        std::strncpy(m_path, path, sizeof m_path - 1);
        m_pathCut = std::strlen(path) >= sizeof m_path;
    }
}

FileLocker::~FileLocker()
{
    // The lock ends with the descriptor; the file itself stays for unlock() to remove.
    if (m_file != nullptr)
        fclose(m_file);
}

int FileLocker::acquire(bool wait)
{
    if (m_file != nullptr)
        return 0;  // already held by this object
    // A cut path names another file: locking (and later deleting) it would be wrong.
    if (m_pathCut || m_path[0] == '\0') {
        KLOG_INFO("lock file path refused (empty or longer than %d characters)", static_cast<int>(sizeof m_path - 1));
        return -1;
    }
    // A holder that unlocks deletes the file; a waiter that then gets the lock
    // on the deleted file tries again on the new one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Never through a link or a second name; open to every user, whatever the umask.
        const int fd = kovrel::openSharedLockFile(m_path);
        if (fd < 0) {
            KLOG_INFO("fopen failed!!!");
            return -1;
        }
        if (!takeExclusive(fd, wait)) {
            if (wait)
                KLOG_INFO("lock file %s failed!!!", m_path);
            else
                KLOG_INFO("try lock file %s failed!!!", m_path);
            close(fd);
            return -1;
        }
        if (!stillNamed(fd, m_path)) {
            close(fd);
            continue;
        }
        m_file = fdopen(fd, "a+");
        if (m_file == nullptr) {
            close(fd);
            KLOG_INFO("fopen failed!!!");
            return -1;
        }
        if (wait)
            KLOG_INFO("lock file %s succ!!!", m_path);
        else
            KLOG_INFO("try lock file %s succ!!!", m_path);
        return 0;
    }
    if (wait)
        KLOG_INFO("lock file %s failed!!!", m_path);
    else
        KLOG_INFO("try lock file %s failed!!!", m_path);
    return -1;
}

int FileLocker::lock()
{
    return acquire(true);
}

int FileLocker::trylock()
{
    return acquire(false);
}

int FileLocker::unlock()
{
    if (m_file == nullptr)
        return 0;  // another process's lock file is not ours to delete
    const int fd = fileno(m_file);
    // Remove the name while still holding the lock, so that no other process
    // can lock the old file after it is gone.
    if (stillNamed(fd, m_path))
        unlink(m_path);
    if (flock(fd, LOCK_UN) == 0)
        KLOG_INFO("unlock file %s succ!!!", m_path);
    else
        KLOG_INFO("unlock file %s failed!!!", m_path);
    fclose(m_file);
    m_file = nullptr;
    return 0;
}

FileLocker& RunningFileLocker::instance()
{
    static FileLocker locker(fixedPath(kScanRunningLockPath).c_str());
    return locker;
}
