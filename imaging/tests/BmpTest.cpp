// The shared BMP codec: headers field by field at their offsets, row and palette sizes, resolution conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/Bmp.h"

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
