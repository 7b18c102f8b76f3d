// The JPEG tool's conversions: one function per mode, pages read and written one at a time.
#include "Convert.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/FolderRoom.h"
#include "imaging/PageBounds.h"

namespace {

constexpr int kJpegQuality = 90;
constexpr int kBlackWhiteThreshold = 128;

std::string withPageNumber(const std::string& path, int page)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const std::string number = "_" + std::to_string(page);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2))
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

// A unique temporary file beside target; empty when none can be made.
std::string temporaryBeside(const std::string& target)
{
    std::string pattern = target + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return std::string();
    close(fd);
    return name.data();
}

// Writes through a temporary file that replaces target only when complete.
template <typename Writer>
bool writeInPlace(const std::string& target, Writer write, Failure* error)
{
    const std::string part = temporaryBeside(target);
    if (part.empty())
        return error->fail("cannot create a file beside " + target);
    if (!write(part) || std::rename(part.c_str(), target.c_str()) != 0) {
        error->fail("cannot write " + target);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// The folder a path lies in.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The free bytes a refusal for room names: in the receiver's runs those above the uploads' reserve
// (common/FolderRoom.h), for the tool's other callers all of them, as before.
std::string freeText(int64_t free, kovrel::Room room, const std::string& output)
{
    return std::to_string(free) + " bytes free" +
           (room == kovrel::Room::AboveUploadReserve ? " above the uploads' reserve" : "") + " beside " + output;
}

// The room of a conversion's page images in the output's folder: held for all of them when they fit the room it
// leaves (its free space less what conversions running into it at the same time hold), so that a conversion is
// refused before it writes anything rather than filling the disk; each page's bytes are let go as it is written,
// being in the free space from then on. A folder whose free space cannot be read is left to the writing, which
// fails there.
class PagesRoom {
public:
    bool hold(const std::vector<PlannedPage>& pages, const std::string& output, Failure* error)
    {
        uint64_t needed = 0;
        for (const PlannedPage& page : pages) {
            m_pageBytes.push_back(bmpFileBytes(page));
            needed += m_pageBytes.back();
        }
        int64_t free = -1;
        const kovrel::Room room = kovrel::roomOfEnvironment();
        if (!m_room.reserve(folderOf(output), needed, &free, room)) {
            // The receiver learns what its page images need, to tell a want of room now from one it never meets.
            error->neededBytes = needed;
            return error->lack(std::to_string(pages.size()) + " page images of " + std::to_string(needed) +
                               " bytes do not fit the " + freeText(free, room, output));
        }
        return true;
    }
    void written(int index)
    {
        if (const uint64_t bytes = pageBytes(index))
            m_room.written(bytes);
    }
    // The bytes of page index's image (0 for a page not planned).
    uint64_t pageBytes(int index) const
    {
        return index >= 0 && static_cast<size_t>(index) < m_pageBytes.size() ? m_pageBytes[static_cast<size_t>(index)]
                                                                              : 0;
    }

private:
    kovrel::RoomReservation m_room;
    std::vector<uint64_t> m_pageBytes;
};

// Holds the most bytes an output of the JPEG or TIFF modes may take while it is written, when the receiver runs
// the tool; for the tool's other callers the writing alone finds out, as before.
bool holdOutput(kovrel::RoomReservation* room, uint64_t bound, const std::string& output, Failure* error)
{
    const kovrel::Room kept = kovrel::roomOfEnvironment();
    if (kept == kovrel::Room::All)
        return true;
    int64_t free = -1;
    if (room->reserve(folderOf(output), bound, &free, kept))
        return true;
    return error->lack("an output of up to " + std::to_string(bound) + " bytes does not fit the " +
                       freeText(free, kept, output));
}

// Writes a page that has been read, of up to bound bytes: a failure is the output's, for want of room or of its
// folder, not the input's. One that found its file system without room for the page (another writer took what was
// held) says what it needed, as a refusal for room does.
template <typename Writer>
bool writePage(const std::string& target, std::uint64_t bound, Writer write, Failure* error)
{
    if (writeInPlace(target, write, error))
        return true;
    if (kovrel::failedForRoom(folderOf(target), bound))
        error->neededBytes = bound;
    return error->lack("cannot write " + target);
}

// Pages of a multi-page input are written as they are read, one at a time, once the room for all of them is held
// (what is not written yet, until the conversion ends); when a later page fails, the pages written before it are
// removed again.
bool toBmp(const std::string& input, const std::string& output, Failure* error)
{
    PagesRoom room;
    std::vector<std::string> written;
    const bool ok = readPages(
        input,
        [&](Raster& page, int index, int count) {
            const std::string target = count == 1 ? output : withPageNumber(output, index + 1);
            if (!writePage(target, room.pageBytes(index),
                           [&](const std::string& part) { return writeBmpRaster(part, page, error); }, error))
                return false;
            written.push_back(target);
            room.written(index);
            return true;
        },
        error, [&](const std::vector<PlannedPage>& pages) { return room.hold(pages, output, error); });
    if (!ok) {
        for (const std::string& file : written)
            std::remove(file.c_str());
    }
    return ok;
}

// The first page of the input: the others are not read, nor checked.
bool toJpeg(const std::string& input, const std::string& output, Failure* error)
{
    Raster first;
    kovrel::RoomReservation room;
    return readFirstPage(input, first, error) && holdOutput(&room, jpegFileBound(first), output, error) &&
           writePage(
               output, jpegFileBound(first),
               [&](const std::string& part) { return writeJpeg(part, first, kJpegQuality, error); }, error);
}

// A TIFF of every page of the input, or of every image a list file names.
bool toTiff(const std::string& input, const std::string& output, Failure* error)
{
    std::vector<std::string> sources;
    if (isListFile(input)) {
        if (!readListFile(input, sources, error))
            return false;
    } else {
        sources.push_back(input);
    }
    int total = 0;
    for (const std::string& source : sources) {
        int pages = 0;
        if (!countPages(source, &pages, error))
            return false;
        total += pages;
        if (total > kovrel::imaging::kMaxPagesPerFile)
            return error->refuse("more than " + std::to_string(kovrel::imaging::kMaxPagesPerFile) + " pages: " + input);
    }
    return writeInPlace(
        output,
        [&](const std::string& part) {
            TiffWriter writer;
            if (!writer.open(part, error))
                return false;
            int index = 0;
            for (const std::string& source : sources) {
                const bool ok = readPages(
                    source,
                    [&](Raster& page, int, int) {
                        // A file that changed since it was counted does not get beyond the count.
                        if (index >= total)
                            return error->fail("more pages than counted: " + source);
                        // Written when done: the next page holds its own room.
                        kovrel::RoomReservation room;
                        return holdOutput(&room, TiffWriter::pageBound(page), output, error) &&
                               writer.add(page, index++, total, error);
                    },
                    error);
                if (!ok)
                    return false;
            }
            return writer.close(error);
        },
        error);
}

bool toBlackAndWhite(const std::string& input, const std::string& output, Failure* error)
{
    Raster page;
    if (imageKind(input) != ImageKind::Jpeg || !readJpeg(input, page, error))
        return error->fail("not a JPEG file: " + input);
    Raster bw;
    bw.allocate(page.width, page.height, 1);
    bw.bilevel = true;
    bw.dpiX = page.dpiX;
    bw.dpiY = page.dpiY;
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* from = page.row(y);
        uint8_t* to = bw.row(y);
        for (int x = 0; x < page.width; ++x) {
            const int level = page.channels == 1
                ? from[x]
                : (11 * from[3 * x] + 16 * from[3 * x + 1] + 5 * from[3 * x + 2]) >> 5;
            to[x] = level < kBlackWhiteThreshold ? 0 : 255;
        }
    }
    page.data.clear();
    kovrel::RoomReservation room;
    return holdOutput(&room, jpegFileBound(bw), output, error) &&
           writePage(output, jpegFileBound(bw),
                     [&](const std::string& part) { return writeJpeg(part, bw, kJpegQuality, error); }, error);
}

}  // namespace

int convert(const std::string& mode, const std::string& input, const std::string& output, Failure* error)
{
    bool ok = false;
    if (mode == "BMP")
        ok = toBmp(input, output, error);
    else if (mode == "JPEG" || mode == "JPG")
        ok = toJpeg(input, output, error);
    else if (mode == "TIFF" || mode == "TIF")
        ok = toTiff(input, output, error);
    else if (mode == "JPEG_BW")
        ok = toBlackAndWhite(input, output, error);
    else
        error->fail("unknown mode " + mode);
    if (ok)
        return kSuccess;
    if (error->lacking)
        return kLacking;
    return error->refused ? kRefused : kFailure;
}
