// The shared TIFF page writer and directory reader: tags as described, raw strips and scan lines giving the same
// file, page numbers, and what a directory says of its stored data.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/TiffPageLayout.h"
#include "imaging/TiffPages.h"
#include "testing/TempDir.h"

namespace tp = kovrel::imaging::tiff;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

tp::PageTags greyPage(std::uint32_t width, std::uint32_t height)
{
    tp::PageTags tags;
    tags.width = width;
    tags.height = height;
    tags.resolution = true;
    tags.xDpi = 300;
    tags.yDpi = 600;
    tags.software = "test";
    tags.dateTime = "2024:03:05 14:07:09";
    return tags;
}

}  // namespace

// Rows as long as the file's go in as raw strips; other strides row by row; both give the same bytes.
TEST(TiffPages, RawStripsAndScanLinesMakeTheSameFile)
{
    kovrel_testing::TempDir dir;
    const std::uint32_t width = 37, height = 300;
    std::vector<unsigned char> tight(width * height), padded(40 * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            tight[y * width + x] = padded[y * 40 + x] = static_cast<unsigned char>(x * 7 + y);
    struct Case {
        const char* name;
        unsigned char* data;
        std::uint64_t stride;
    } const cases[] = {{"tight", tight.data(), width}, {"padded", padded.data(), 40}};
    std::vector<std::string> files;
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        tp::setPageTags(tif, greyPage(width, height));
        EXPECT_TRUE(tp::writeUncompressed(tif, c.data, c.stride, height)) << c.name;
        EXPECT_TRUE(tp::endPage(tif)) << c.name;
        TIFFClose(tif);
        files.push_back(readAll(path));
    }
    EXPECT_EQ(files[0], files[1]);

    TIFF* tif = TIFFOpen(dir.file("tight.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t w = 0, rowsPerStrip = 0;
    std::uint16_t unit = 0, orientation = 0, pages[2] = {};
    float xres = 0, yres = 0;
    char* software = nullptr;
    char* date = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
    EXPECT_EQ(w, width);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
    EXPECT_EQ(rowsPerStrip, static_cast<std::uint32_t>(8192 / width));  // libtiff's default: about 8 KiB a strip
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_EQ(xres, 300.0f);
    EXPECT_EQ(yres, 600.0f);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation));
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software));
    EXPECT_STREQ(software, "test");
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_DATETIME, &date));
    EXPECT_STREQ(date, "2024:03:05 14:07:09");
    EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &pages[0], &pages[1]));
    std::vector<unsigned char> row(width);
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 299, 0), 1);
    EXPECT_EQ(row[5], static_cast<unsigned char>(5 * 7 + 299));
    TIFFClose(tif);
}

TEST(TiffPages, PagesOfAFileCarryTheirNumbers)
{
    kovrel_testing::TempDir dir;
    const std::string path = dir.file("three.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<unsigned char> bits(2 * 4, 0xF0);  // 10 pixels a row: 2 bytes
    for (std::uint16_t page = 0; page < 3; ++page) {
        tp::PageTags tags = greyPage(10, 4);
        tags.bits = 1;
        tags.compression = COMPRESSION_CCITTFAX4;
        tags.photometric = PHOTOMETRIC_MINISWHITE;
        tags.pageNumber = true;
        tags.page = page;
        tags.pages = 3;
        tp::setPageTags(tif, tags);
        ASSERT_TRUE(tp::writeScanlines(tif, 4, [&](std::uint32_t y) { return bits.data() + 2 * y; }));
        ASSERT_TRUE(tp::endPage(tif));
    }
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
    for (std::uint16_t page = 0; page < 3; ++page) {
        ASSERT_TRUE(TIFFSetDirectory(tif, page));
        std::uint16_t number = 0, count = 0, compression = 0;
        std::uint32_t type = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &count));
        EXPECT_EQ(number, page);
        EXPECT_EQ(count, 3);
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type));
        EXPECT_EQ(type, static_cast<std::uint32_t>(FILETYPE_PAGE));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    }
    TIFFClose(tif);
    EXPECT_EQ(tp::localDateTime().size(), 19u);
}

