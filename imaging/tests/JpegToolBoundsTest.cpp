// The JPEG tool's bounds on the pages of one TIFF file together, run as the receiver runs it: the page images
// counted as their BMP files are written, and the tables of strips and tiles that pages share read once.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "testing/HeaderTiff.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

using kovrel_testing::HeaderPage;

// A page of one sample whose directory claims width x height over `bytes` bytes of data (never decoded here).
HeaderPage page(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t compression,
                std::size_t bytes)
{
    HeaderPage p;
    p.width = width;
    p.height = height;
    p.samples = 1;
    p.bits = bits;
    p.compression = compression;
    // Group 4 of white rows (8 a byte), or deflate whose bytes are never decoded.
    p.data.assign(bytes, compression == COMPRESSION_CCITTFAX4 ? 0xFF : 0);
    return p;
}

// Writes the file with holes where it holds blocks of zeros (data never decoded, the unused entries of large
// tables), so that it takes little room on disk.
bool writeSparse(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    constexpr std::size_t kBlock = 65536;
    bool ok = fd >= 0;
    for (std::size_t at = 0; ok && at < bytes.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, bytes.size() - at);
        const auto block = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::all_of(block, block + static_cast<std::ptrdiff_t>(n), [](std::uint8_t b) { return b == 0; }))
            continue;
        ok = pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    ok = ok && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    return (fd < 0 || close(fd) == 0) && ok;
}

// A small black-and-white page (64 x 32, a BMP of 318 bytes) followed by `count` copies of p.
std::vector<HeaderPage> afterASmallPage(const HeaderPage& p, int count)
{
    std::vector<HeaderPage> pages(static_cast<std::size_t>(count) + 1, p);
    pages.front() = page(64, 32, 1, COMPRESSION_CCITTFAX4, 4);
    return pages;
}

// The tool converting the file to BMP pages in a folder that does not exist: a file the checks admit fails (4, the
// output's failure) at its first page's bitmap, having decoded that page alone; a file they refuse ends with 3 before any page is
// decoded.
kovrel_testing::RunResult toBmpNowhere(const kovrel_testing::TempDir& dir, const std::vector<HeaderPage>& pages)
{
    EXPECT_TRUE(writeSparse(dir.file("pages.tif"), kovrel_testing::headerTiff(pages)));
    kovrel_testing::RunSpec spec;
    spec.argv = {kovrel_testing::programPath("kovrel_jpegtool"), dir.path(), "BMP", dir.file("pages.tif"),
                 dir.file("missing/out.bmp")};
    return kovrel_testing::run(spec);
}

// 8 GiB of page images together, counted as the BMP files are written: headers, palette, rows padded to whole
// words. A grey page a pixel wide of the largest page's pixels (336898725 rows, Deflate at its bound of 1032 bytes
// a byte) takes 1.35 GB as a BMP, 4 bytes a row: 25 such pages (8.4 GB in bytes) are refused with the bytes they
// would write, 6 are not. 512 blank pages of 8192 x 16384, whose rows need no padding, make exactly 8 GiB of rows:
// their headers and palettes take them beyond.
TEST(JpegToolBounds, PageImagesAreCountedAsTheirBitmapsAreWritten)
{
    kovrel_testing::TempDir dir;
    const HeaderPage aPixelWide = page(1, 336898725, 8, COMPRESSION_ADOBE_DEFLATE, 336898725 / 1032 + 1);
    const HeaderPage blank = page(8192, 16384, 1, COMPRESSION_CCITTFAX4, 16384 / 8);
    const struct {
        const char* name;
        std::vector<HeaderPage> pages;
        int status;
        std::uint64_t planned;  // the bytes the refusal names
    } cases[] = {
        {"25 grey pages a pixel wide", afterASmallPage(aPixelWide, 25), 3, 318 + 25 * (1078 + 4 * 336898725ull)},
        {"6 of them", afterASmallPage(aPixelWide, 6), 4, 0},
        {"512 blank pages of 8192 x 16384", std::vector<HeaderPage>(512, blank), 3, 512 * (62 + 1024 * 16384ull)},
        {"511 of them", std::vector<HeaderPage>(511, blank), 4, 0},
    };
    for (const auto& c : cases) {
        const kovrel_testing::RunResult r = toBmpNowhere(dir, c.pages);
        EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        const std::string says = c.status == 3
            ? std::to_string(c.pages.size()) + " pages making " + std::to_string(c.planned) + " bytes of page images"
            : "cannot create";
        EXPECT_NE(r.err.find(says), std::string::npos) << c.name << ": " << r.err;
    }
}

// The strips and tiles of a file's pages: 8388608 at most together, each table counted once however many pages
// point at it. Grey pages a pixel wide of 4194303 rows in strips of a row, whose first strip holds all the data the
// page needs (Deflate at its bound) and the others none: two pages with tables of their own fit, three are refused
// before the third table is read; three pages on one table fit, and are refused only for sharing their data. 1000
// pages with tables of 4194 strips each, whose strips fall between each other's, fit: their data lies in 4194000
// pieces, within the 4194304 a file's data may lie in.
TEST(JpegToolBounds, TablesThatPagesShareAreCountedOnce)
{
    kovrel_testing::TempDir dir;
    HeaderPage ownTable = page(1, 4194303, 8, COMPRESSION_ADOBE_DEFLATE, 4194303 / 1032 + 1);
    ownTable.rowsPerStrip = 1;
    ownTable.striles.assign(4194303, {0, 0});
    ownTable.striles.front().second = static_cast<std::uint32_t>(ownTable.data.size());
    HeaderPage firstsTable = ownTable;
    firstsTable.sharedTable = 1;
    firstsTable.striles.clear();
    firstsTable.data.clear();
    std::vector<HeaderPage> sharing = afterASmallPage(firstsTable, 3);
    sharing[1] = ownTable;
    const struct {
        const char* name;
        std::vector<HeaderPage> pages;
        int status;
        const char* says;
    } cases[] = {
        {"two pages of 4194303 strips, each with its own table", afterASmallPage(ownTable, 2), 4, "cannot create"},
        {"three of them", afterASmallPage(ownTable, 3), 3, "of 4194303 strips or tiles, beyond the 8388608"},
        {"three of them on one table", sharing, 3, "distinct bytes"},
        {"1000 pages with tables of 4194 strips, interleaved", kovrel_testing::interleavedTables(1000, 4194), 4,
         "cannot create"},
    };
    for (const auto& c : cases) {
        const kovrel_testing::RunResult r = toBmpNowhere(dir, c.pages);
        EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
}

}  // namespace
