// One user's files in folders that every local user shares: made, opened and checked safely.
#include "common/OwnFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovrel {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Sticky and writable by all, as /tmp is.
constexpr mode_t kSharedMode = 01777;
// A lock file every user opens to take or test the lock.
constexpr mode_t kLockMode = 0666;
// Tries at opening a lock file whose name changes hands meanwhile (made, removed by its holder).
constexpr int kLockOpenTries = 8;

// Copies `path` without its trailing "/" into out (a lone "/" stays); false when it does not fit.
bool withoutTrailingSlash(const char* path, char* out, std::size_t size)
{
    std::size_t len = std::strlen(path);
    while (len > 1 && path[len - 1] == '/')
        --len;
    if (len + 1 > size)
        return false;
    std::memcpy(out, path, len);
    out[len] = '\0';
    return true;
}

// Appends text to out (of size bytes) at *len; false when it does not fit.
bool append(char* out, std::size_t size, std::size_t* len, const char* text)
{
    const std::size_t n = std::strlen(text);
    if (*len + n + 1 > size)
        return false;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = '\0';
    return true;
}

// folder + "/" + name into out.
bool joinPath(const char* folder, const char* name, char* out, std::size_t size)
{
    std::size_t len = 0;
    if (size == 0)
        return false;
    out[0] = '\0';
    const std::size_t folderLen = std::strlen(folder);
    const bool slash = folderLen > 0 && folder[folderLen - 1] == '/';
    return append(out, size, &len, folder) && (slash || append(out, size, &len, "/")) &&
           append(out, size, &len, name);
}

