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
#include "Util/Logger.h"

namespace {

// Opens the lock file for appending, creating it when missing, never through
// a symbolic link. An existing file is opened without O_CREAT so that a lock
// file made by another user in a sticky /tmp can still be shared.
int openLockFile(const char* path)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
        const int fd = openLockFile(m_path);
        if (fd < 0) {
            KLOG_INFO("fopen failed!!!");
            return -1;
        }
        // Readable and writable for every user, whatever the umask; set on the
        // descriptor, never through the path. Fails harmlessly on another user's file.
        fchmod(fd, 0666);

        int ret;
        do {
            ret = flock(fd, wait ? LOCK_EX : (LOCK_EX | LOCK_NB));
        } while (ret != 0 && errno == EINTR);
        if (ret != 0) {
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
