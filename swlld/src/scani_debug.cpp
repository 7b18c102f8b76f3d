// The driver's debug log and portability functions.
#include "scani_debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "common/FixedPath.h"
#include "common/OwnFiles.h"
#include "lld_env.h"

namespace {

// Readable by all, writable by the user only, whatever the umask.
constexpr int kDebugLogMode = 0644;
std::atomic<UINT64> g_logLimit{kDebugLogDefaultLimit};
std::mutex g_rotateMutex;

// Moves a full log aside and opens a fresh one; returns the descriptor to use.
int rotateIfFull(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<UINT64>(st.st_size) < g_logLimit.load())
        return fd;
    std::lock_guard<std::mutex> lock(g_rotateMutex);
    struct stat named;
    // Another thread or process may have rotated already: only move the
    // file that is still under the log's name.
    if (stat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev) {
        std::string old = path + ".old";
        ::rename(path.c_str(), old.c_str());
    }
    ::close(fd);
    // The same name again: only as this user's own plain file.
    return kovrel::openOwnFile(path.c_str(), kDebugLogMode);
}

void writeMessage(const char* format, va_list args)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    char prefix[32];
    int prefixLen = snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d: ", local.tm_hour, local.tm_min,
                             local.tm_sec, static_cast<int>(tv.tv_usec / 1000));

    va_list copy;
    va_copy(copy, args);
    char small[1024];
    int bodyLen = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (bodyLen < 0)
        return;
    std::vector<char> text(static_cast<size_t>(prefixLen) + static_cast<size_t>(bodyLen) + 1);
    memcpy(text.data(), prefix, static_cast<size_t>(prefixLen));
    if (static_cast<size_t>(bodyLen) < sizeof small)
        memcpy(text.data() + prefixLen, small, static_cast<size_t>(bodyLen) + 1);
    else
        vsnprintf(text.data() + prefixLen, static_cast<size_t>(bodyLen) + 1, format, args);

    std::string path;
    int fd = lld_open_debug_log(lld_fixed_path(lld_paths::kDebugLog), &path);
    if (fd < 0)
        return;
    fd = rotateIfFull(fd, path);
    if (fd < 0)
        return;
    // One write per message with O_APPEND keeps messages of different
    // threads from mixing within a line.
    size_t total = static_cast<size_t>(prefixLen) + static_cast<size_t>(bodyLen);
    const char* p = text.data();
    while (total > 0) {
        ssize_t n = ::write(fd, p, total);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        p += n;
        total -= static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

std::string lld_fixed_path(const std::string& path)
{
    return fixedPath(path);
}

int lld_open_debug_log(const std::string& path, std::string* used)
{
    static std::mutex notedMutex;
    static std::set<std::string> noted;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    bool perUser = false;
    // Also an older log of this user that was open to all gets the log's mode.
    const int fd = kovrel::openOwnFileIn(folder, name, kDebugLogMode, used, &perUser);
    if (fd < 0)
        return -1;
    if (perUser) {
        std::lock_guard<std::mutex> lock(notedMutex);
        if (noted.insert(*used).second)
            kovrel::noteOwnFileFallback(path.c_str(), used->c_str());
    }
    return fd;
}

void lld_set_debug_log_limit(UINT64 bytes)
{
    g_logLimit.store(bytes);
}

void scani_debug_msg(const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    writeMessage(format, args);
    va_end(args);
}

void scani_debug_ndebug(const char* /*format*/, ...)
{
}

char* stristr(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    if (*pattern == '\0')
        return const_cast<char*>(text);
    for (const char* start = text; *start != '\0'; ++start) {
        const char* t = start;
        const char* p = pattern;
        while (*t != '\0' && *p != '\0' &&
               toupper(static_cast<unsigned char>(*t)) == toupper(static_cast<unsigned char>(*p))) {
            ++t;
            ++p;
        }
        if (*p == '\0')
            return const_cast<char*>(start);
    }
    return nullptr;
}

int getFreeMemory()
{
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        scani_debug_msg("%s: error=%d", __func__, errno);
        return 0;
    }
    unsigned long long bytes =
        (static_cast<unsigned long long>(info.freeram) + info.freeswap) * info.mem_unit;
    int mib = static_cast<int>(bytes / 1048576ull);
    scani_debug_msg("current memory left: %dM", mib);
    return mib;
}

void ErrorMsg(char* /*message*/)
{
}
