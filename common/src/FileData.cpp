// Moving a file's data from one open file into another, for copies the programs keep or put back.
#include "common/FileData.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

namespace kovrel {

namespace {

// The copy in pieces through this process, where the kernel cannot copy between the two files.
constexpr size_t kBufferBytes = 1 << 20;

bool copyThroughBuffer(int from, int to, std::uint64_t most)
{
    std::vector<char> buffer(kBufferBytes);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), most));
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
        most -= static_cast<std::uint64_t>(got);
    }
}

}  // namespace

bool copyFileData(int from, int to, std::uint64_t most)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::min<std::uint64_t>(most, 1 << 30), 0);
        if (n == 0)
            return true;
        if (n > 0)
            most -= static_cast<std::uint64_t>(n);
        if (n > 0 || errno == EINTR)
            continue;
        // Across file systems, or where either file system cannot: through a buffer, from where the kernel stopped.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        return copyThroughBuffer(from, to, most);
    }
}

}  // namespace kovrel
