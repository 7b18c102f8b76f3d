// The shared BMP codec: headers field by field at their offsets, row and palette sizes, resolution conversions;
// the shared file reader: how a file opens, exact reads, stored rows placed where asked.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/BmpFile.h"
#include "testing/TempDir.h"

namespace bmp = kovrel::bmp;

TEST(BmpHeader, FieldsSitAtTheirOffsetsAndComeBackWhole)
{
    bmp::Header h;
    h.fileSize = 0x01020304;
    h.pixelOffset = 1078;
    h.width = 2480;
    h.height = -3508;  // top row first
    h.bitCount = 8;
    h.imageSize = 2480 * 3508;
    h.xPelsPerMeter = 11811;
    h.yPelsPerMeter = 23622;
    h.colorsUsed = 256;
    std::vector<std::uint8_t> bytes(bmp::HeadersSize, 0xAA);
    bmp::encode(h, bytes.data());
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(bmp::getU32(bytes.data() + 2), 0x01020304u);
    EXPECT_EQ(bytes[2], 0x04);  // little-endian
    EXPECT_EQ(bmp::getU32(bytes.data() + 10), 1078u);
    EXPECT_EQ(bmp::getU32(bytes.data() + 14), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(bmp::getU32(bytes.data() + 22)), -3508);
    EXPECT_EQ(bmp::getU16(bytes.data() + 26), 1u);
    EXPECT_EQ(bmp::getU16(bytes.data() + 28), 8u);
    EXPECT_EQ(bmp::getU32(bytes.data() + 46), 256u);

    const bmp::Header back = bmp::decode(bytes.data());
    EXPECT_EQ(back.type, bmp::TypeBM);
    EXPECT_EQ(back.fileSize, h.fileSize);
    EXPECT_EQ(back.width, 2480);
    EXPECT_EQ(back.height, -3508);
    EXPECT_EQ(back.imageSize, h.imageSize);
    EXPECT_EQ(back.xPelsPerMeter, 11811);
    EXPECT_EQ(back.yPelsPerMeter, 23622);
    EXPECT_EQ(back.colorsImportant, 0u);
}

