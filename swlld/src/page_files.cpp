// The driver's page files in its temporary folder.
#include "page_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// Names, creates and reopens page files. createPageFile tries the caller's name first and asks
// timeStampedFileName for another only when createNewFile reports through errno that the name is
// taken. Each returned FILE owns its descriptor, so fclose releases both.
constexpr int kNameAttempts = 20;

}  // namespace

std::string timeStampedFileName(const std::string& folder, const char* stem, int counter, const char* tail)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[4096];
    snprintf(name, sizeof name, "%s%s_%04d%02d%02d%02d%02d%02d%03d-%03d%s", folder.c_str(), stem,
             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             rand() % 999, counter, tail);
    return name;
}

FILE* createNewFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb+");
    if (f == nullptr) {
        // The name was made here: take it back.
        const int error = errno;
        ::close(fd);
        unlink(path.c_str());
        // close and unlink may change errno, and createPageFile reads it to choose between
        // retrying and giving up.
        errno = error;
    }
    return f;
}

FILE* createPageFile(std::string& name, const std::string& folder, const char* stem, int counter, const char* tail)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt > 0)
            name = timeStampedFileName(folder, stem, counter, tail);
        FILE* f = createNewFile(name);
        // Only a taken name is worth another try; a failure such as a missing folder would repeat,
        // so it ends the loop at once.
        if (f != nullptr || errno != EEXIST)
            return f;
    }
    return nullptr;
}

FILE* openNoFollow(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "rb");
    // Without a stream nothing else owns the descriptor, so it is closed here.
    if (f == nullptr)
        ::close(fd);
    return f;
}