// Opens a folder without following a link in its last place.
int openFolder(const char* folder)
{
    char path[PATH_MAX];
    if (!withoutTrailingSlash(folder, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(path, kFolderFlags);
}

// A regular file of the user with no other name: another user's hard link to one of the user's
// files (the user's own file under a second name) is not this file to write, empty or chmod.
bool ownSingleFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_nlink == 1;
}

// A folder of the user that no other user may enter.
bool privateFolder(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The user's own per-user folder beside `folder` (perUserName, made with mode 0700) into used, when
// `needPrivate` only one that no other user may enter; false when none.
bool perUserFolder(const char* folder, bool needPrivate, char* used, std::size_t usedSize, bool* perUser)
{
    char own[PATH_MAX];
    if (!perUserName(folder, getuid(), own, sizeof own))
        return false;
    const int fd = openPrivateFolder(own);
    if (fd < 0)
        return false;
    const bool usable = !needPrivate || privateFolder(fd);
    close(fd);
    std::size_t len = 0;
    if (!usable || !append(used, usedSize, &len, own))
        return false;
    if (perUser != nullptr)
        *perUser = true;
    return true;
}

// `folder` itself made shared (openSharedFolder) or, when not `shared`, as the user's private
// folder; else the user's own per-user folder beside it. Its path into used; false when none.
bool folderOrPerUser(const char* folder, bool shared, char* used, std::size_t usedSize, bool* perUser)
{
    if (perUser != nullptr)
        *perUser = false;
    std::size_t len = 0;
    if (usedSize == 0)
        return false;
    used[0] = '\0';
    const int fd = shared ? openSharedFolder(folder) : openPrivateFolder(folder);
    const bool usable = fd >= 0 && (shared || privateFolder(fd));
    if (fd >= 0)
        close(fd);
    if (usable)
        return append(used, usedSize, &len, folder);
    return perUserFolder(folder, !shared, used, usedSize, perUser);
}

void writeText(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int openOwnFolder(const char* folder)
{
    const int fd = openFolder(folder);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int openSharedFolder(const char* folder)
{
    char path[PATH_MAX];
    if (!withoutTrailingSlash(folder, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (mkdir(path, kSharedMode) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(path, kFolderFlags);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        close(fd);
        errno = ENOTDIR;
        return -1;
    }
    if (st.st_uid == getuid()) {
        // The umask took bits from mkdir's mode; an older folder of ours may lack them too.
        if ((st.st_mode & 07777) != kSharedMode)
            fchmod(fd, kSharedMode);
        return fd;
    }
    if ((st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH))
        return fd;
    close(fd);
    errno = EACCES;
    return -1;
}

int openPrivateFolder(const char* folder)
{
    char path[PATH_MAX];
    if (!withoutTrailingSlash(folder, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return -1;
    return openOwnFolder(path);
}

int openOwnFileAt(int folder, const char* name, int mode, bool truncate)
{
    struct stat st;
    // Another user's file, a link, a second name of a file or a special file is not even opened.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !ownSingleFile(st)) {
        errno = EEXIST;
        return -1;
    }
    const int fd = openat(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        return -1;
    // The name may have changed hands between the look and the open.
    if (fstat(fd, &st) != 0 || !ownSingleFile(st)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    // The mode asked for, whatever the umask took from it or an older file had.
    if ((st.st_mode & 07777) != (static_cast<mode_t>(mode) & 07777))
        fchmod(fd, static_cast<mode_t>(mode) & 07777);
    if (truncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int openOwnFile(const char* path, int mode, bool truncate)
{
    char folder[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    const char* name = slash == nullptr ? path : slash + 1;
    const std::size_t folderLen = slash == nullptr ? 1 : static_cast<std::size_t>(slash - path) + 1;
    if (folderLen + 1 > sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(folder, slash == nullptr ? "." : path, folderLen);
    folder[folderLen] = '\0';
    const int dir = openFolder(folder);
    if (dir < 0)
        return -1;
    const int fd = openOwnFileAt(dir, name, mode, truncate);
    const int error = errno;
    close(dir);
    errno = error;
    return fd;
}

int openSharedLockFile(const char* path)
{
    for (int attempt = 0; attempt < kLockOpenTries; ++attempt) {
        // An existing file is opened without O_CREAT: in a sticky folder that protects its files,
        // O_CREAT on another user's file is refused even though the file is open to all.
        int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockMode);
            if (fd < 0 && errno == EEXIST)
                continue;  // made by another program meanwhile
        }
        if (fd < 0)
            return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
            close(fd);
            errno = EEXIST;
            return -1;
        }
        if (st.st_nlink == 0) {  // removed by its holder meanwhile: the name's next file
            close(fd);
            continue;
        }
        // Open to every user whatever the umask; only a file of the user's own is changed.
        if (st.st_uid == getuid() && (st.st_mode & 07777) != kLockMode)
            fchmod(fd, kLockMode);
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

bool lockFileHeld(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool held = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A shared lock for a moment: refused only while someone holds the file exclusively.
        int rc;
        do {
            rc = flock(fd, LOCK_SH | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        held = rc != 0 && errno == EWOULDBLOCK;
    }
    close(fd);
    return held;
}

bool perUserName(const char* name, unsigned uid, char* out, std::size_t size)
{
    std::size_t len = std::strlen(name);
    std::size_t end = len;
    while (end > 1 && name[end - 1] == '/')
        --end;
    std::size_t at = end;
    if (end >= 4 && std::memcmp(name + end - 4, ".log", 4) == 0)
        at = end - 4;

    char digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + uid % 10);
        uid /= 10;
    } while (uid != 0);
    const std::size_t total = len + 1 + n;
    if (total + 1 > size)
        return false;
    std::memcpy(out, name, at);
    std::size_t pos = at;
    out[pos++] = '_';
    while (n > 0)
        out[pos++] = digits[--n];
    std::memcpy(out + pos, name + at, len - at);
    out[total] = '\0';
    return true;
}

void noteOwnFileFallback(const char* wanted, const char* used)
{
    writeText(wanted);
    writeText(" cannot be used safely by this user; using ");
    writeText(used);
    writeText(" instead\n");
}

int openOwnFileIn(const char* folder, const char* name, int mode, bool truncate, char* used, std::size_t usedSize,
                  bool* perUser)
{
    if (perUser != nullptr)
        *perUser = false;
    if (usedSize > 0)
        used[0] = '\0';
    const int dir = openFolder(folder);
    if (dir < 0)
        return -1;
    int fd = openOwnFileAt(dir, name, mode, truncate);
    const char* chosen = name;
    char own[NAME_MAX + 1];
    if (fd < 0 && perUserName(name, getuid(), own, sizeof own)) {
        fd = openOwnFileAt(dir, own, mode, truncate);
        chosen = own;
        if (perUser != nullptr)
            *perUser = fd >= 0;
    }
    const int error = errno;
    close(dir);
    if (fd >= 0 && !joinPath(folder, chosen, used, usedSize) && usedSize > 0)
        used[0] = '\0';
    errno = error;
    return fd;
}

bool sharedOrOwnFolder(const char* folder, char* used, std::size_t usedSize, bool* perUser)
{
    return folderOrPerUser(folder, true, used, usedSize, perUser);
}

bool privateOrOwnFolder(const char* folder, char* used, std::size_t usedSize, bool* perUser)
{
    return folderOrPerUser(folder, false, used, usedSize, perUser);
}

int openOwnFolder(const std::string& folder)
{
    return openOwnFolder(folder.c_str());
}

int openOwnLogFile(const std::string& folder, const char* name, int mode)
{
    const int dir = openOwnFolder(folder);
    if (dir < 0)
        return -1;
    const int fd = openOwnFileAt(dir, name, mode);
    const int error = errno;
    close(dir);
    errno = error;
    return fd;
}

int openOwnFileIn(const std::string& folder, const std::string& name, int mode, std::string* used, bool* perUser)
{
    char path[PATH_MAX];
    const int fd = openOwnFileIn(folder.c_str(), name.c_str(), mode, false, path, sizeof path, perUser);
    if (used != nullptr)
        *used = fd >= 0 ? path : "";
    return fd;
}

std::string sharedOrOwnFolder(const std::string& folder, bool* perUser)
{
    char path[PATH_MAX];
    return sharedOrOwnFolder(folder.c_str(), path, sizeof path, perUser) ? std::string(path) : std::string();
}

std::string privateOrOwnFolder(const std::string& folder, bool* perUser)
{
    char path[PATH_MAX];
    return privateOrOwnFolder(folder.c_str(), path, sizeof path, perUser) ? std::string(path) : std::string();
}

}  // namespace kovrel