// The directory reader: tags with their defaults, and what decoding takes, for a stripped and a tiled page.
TEST(TiffPageLayout, StripsAndTilesAsTheDirectorySaysThem)
{
    kovrel_testing::TempDir dir;
    struct Case {
        const char* name;
        bool tiled;
        std::uint64_t columns, rows, strileBytes, storedBytes;
    } const cases[] = {{"strips", false, 37, 300, 37 * 221, 37 * 300}, {"tiles", true, 48, 304, 16 * 16, 48 * 304}};
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        std::vector<unsigned char> data(37 * 300, 0x55);
        if (c.tiled) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 37u);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 300u);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            std::vector<unsigned char> tile(16 * 16, 0x55);
            for (std::uint32_t y = 0; y < 300; y += 16)
                for (std::uint32_t x = 0; x < 37; x += 16)
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0);
            ASSERT_TRUE(tp::endPage(tif));
        } else {
            tp::PageTags tags = greyPage(37, 300);
            tags.rowsPerStrip = 221;
            tp::setPageTags(tif, tags);
            ASSERT_TRUE(tp::writeUncompressed(tif, data.data(), 37, 300));
            ASSERT_TRUE(tp::endPage(tif));
        }
        TIFFClose(tif);
        const std::uint64_t fileSize = readAll(path).size();
        tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(tp::hasSize(tif)) << c.name;
        const tp::PageLayout layout = tp::readPageLayout(tif);
        EXPECT_EQ(layout.width, 37u);
        EXPECT_EQ(layout.height, 300u);
        EXPECT_EQ(layout.samples, 1);
        EXPECT_EQ(layout.bits, 8);
        EXPECT_EQ(layout.photometric, PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(layout.tiled, c.tiled);
        EXPECT_TRUE(layout.grey());
        EXPECT_EQ(layout.planes(), 1);
        tp::PageStorage storage;
        ASSERT_TRUE(tp::readPageStorage(tif, layout, fileSize, storage)) << c.name;
        EXPECT_EQ(storage.columns, c.columns) << c.name;
        EXPECT_EQ(storage.rows, c.rows) << c.name;
        EXPECT_EQ(storage.pixels, c.columns * c.rows) << c.name;
        EXPECT_EQ(storage.strileBytes, c.strileBytes) << c.name;
        EXPECT_EQ(storage.storedBytes, c.storedBytes) << c.name;
        EXPECT_EQ(storage.dataBytes, c.storedBytes) << c.name;  // uncompressed, all inside the file
        // A file cut short holds less of its data.
        EXPECT_TRUE(tp::readPageStorage(tif, layout, fileSize / 2, storage));
        EXPECT_LT(storage.dataBytes, c.storedBytes) << c.name;
        TIFFClose(tif);
    }
}

namespace {

// Byte ranges of a file counted once each, however they overlap and in whatever order they come; ranges of no
// bytes count for nothing.
TEST(TiffPageStorage, DataRangesCountEachByteOnce)
{
    using Range = std::pair<std::uint64_t, std::uint64_t>;  // offset, count
    const struct {
        const char* name;
        std::vector<Range> ranges;
        std::uint64_t bytes;
    } cases[] = {
        {"apart", {{0, 10}, {20, 5}}, 15},
        {"the same range twice", {{100, 2729}, {100, 2729}}, 2729},
        {"half over", {{100, 2729}, {1465, 2729}}, 1365 + 2729},
        {"touching", {{0, 10}, {10, 10}}, 20},
        {"one inside another", {{0, 100}, {10, 5}}, 100},
        {"in reverse order", {{30, 10}, {20, 10}, {10, 10}, {0, 10}}, 40},
        {"none of no bytes", {{5, 0}, {7, 0}}, 0},
        {"up to the largest offset", {{UINT64_MAX - 10, 100}, {UINT64_MAX - 20, 15}}, 20},
    };
    for (const auto& c : cases) {
        tp::DataRanges data;
        for (const Range& r : c.ranges)
            data.add(r.first, r.second);
        EXPECT_EQ(data.bytes(), c.bytes) << c.name;
        // The same data given by many pages of a file: the same bytes.
        tp::FileRanges again;
        for (int i = 0; i < 3000; ++i)
            again.add(tp::DataRanges(data));
        EXPECT_EQ(again.bytes(), c.bytes) << c.name;
        EXPECT_FALSE(again.tooManyPieces()) << c.name;
    }
    // Two pages, each in the file's order, whose ranges fall between each other's and overlap them.
    tp::DataRanges evens, odds;
    for (std::uint64_t i = 0; i < 5000; ++i) {
        evens.add(4 * i, 2);
        odds.add(4 * i + 1, 2);
    }
    tp::FileRanges both;
    both.add(std::move(evens));
    both.add(std::move(odds));
    EXPECT_EQ(both.bytes(), 3u * 5000);
}

// The separate pieces of a file's data, after each page: a file whose pages' data lay in more than 4194304 pieces
// once some page was added is marked, even when a later page joins pieces again; pages whose data stays within
// the bound after every page are not, however they interleave.
TEST(TiffPageStorage, PiecesOfAFileAreCountedAfterEachPage)
{
    constexpr std::uint64_t kBound = 4194304;
    // The bound's pieces, a byte each, a byte apart; a byte beyond them; the byte that joins the first two.
    tp::DataRanges atTheBound;
    atTheBound.expect(kBound);
    for (std::uint64_t i = 0; i < kBound; ++i)
        atTheBound.add(2 * i, 1);
    auto oneByte = [](std::uint64_t at) {
        tp::DataRanges page;
        page.add(at, 1);
        return page;
    };
    const tp::DataRanges beyond = oneByte(2 * kBound);
    const tp::DataRanges joining = oneByte(1);
    const struct {
        const char* name;
        std::vector<const tp::DataRanges*> then;  // the pages after the first (atTheBound)
        bool tooMany;
        std::uint64_t bytes;
    } cases[] = {
        {"then a byte beyond", {&beyond}, true, 0},
        {"then a byte beyond, then one joining two pieces", {&beyond, &joining}, true, 0},
        {"then one joining two pieces, then a byte beyond: never beyond", {&joining, &beyond}, false, kBound + 2},
    };
    for (const auto& c : cases) {
        tp::FileRanges file;
        file.add(tp::DataRanges(atTheBound));
        for (const tp::DataRanges* page : c.then)
            file.add(tp::DataRanges(*page));
        EXPECT_EQ(file.tooManyPieces(), c.tooMany) << c.name;
        EXPECT_EQ(file.bytes(), c.bytes) << c.name;
    }
}

}  // namespace