TEST(BmpSizes, RowsArePaddedToWholeWordsAndPalettesFollowTheDepth)
{
    struct Case {
        std::uint64_t width;
        unsigned bits;
        std::uint64_t row;
    } const cases[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8}, {10, 8, 12}, {12, 8, 12}, {10, 24, 32}, {3, 32, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(bmp::paddedRowBytes(c.width, c.bits), c.row) << c.width << " x " << c.bits;
    const int palettes[][2] = {{1, 8}, {8, 1024}, {24, 0}, {4, 0}};  // bits, palette bytes
    for (const auto& p : palettes)
        EXPECT_EQ(bmp::paletteBytes(p[0]), p[1]) << p[0];
}

// A whole file as written: 54 bytes of headers, the palette (8 bytes at 1 bit, 1024 at 8), the rows padded to
// whole words: a grey page a pixel wide takes 4 bytes a row, not 1.
TEST(BmpSizes, WholeFilesCountTheirHeadersPaletteAndPadding)
{
    constexpr std::uint64_t kMax = UINT64_MAX;
    const struct {
        std::uint64_t width, height;
        unsigned bits;
        std::uint64_t bytes;
    } files[] = {
        {9, 3, 1, 62 + 4 * 3},
        {5100, 6600, 1, 62 + 640ull * 6600},
        {5100, 6600, 8, 1078 + 5100ull * 6600},
        {3, 5, 24, 54 + 12 * 5},
        {1, 336898725, 8, 1078 + 4ull * 336898725},
        {15435, 21827, 24, 54 + 46308ull * 21827},
        {kMax, 2, 1, kMax},
        {kMax / 2, kMax / 2, 24, kMax},
        {1, kMax / 4, 8, kMax},
    };
    for (const auto& f : files)
        EXPECT_EQ(bmp::fileBytes(f.width, f.height, f.bits), f.bytes)
            << f.width << " x " << f.height << " x " << f.bits;
}

// The exact conversion and the single-precision one of the receiver agree up to 3,455 dpi and part after it.
TEST(BmpResolution, PixelsPerMetreBothWays)
{
    struct Case {
        int dpi;
        std::int32_t exact;
        std::int32_t single;
    } const cases[] = {{75, 2952, 2952}, {200, 7874, 7874}, {300, 11811, 11811}, {600, 23622, 23622},
                       {1200, 47244, 47244}, {127, 5000, 5000}, {3456, 136062, 136063}};
    for (const Case& c : cases) {
        EXPECT_EQ(bmp::ppmFromDpi(c.dpi), c.exact) << c.dpi;
        EXPECT_EQ(bmp::ppmFromDpiSingle(c.dpi), c.single) << c.dpi;
    }
    for (int dpi = 1; dpi < 3456; ++dpi)
        ASSERT_EQ(bmp::ppmFromDpi(dpi), bmp::ppmFromDpiSingle(dpi)) << dpi;
    EXPECT_EQ(bmp::dpiFromPpm(11811), 300);
    EXPECT_EQ(bmp::dpiFromPpm(0), 1);
}

namespace {

// A 24-bit file of width x rows whose stored row r holds the byte r + 1 and padding 0xEE.
std::string rowsFile(int width, int rows)
{
    bmp::Header h;
    h.width = width;
    h.height = rows;
    h.bitCount = 24;
    h.pixelOffset = bmp::HeadersSize;
    std::string bytes(bmp::HeadersSize, '\0');
    bmp::encode(h, reinterpret_cast<std::uint8_t*>(&bytes[0]));
    const std::uint64_t stride = bmp::paddedRowBytes(static_cast<std::uint64_t>(width), 24);
    for (int r = 0; r < rows; ++r) {
        bytes.append(static_cast<std::size_t>(width) * 3, static_cast<char>(r + 1));
        bytes.append(static_cast<std::size_t>(stride) - static_cast<std::size_t>(width) * 3, '\xEE');
    }
    return bytes;
}

}  // namespace

TEST(BmpFileReader, OpensFilesAndTellsWhyNot)
{
    kovrel_testing::TempDir dir;
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("short.bmp"), "BM\1\2"));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("page.bmp"), rowsFile(5, 3)));
    ASSERT_EQ(mkdir(dir.file("folder.bmp").c_str(), 0700), 0);
    using Opened = bmp::FileReader::Opened;
    const struct {
        const char* name;
        Opened opened;
    } cases[] = {{"missing.bmp", Opened::CannotOpen}, {"folder.bmp", Opened::Folder}, {"short.bmp", Opened::NoHeader},
                 {"page.bmp", Opened::Ok}};
    for (const auto& c : cases) {
        bmp::FileReader file;
        EXPECT_EQ(file.open(dir.file(c.name)), c.opened) << c.name;
    }
    bmp::FileReader file;
    ASSERT_EQ(file.open(dir.file("page.bmp")), Opened::Ok);
    EXPECT_EQ(file.header().width, 5);
    EXPECT_EQ(file.header().height, 3);
    EXPECT_EQ(file.size(), static_cast<long long>(bmp::HeadersSize + 3 * 16));
    std::uint8_t last[16];
    EXPECT_TRUE(file.readAt(last, sizeof last, bmp::HeadersSize + 2 * 16));
    EXPECT_EQ(last[0], 3);
    EXPECT_FALSE(file.readAt(last, sizeof last, bmp::HeadersSize + 2 * 16 + 1)) << "past the end";
    EXPECT_FALSE(file.open(dir.file("folder.bmp")) == Opened::Ok);
    EXPECT_EQ(file.size(), -1) << "a folder is no regular file";
}

// Rows land where the caller places them, without their padding; the last row's padding is not needed;
// a file that ends early names the rows of the read that failed (512 rows a read).
TEST(BmpFileReader, RowsGoWhereTheyArePlaced)
{
    kovrel_testing::TempDir dir;
    const int rows = 600;
    const std::string bytes = rowsFile(3, rows);  // 9 bytes a row, stored in 12
    const struct {
        const char* what;
        std::size_t cut;  // bytes taken off the end
        bool ok;
        std::uint64_t failedFirst;
    } cases[] = {{"whole", 0, true, 0}, {"without the last padding", 3, true, 0},
                 {"last row short", 4, false, 512}, {"first rows only", 12 * 400, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kovrel_testing::writeFile(dir.file("rows.bmp"), bytes.substr(0, bytes.size() - c.cut)));
        bmp::FileReader file;
        ASSERT_EQ(file.open(dir.file("rows.bmp")), bmp::FileReader::Opened::Ok);
        std::vector<std::uint8_t> page(static_cast<std::size_t>(rows) * 9, 0);
        bmp::FileReader::FailedRows failed{99, 99};
        // Bottom-up as stored: the last stored row is the first of the page.
        const bool read = file.readRows(bmp::HeadersSize, 12, rows, 9,
                                        [&page](std::uint64_t r) { return page.data() + (rows - 1 - r) * 9; }, &failed);
        EXPECT_EQ(read, c.ok);
        if (!c.ok) {
            EXPECT_EQ(failed.first, c.failedFirst);
            EXPECT_EQ(failed.last, std::min<std::uint64_t>(c.failedFirst + 511, rows - 1));
            continue;
        }
        for (int y = 0; y < rows; ++y)
            ASSERT_EQ(page[static_cast<std::size_t>(y) * 9 + 8], static_cast<std::uint8_t>(rows - y)) << y;
    }
}
