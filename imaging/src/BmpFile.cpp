// The one reader of BMP files: headers, length, exact reads and stored rows placed where the caller wants them.
#include "imaging/BmpFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kovrel {
namespace bmp {
namespace {

// Rows a read call takes at most: two parts a row (the row, its padding) stay within IOV_MAX.
constexpr std::uint64_t kRowsPerRead = 512;

}  // namespace

FileReader::~FileReader()
{
    if (m_fd >= 0)
        close(m_fd);
}

FileReader::Opened FileReader::open(const std::string& path)
{
    if (m_fd >= 0)
        close(m_fd);
    m_header = Header();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return Opened::CannotOpen;
    struct stat st;
    if (fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode))
        return Opened::Folder;
    std::uint8_t raw[HeadersSize];
    if (!readAt(raw, sizeof raw, 0))
        return Opened::NoHeader;
    m_header = decode(raw);
    return Opened::Ok;
}

long long FileReader::size() const
{
    struct stat st;
    return m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

bool FileReader::readParts(iovec* parts, int count, std::uint64_t offset) const
{
    while (count > 0) {
        const ssize_t got = preadv(m_fd, parts, count, static_cast<off_t>(offset));
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
        offset += static_cast<std::uint64_t>(got);
        auto left = static_cast<std::size_t>(got);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool FileReader::readAt(void* out, std::size_t n, std::uint64_t offset) const
{
    iovec part{out, n};
    return readParts(&part, n > 0 ? 1 : 0, offset);
}

bool FileReader::readRows(std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::size_t keep,
                          const std::function<std::uint8_t*(std::uint64_t row)>& place, FailedRows* failed) const
{
    // Rows go straight to their places, hundreds to a read call (one call a row cost more than the
    // page's writing); the padding between two rows goes to a scratch buffer.
    std::vector<iovec> parts(2 * kRowsPerRead);
    std::vector<std::uint8_t> padding(stride > keep ? static_cast<std::size_t>(stride - keep) : 0);
    for (std::uint64_t k = 0; k < count; k += kRowsPerRead) {
        const std::uint64_t n = std::min(kRowsPerRead, count - k);
        int used = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
            parts[used++] = iovec{place(k + j), keep};
            if (!padding.empty() && j + 1 < n)
                parts[used++] = iovec{padding.data(), padding.size()};
        }
        if (!readParts(parts.data(), used, offset + k * stride)) {
            if (failed != nullptr)
                *failed = FailedRows{k, k + n - 1};
            return false;
        }
    }
    return true;
}

}  // namespace bmp
}  // namespace kovrel
