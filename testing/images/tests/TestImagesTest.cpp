// Test pictures: every format written and read back by the outside tools, the PNM parser's edges.
#include "testing/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/TempDir.h"

using namespace kovrel_testing;

// Checks that pictures made by makeImage survive being written by writeImage and read back by
// readImage, and that parsePnm takes raw PNM and turns down malformed input. Lossless formats are
// compared byte for byte, with both sides widened to RGB when the decoder chose another channel
// count. JPEG is held only to its size, channels, density and mean. The helpers report failure as
// an empty picture, so the refusal checks look at empty().
TEST(TestImages, LosslessFormatsGiveBackEveryPixel)
{
    TempDir dir;
    const struct {
        ImageFormat format;
        const char* name;
    } formats[] = {
        {ImageFormat::Pnm, "a.pnm"}, {ImageFormat::Bmp, "a.bmp"}, {ImageFormat::Png, "a.png"}, {ImageFormat::Tiff, "a.tif"}};
    const struct {
        int channels;
        bool bilevel;
        Pattern pattern;
    } kinds[] = {{3, false, Pattern::Blocks}, {1, false, Pattern::Gradient}, {1, true, Pattern::Noise}};
    for (const auto& f : formats) {
        for (const auto& k : kinds) {
            // An odd width: rows of BMP and PBM are padded.
            const Pixels picture = makeImage(37, 11, k.channels, k.pattern, 5, k.bilevel);
            ASSERT_TRUE(writeImage(dir.file(f.name), picture, f.format, 300)) << f.name;
            Pixels back = readImage(dir.file(f.name));
            SCOPED_TRACE(std::string(f.name) + " channels " + std::to_string(k.channels) + (k.bilevel ? " bilevel" : ""));
            ASSERT_EQ(back.width, 37);
            ASSERT_EQ(back.height, 11);
            // A decoder may give grey or black and white as three channels, or black and white as grey.
            if (back.channels != picture.channels) {
                EXPECT_EQ(back.toRgb().data, picture.toRgb().data);
            } else {
                EXPECT_EQ(back.data, picture.data);
            }
        }
    }
}

TEST(TestImages, JpegStaysCloseAndCarriesItsDensity)
{
    TempDir dir;
    const Pixels picture = makeImage(64, 48, 3, Pattern::Gradient);
    ASSERT_TRUE(writeImage(dir.file("a.jpg"), picture, ImageFormat::Jpeg, 200, 95));
    const std::string bytes = readFile(dir.file("a.jpg"));
    // The JFIF header fills the first 18 bytes. Byte 13 is the density unit, 1 for dots per inch,
    // and bytes 14 and 15 hold the horizontal density, high byte first.
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[13], 1);
    // 200 is stored as 0 and 0xC8; the casts keep 0xC8 from turning negative where char is signed.
    EXPECT_EQ((static_cast<unsigned char>(bytes[14]) << 8) | static_cast<unsigned char>(bytes[15]), 200);
    const Pixels back = readImage(dir.file("a.jpg"));
    ASSERT_EQ(back.width, 64);
    ASSERT_EQ(back.channels, 3);
    EXPECT_NEAR(back.mean(), picture.mean(), 2.0);
}

TEST(TestImages, PatternsDifferBySeedAndFlatHoldsItsLevel)
{
    EXPECT_EQ(makeImage(16, 16, 3, Pattern::Blocks, 1), makeImage(16, 16, 3, Pattern::Blocks, 1));
    EXPECT_FALSE(makeImage(16, 16, 3, Pattern::Blocks, 1) == makeImage(16, 16, 3, Pattern::Blocks, 2));
    const Pixels flat = makeImage(5, 3, 1, Pattern::Flat, 77);
    // For Flat the fifth argument is the level: 5 x 3 pixels of one channel give 15 bytes of 77.
    EXPECT_EQ(flat.data, std::vector<std::uint8_t>(15, 77));
    EXPECT_TRUE(makeImage(0, 3, 1, Pattern::Flat).empty());
    EXPECT_TRUE(makeImage(3, 3, 2, Pattern::Flat).empty());
}

TEST(ParsePnm, ReadsTheRawFormsAndRefusesTheRest)
{
    // A comment in the header; a set bit of P4 is black.
    const Pixels bits = parsePnm(std::string("P4\n# c\n9 1\n\x80\x80", 13));
    ASSERT_EQ(bits.width, 9);
    EXPECT_TRUE(bits.bilevel);
    EXPECT_EQ(bits.data, (std::vector<std::uint8_t>{0, 255, 255, 255, 255, 255, 255, 255, 0}));
    EXPECT_EQ(parsePnm(pnmBytes(bits)), bits);
    EXPECT_EQ(parsePnm("P5 2 1 255\nab").data, (std::vector<std::uint8_t>{'a', 'b'}));
    // In turn: nothing at all, the text form, 16-bit samples, 5 bytes where 2 x 2 x 3 = 12 are
    // needed, a negative width, an unknown magic and a zero width.
    for (const char* bad : {"", "P3 1 1 255\n1 2 3", "P5 2 1 65535\nabcd", "P6 2 2 255\nshort", "P5 -1 1 255\nx",
                            "Q5 1 1 255\nx", "P5 0 1 255\n"}) {
        EXPECT_TRUE(parsePnm(bad).empty()) << bad;
    }
    EXPECT_TRUE(decodeWith({"false"}).empty());
    EXPECT_TRUE(readImage("/nonexistent/a.bmp").empty());
}
