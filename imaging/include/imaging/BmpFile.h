// The one reader of BMP files: the application's page files, the receiver's pages and the JPEG tool's
// inputs are read through it; each program keeps its own rules of what it takes and its own messages.
//
// Takes a file path (its bytes as the file system names them). Gives the two headers as stored (decoded
// by Bmp.h), the file's length, exact reads at an offset, and stored rows placed where the caller wants
// them, hundreds of rows to a read call. Checks nothing of the headers itself: the caller checks the
// offsets and sizes it reads against size() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/Bmp.h"

struct iovec;

namespace kovrel {
namespace bmp {

class FileReader {
public:
    enum class Opened {
        Ok,
        CannotOpen,  // no such file, or no right to read it
        Folder,      // a folder of that name
        NoHeader,    // the file ends (or cannot be read) before HeadersSize bytes
    };

    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file and decodes its first HeadersSize bytes.
    Opened open(const std::string& path);
    // The headers as stored; only meaningful after open gave Ok.
    const Header& header() const { return m_header; }
    // The file's length in bytes; -1 when it is not a regular file.
    long long size() const;

    // Reads exactly n bytes at offset; false when the file ends first or a read fails.
    bool readAt(void* out, std::size_t n, std::uint64_t offset) const;

    // Where a read of rows failed: the stored rows of that read call.
    struct FailedRows {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    // Reads `count` stored rows of `stride` bytes, the first at `offset`: the first `keep` bytes of
    // stored row i go to place(i), the rest of the row (its padding) is passed over, and the last
    // row's padding is not read. False when the file ends first or a read fails (*failed, when given,
    // names the rows of that read).
    bool readRows(std::uint64_t offset, std::uint64_t stride, std::uint64_t count, std::size_t keep,
                  const std::function<std::uint8_t*(std::uint64_t row)>& place, FailedRows* failed = nullptr) const;

private:
    bool readParts(iovec* parts, int count, std::uint64_t offset) const;

    int m_fd = -1;
    Header m_header;
};

}  // namespace bmp
}  // namespace kovrel
