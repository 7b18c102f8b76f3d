// Mount namespace and tmpfs helpers of the scan job tests.
#include "TempSpace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace job_test {

namespace {

// Set only after both steps of enterMountNamespace() succeeded. Tmpfs refuses to mount while it is
// false, so no mount can land in the system's own namespace.
bool g_private = false;

}  // namespace

bool enterMountNamespace(std::string* why)
{
    // A second call succeeds without leaving the namespace that already holds the mounts.
    if (g_private)
        return true;
    if (unshare(CLONE_NEWNS) != 0) {
        *why = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        return false;
    }
    // A new namespace may still share mount events with the old one. Without this recursive
    // change, later mounts could appear outside the test program.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("making / private: ") + strerror(errno);
        return false;
    }
    g_private = true;
    return true;
}

bool inPrivateMountNamespace()
{
    return g_private;
}

Tmpfs::Tmpfs(unsigned long sizeKiB)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/scanjob-tmpfs-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        m_why = std::string("mkdtemp: ") + strerror(errno);
        return;
    }
    // Stored as soon as the folder exists, so the destructor removes it even when the mount fails.
    m_path = pattern;
    if (!g_private) {
        m_why = "no private mount namespace";
        return;
    }
    const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0700";
    if (mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_why = std::string("mount tmpfs: ") + strerror(errno);
        return;
    }
    m_mounted = true;
}

Tmpfs::~Tmpfs()
{
    // Detaching works even while files are still open. It has to come before rmdir, which fails on
    // a mount point.
    if (m_mounted)
        umount2(m_path.c_str(), MNT_DETACH);
    if (!m_path.empty())
        rmdir(m_path.c_str());
}

bool fillFileSystem(const std::string& file, long leaveBytes)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Large blocks first, then smaller ones, down to single bytes.
    static char block[1 << 20];
    std::memset(block, 'x', sizeof block);
    off_t size = 0;
    // When a large block no longer fits, the smaller sizes use up the remainder. Partial writes
    // count with the bytes they wrote.
    for (size_t length : {sizeof block, size_t(4096), size_t(1)}) {
        for (;;) {
            const ssize_t n = write(fd, block, length);
            if (n <= 0)
                break;
            size += n;
        }
    }
    // Asking to leave more than was written empties the file.
    const bool ok = leaveBytes <= 0 || ftruncate(fd, size > leaveBytes ? size - leaveBytes : 0) == 0;
    close(fd);
    return ok;
}

TmpDirOverride::TmpDirOverride(const std::string& dir)
{
    const char* old = getenv("TMPDIR");
    m_had = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (m_had)
        m_previous = old;
    setenv("TMPDIR", dir.c_str(), 1);
}

TmpDirOverride::~TmpDirOverride()
{
    if (m_had)
        setenv("TMPDIR", m_previous.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace job_test
