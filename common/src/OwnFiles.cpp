// One user's files in folders that every local user shares: made, opened and checked safely.
#include "common/OwnFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovrel {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Sticky and writable by all, as /tmp is.
constexpr mode_t kSharedMode = 01777;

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
    // Another user's file, a link or a special file is not even opened.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != getuid())) {
        errno = EEXIST;
        return -1;
    }
    const int fd = openat(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          static_cast<mode_t>(mode));
    if (fd < 0)
        return -1;
    // The name may have changed hands between the look and the open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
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
    if (perUser != nullptr)
        *perUser = false;
    std::size_t len = 0;
    if (usedSize == 0)
        return false;
    used[0] = '\0';
    int fd = openSharedFolder(folder);
    if (fd >= 0) {
        close(fd);
        return append(used, usedSize, &len, folder);
    }
    char own[PATH_MAX];
    if (!perUserName(folder, getuid(), own, sizeof own))
        return false;
    fd = openPrivateFolder(own);
    if (fd < 0)
        return false;
    close(fd);
    if (perUser != nullptr)
        *perUser = true;
    return append(used, usedSize, &len, own);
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

}  // namespace kovrel
