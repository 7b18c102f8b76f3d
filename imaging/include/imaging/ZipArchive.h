// The zip writer of the package documents (OFD, XPS): one archive written entry by entry on minizip over zlib.
//
// Takes entry names (UTF-8; a name beyond ASCII is marked as UTF-8 with general purpose bit 11) and the files or
// memory blocks to store under them; gives minizip's status codes (0, ZIP_OK, when done). Every entry is deflated
// at zlib's default level without extra fields or comment, attributes 0, stamped with the local time at which it
// is opened. The central directory is written by close() (or the destructor): until then the file is no zip.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kovrel {
namespace imaging {

class ZipArchive {
public:
    // Where adding a file entry failed, in the order the steps are taken.
    enum class Step { OpenEntry, OpenSource, Write, Read, CloseEntry };
    // Told of each failed step as it happens (a step may be followed by another, the entry's closing).
    using StepFailed = std::function<void(Step)>;

    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Creates the archive at path (an existing file is replaced); an archive still open is closed first.
    bool create(const std::string& path);
    bool isOpen() const { return m_zip != nullptr; }

    // Copies the file at source into a new entry through buffer (size bytes, zero-filled before each read). A
    // name ending in "/" is a folder entry of length 0 that reads no file. The status of closing the entry
    // when that fails, else the first failure of the copy (ZIP_ERRNO for a source that cannot be opened or
    // read), else 0. When the entry cannot be opened: the status of closing it, or ZIP_INTERNALERROR.
    // A source of 4 GiB or more is written with zip64 fields.
    int addFile(const std::string& name, const std::string& source, char* buffer, std::size_t size,
                const StepFailed& failed = StepFailed());
    // Writes size bytes at data as a new entry: the status of opening the entry when that fails (nothing is
    // closed then), else the status of closing it when that fails, else that of the write.
    int addData(const std::string& name, const void* data, unsigned size, const StepFailed& failed = StepFailed());

    // Writes the central directory and closes the archive: its status (ZIP_PARAMERROR when none is open).
    int close();

private:
    int openEntry(const std::string& name, bool zip64);

    void* m_zip = nullptr;  // minizip's zipFile
};

}  // namespace imaging
}  // namespace kovrel
