// The fuzz input as a file that the JPEG tool's readers open by path: a memory file seen as /proc/self/fd/N.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class FuzzFile {
public:
    FuzzFile(const uint8_t* data, size_t size)
        : m_fd(memfd_create("fuzz-input", 0))
    {
        if (m_fd < 0)
            return;
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(m_fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~FuzzFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    // Empty when no memory file could be made.
    const std::string& path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

// Runs read(path) on the fuzz input as a file; always 0, as a fuzz target returns.
template <typename Read>
int readFuzzInput(const uint8_t* data, size_t size, Read read)
{
    FuzzFile file(data, size);
    if (!file.path().empty())
        read(file.path());
    return 0;
}
