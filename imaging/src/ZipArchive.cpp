// The zip writer of the package documents: entries with the common options on minizip over zlib.
#include "imaging/ZipArchive.h"

#include <minizip/zip.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kovrel {
namespace imaging {

namespace {

// Builds a zip archive through minizip, one entry at a time. After create, each add call opens an
// entry, writes its data and closes it before returning; close then writes the central directory,
// without which the archive cannot be read normally. All methods share m_zip, which is null while
// no archive is open. Failures are returned as minizip status codes, and the add calls also report
// the failing step to a callback.
constexpr uLong kUtf8NameFlag = 1u << 11;  // general purpose bit 11: the name is UTF-8

// The callback is optional; calling an empty std::function would throw.
void tell(const ZipArchive::StepFailed& failed, ZipArchive::Step step)
{
    if (failed)
        failed(step);
}

// Whether the file at path is 4 GiB or larger (its entry then needs zip64 fields).
bool large(const std::string& path)
{
    struct stat info {};
    // The limit is one byte below 4 GiB, because 0xFFFFFFFF in a 32-bit size field is itself the
    // zip64 marker. A file that stat cannot reach counts as small.
    return stat(path.c_str(), &info) == 0 && static_cast<unsigned long long>(info.st_size) >= 0xFFFFFFFFull;
}

}  // namespace

// The status is dropped here; call close directly to learn whether the archive was completed.
ZipArchive::~ZipArchive()
{
    close();
}

bool ZipArchive::create(const std::string& path)
{
    if (m_zip != nullptr)
        close();
    m_zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    return m_zip != nullptr;
}

int ZipArchive::close()
{
    if (m_zip == nullptr)
        return ZIP_PARAMERROR;
    const int status = zipClose(static_cast<zipFile>(m_zip), nullptr);
    // zipClose frees the handle even on failure, so it is cleared regardless and a second close
    // returns ZIP_PARAMERROR.
    m_zip = nullptr;
    return status;
}

// Opens an entry with the common options and the local time now as its stamp (the DOS date field left 0,
// so that minizip derives it from the parts).
int ZipArchive::openEntry(const std::string& name, bool zip64)
{
    if (m_zip == nullptr)
        return ZIP_PARAMERROR;
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    bool ascii = true;
    // One byte of 0x80 or above marks the whole name as UTF-8; plain ASCII names leave the flag
    // off.
    for (const char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Negative window bits give raw deflate without a zlib header, as zip requires. The zip64
    // choice is made now because the local header precedes the data.
    return zipOpenNewFileInZip4_64(static_cast<zipFile>(m_zip), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kUtf8NameFlag, zip64 ? 1 : 0);
}

// A name ending in '/' makes a folder entry, and source is then never opened. The caller supplies
// buffer as scratch space of size bytes.
int ZipArchive::addFile(const std::string& name, const std::string& source, char* buffer, std::size_t size,
                        const StepFailed& failed)
{
    const bool folder = !name.empty() && name.back() == '/';
    if (openEntry(name, !folder && large(source)) != ZIP_OK) {
        tell(failed, Step::OpenEntry);
        const int status = m_zip != nullptr ? zipCloseFileInZip(static_cast<zipFile>(m_zip)) : ZIP_PARAMERROR;
        // A successful close must not hide the failed open, so the result is never ZIP_OK here.
        return status != ZIP_OK ? status : ZIP_INTERNALERROR;
    }
    // A failure while copying makes the entry fail even though it is closed.
    int copyStatus = ZIP_OK;
    FILE* file = nullptr;
    if (!folder) {
        file = std::fopen(source.c_str(), "rbe");
        if (file == nullptr || buffer == nullptr || size == 0) {
            tell(failed, Step::OpenSource);
            copyStatus = ZIP_ERRNO;
        } else {
            for (;;) {
                std::memset(buffer, 0, size);
                const std::size_t got = std::fread(buffer, 1, size, file);
                if (got > 0) {
                    const int status = zipWriteInFileInZip(static_cast<zipFile>(m_zip), buffer,
                                                           static_cast<unsigned>(got));
                    if (status != ZIP_OK) {
                        tell(failed, Step::Write);
                        copyStatus = status;
                        break;
                    }
                }
                if (std::ferror(file) != 0) {
                    tell(failed, Step::Read);
                    copyStatus = ZIP_ERRNO;
                    break;
                }
                // A short read ends the file. A 200-byte file with a 100-byte buffer takes a
                // third, empty read, since end of file shows only when reading past it.
                if (got < size || std::feof(file) != 0)
                    break;
            }
        }
    }
    // The entry is closed even after a failed copy, so that the archive can take further entries.
    const int status = zipCloseFileInZip(static_cast<zipFile>(m_zip));
    if (status != ZIP_OK)
        tell(failed, Step::CloseEntry);
    if (file != nullptr)
        std::fclose(file);
    return status != ZIP_OK ? status : copyStatus;
}

int ZipArchive::addData(const std::string& name, const void* data, unsigned size, const StepFailed& failed)
{
    int status = openEntry(name, false);
    if (status != ZIP_OK) {
        tell(failed, Step::OpenEntry);
        return status;
    }
    int writeStatus = ZIP_OK;
    if (size > 0) {
        writeStatus = zipWriteInFileInZip(static_cast<zipFile>(m_zip), data, size);
        if (writeStatus != ZIP_OK)
            tell(failed, Step::Write);
    }
    status = zipCloseFileInZip(static_cast<zipFile>(m_zip));
    if (status != ZIP_OK)
        tell(failed, Step::CloseEntry);
    // A close error outranks a write error. With size 0 nothing is written and the entry stays
    // empty.
    return status != ZIP_OK ? status : writeStatus;
}

}  // namespace imaging
}  // namespace kovrel
