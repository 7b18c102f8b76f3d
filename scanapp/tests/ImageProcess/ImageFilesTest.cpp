// The page file readers and converters: ReadBMP, GetBmpWH, the JPEG header readers, GetImgSize, Bmp2Jpeg, ColorBmpToGray.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <cstring>

#include "ImageTestSupport.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "Util/ImageFiles.h"
#include "Util/ImageProcessUtils.h"

using image_test::qpath;
using image_test::spath;
using kovrel::ColorMode;

namespace {

// Puts the low byte first, as BMP fields are stored: 24 becomes 18 00 in hex. The cast to char
// keeps just the low 8 bits, and the brace list keeps zero bytes that a C string would end at.
std::string u16(std::uint16_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// Same byte order as u16 over four bytes: 11811 is 0x2E23 and becomes 23 2E 00 00. Negative sizes
// are cast to unsigned by the caller, so -2 is stored as FE FF FF FF.
std::string u32(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// A BMP file put together byte by byte, so that every field can be wrong.
struct CraftedBmp {
    std::int32_t width = 3;
    // A negative value marks a file whose top row is stored first.
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    // Written into the header as it stands. Values above 40 also lengthen the header with zeros,
    // while smaller ones change the field alone.
    std::uint32_t headerSize = 40;
    std::int64_t offset = -1;  // -1: right after the headers and the palette
    // Stays 0 unless a test sets it, so a reader has to work out the size of the pixel data from
    // width, bits and height.
    std::uint32_t imageSize = 0;
    // Written for both axes. 11811 pixels per metre times 0.0254 is 299.9994, which the tests
    // expect back as 300 dpi.
    std::uint32_t ppm = 11811;
    std::string palette;
    std::string gap;  // bytes between the palette and the pixels
    std::string pixels;

    // Joins the 14-byte file header, the information header, palette, gap and pixels, without
    // checking that they fit together. With the defaults and 24 pixel bytes the file is 14 + 40 +
    // 24 = 78 bytes long and its pixels start at 54.
    std::string bytes() const
    {
        // These eleven fields add up to exactly 40 bytes. Keep their order and sizes: other tests
        // rely on fixed places in the file, such as the vertical resolution at byte 42.
        std::string info = u32(headerSize) + u32(static_cast<std::uint32_t>(width)) +
                           u32(static_cast<std::uint32_t>(height)) + u16(1) + u16(bits) + u32(compression) +
                           u32(imageSize) + u32(ppm) + u32(ppm) + u32(0) + u32(0);
        // A header size below 40 still leaves all 40 bytes in the file, so such a case has a wrong
        // size field but no missing data.
        info.resize(headerSize >= 40 ? headerSize : 40, '\0');
        // An explicit offset is stored without moving any bytes, so it can point into the header
        // or past the end of the file.
        const std::uint32_t pixelOffset =
            offset >= 0 ? static_cast<std::uint32_t>(offset)
                        : static_cast<std::uint32_t>(14 + info.size() + palette.size() + gap.size());
        const std::string body = info + palette + gap + pixels;
        return "BM" + u32(static_cast<std::uint32_t>(14 + body.size())) + u32(0) + u32(pixelOffset) + body;
    }
};

// Rows of a 3 x 2 colour file stored bottom row first: blue, green, red triples
// and 3 padding bytes per row.
std::string colourRowsBottomUp()
{
    // The explicit length covers the nine pixel bytes. Each row is 9 bytes of pixels and 3 of
    // padding, which makes the 12-byte stride that a multiple of four demands.
    const std::string top = std::string("\x03\x02\x01\x06\x05\x04\x09\x08\x07", 9) + "ppp";
    const std::string bottom = std::string("\x13\x12\x11\x16\x15\x14\x19\x18\x17", 9) + "ppp";
    return bottom + top;
}

// The same pixels as in colourRowsBottomUp with each triple turned round: 03 02 01 in the file is
// 01 02 03 here. Both arrays also hold a closing zero, so comparisons take 9 bytes explicitly.
const char kRgbTop[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
const char kRgbBottom[] = "\x11\x12\x13\x14\x15\x16\x17\x18\x19";

// A copy of what ReadBMP gave, so that tests can compare it without owning the raw buffer. The
// buffer stays empty when ok is false.
struct ReadResult {
    bool ok = false;
    kovrel::ImageInfo info;
    std::string buffer;
};

// Calls ReadBMP with a record that already holds a name and a width. These marks show whether a
// failed read wrote to the record, and whether a good one left the name alone.
ReadResult readBmp(const std::string& path)
{
    ReadResult r;
    r.info.name = "untouched";
    r.info.width = 77;
    char* buffer = ReadBMP(qpath(path), r.info);
    r.ok = buffer != nullptr;
    // The length comes from the record, which is meaningful only after a successful read: 9 bytes
    // per line times 2 rows gives 18 bytes, with no row padding.
    if (buffer != nullptr)
        r.buffer.assign(buffer, r.info.bytesPerLine * r.info.height);
    // The caller owns the array ReadBMP returns. After a failure the pointer is null, and delete[]
    // on null does nothing.
    delete[] buffer;
    return r;
}

// Three changes are checked in one read: the row order is turned over, blue and red change places,
// and the 3 padding bytes of each 12-byte row are dropped.
TEST(ReadBmp, BottomUpColourRowsComeTopFirstAsRgb)
{
    kovrel_testing::TempDir dir;
    CraftedBmp f;
    f.pixels = colourRowsBottomUp();
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("c.bmp"), f.bytes()));
    const ReadResult r = readBmp(dir.file("c.bmp"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.width, 3u);
    EXPECT_EQ(r.info.height, 2u);
    EXPECT_EQ(r.info.bytesPerLine, 9u);
    EXPECT_EQ(r.info.colorMode, ColorMode::Color);
    EXPECT_EQ(r.info.resolution, kovrel::Resolution(300));
    EXPECT_EQ(r.info.name, "untouched");
    EXPECT_EQ(r.buffer, std::string(kRgbTop, 9) + std::string(kRgbBottom, 9));
}

TEST(ReadBmp, TopDownFilesAreReadUpright)
{
    kovrel_testing::TempDir dir;
    CraftedBmp f;
    // The sign gives the row order only. Both ReadBMP and GetBmpWH must report the height as 2.
    f.height = -2;
    const std::string rows = colourRowsBottomUp();
    // The helper puts the bottom row in bytes 0 to 11 and the top row in bytes 12 to 23, so
    // swapping the halves gives the top-down order.
    f.pixels = rows.substr(12) + rows.substr(0, 12);  // top row first
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("c.bmp"), f.bytes()));
    const ReadResult r = readBmp(dir.file("c.bmp"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.height, 2u);
    EXPECT_EQ(r.buffer, std::string(kRgbTop, 9) + std::string(kRgbBottom, 9));
    int w = 0, h = 0;
    ASSERT_TRUE(GetBmpWH(dir.file("c.bmp").c_str(), &w, &h, nullptr, nullptr));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
}

TEST(ReadBmp, PixelOffsetOfTheHeaderAndStrideFromWidthAreUsed)
{
    // A larger information header, a gap before the pixels and an image size
    // field of 0: the rows are still found.
    kovrel_testing::TempDir dir;
    CraftedBmp f;
    // The pixels now start at 14 + 124 + 10 = 148. A reader that assumed 54 would take header
    // zeros for pixels.
    f.headerSize = 124;
    f.gap = std::string(10, 'g');
    f.imageSize = 0;
    f.pixels = colourRowsBottomUp();
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("c.bmp"), f.bytes()));
    const ReadResult r = readBmp(dir.file("c.bmp"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buffer, std::string(kRgbTop, 9) + std::string(kRgbBottom, 9));
}

// A two-entry palette, four bytes per entry, and the first buffer byte it must lead to.
struct MonoCase {
    std::string palette;
    std::uint8_t expectedFirst;
};

// Runs one and the same bit pattern through both palette orders, so that only the palette can
// account for a different result.
class ReadBmpMono : public ::testing::TestWithParam<MonoCase> {};

TEST_P(ReadBmpMono, SetBitsAreWhiteInTheBuffer)
{
    kovrel_testing::TempDir dir;
    CraftedBmp f;
    // Ten pixels fill one byte and two bits of the next. A buffer row therefore has 2 bytes, while
    // the file row is padded to 4.
    f.width = 10;
    f.height = 1;
    f.bits = 1;
    f.palette = GetParam().palette;
    f.pixels = std::string("\xA5\xC0\x00\x00", 4);
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("m.bmp"), f.bytes()));
    const ReadResult r = readBmp(dir.file("m.bmp"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.colorMode, ColorMode::BlackWhite);
    EXPECT_EQ(r.info.bytesPerLine, 2u);
    ASSERT_EQ(r.buffer.size(), 2u);
    // Only the first byte is compared: it holds eight whole pixels, whereas the second has two
    // pixels and six spare bits.
    EXPECT_EQ(static_cast<std::uint8_t>(r.buffer[0]), GetParam().expectedFirst);
}

// With black as entry 0 and white as entry 1 the bits stay as stored, A5. With the entries swapped
// a set bit means black, so each bit is inverted and A5 becomes 5A.
INSTANTIATE_TEST_SUITE_P(Palettes, ReadBmpMono,
                         ::testing::Values(MonoCase{std::string("\0\0\0\0\xFF\xFF\xFF\0", 8), 0xA5},
                                           MonoCase{std::string("\xFF\xFF\xFF\0\0\0\0\0", 8), 0x5A}));

// Checks that 8-bit files from two writers give the same tight rows. A width of 13 needs 3 padding
// bytes per file row, which must not show up in the buffer.
TEST(ReadBmp, GreyFilesOfOurWriterAndOfOpenCv)
{
    kovrel_testing::TempDir dir;
    const int width = 13, height = 6;
    std::vector<std::uint8_t> grey(width * height);
    // The largest value is 77 * 3 = 231, so nothing wraps and all 78 pixels differ. Any misplaced
    // pixel shows.
    for (int i = 0; i < width * height; ++i)
        grey[i] = static_cast<std::uint8_t>(i * 3);
    const cv::Mat mat(height, width, CV_8UC1, grey.data());
    // OpenCV: an 8-bit file with a grey palette, stored bottom row first.
    ASSERT_TRUE(cv::imwrite(dir.file("cv.bmp"), mat));
    ImageProcessUtils::save2BMP(mat, image_test::pageRecord(ColorMode::Gray, width, height, 200, qpath(dir.file("ours.bmp"))));
    for (const char* name : {"cv.bmp", "ours.bmp"}) {
        SCOPED_TRACE(name);
        const ReadResult r = readBmp(dir.file(name));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.colorMode, ColorMode::Gray);
        EXPECT_EQ(r.info.bytesPerLine, 13u);
        EXPECT_EQ(r.buffer, std::string(grey.begin(), grey.end()));
    }
    // Only the file of save2BMP was given a resolution here, so the OpenCV file is left out of
    // this check.
    EXPECT_EQ(readBmp(dir.file("ours.bmp")).info.resolution, kovrel::Resolution(200));
}

// Random pixels go through three independent writers and must come back the same. Rows of 7 pixels
// take 21 bytes and are padded to 24 in the file.
TEST(ReadBmp, ColourFilesOfOpenCvImageMagickAndOurWriterAgree)
{
    kovrel_testing::TempDir dir;
    cv::Mat bgr(5, 7, CV_8UC3);
    cv::randu(bgr, 0, 255);
    ASSERT_TRUE(cv::imwrite(dir.file("cv.bmp"), bgr));
    ASSERT_TRUE(cv::imwrite(dir.file("c.ppm"), bgr));
    // ImageMagick starts from the PPM file, so its BMP does not depend on OpenCV's BMP writer. The
    // BMP3 prefix picks the BMP variant, and the density is checked at the end.
    ASSERT_EQ(kovrel_testing::runProgram({"convert-im6.q16", dir.file("c.ppm"), "-density", "200", "-units",
                                          "PixelsPerInch", "BMP3:" + dir.file("im.bmp")}),
              0);
    ImageProcessUtils::save2BMP(bgr, image_test::pageRecord(ColorMode::Color, 7, 5, 300, qpath(dir.file("ours.bmp"))));
    std::string rgb;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            // OpenCV keeps blue at index 0 and red at index 2, so the expected RGB bytes are taken
            // in reverse.
            rgb += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
    for (const char* name : {"cv.bmp", "im.bmp", "ours.bmp"}) {
        SCOPED_TRACE(name);
        const ReadResult r = readBmp(dir.file(name));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.colorMode, ColorMode::Color);
        EXPECT_EQ(r.buffer, rgb);
    }
    EXPECT_EQ(readBmp(dir.file("im.bmp")).info.resolution, kovrel::Resolution(200));
}

// A page of many rows is read hundreds of rows at a time: every row lands in
// its place across those reads, with and without row padding, in both row
// orders, also when the file ends right after the last row's pixels.
TEST(ReadBmp, TallPagesKeepEveryRowInPlace)
{
    kovrel_testing::TempDir dir;
    const int height = 1100;
    for (const int width : {5, 8}) {  // rows of 15 bytes padded to 16, and of 24 bytes
        for (const bool topDown : {false, true}) {
            for (const bool lastPadded : {true, false}) {
                SCOPED_TRACE(testing::Message() << "width " << width << (topDown ? " top-down" : " bottom-up")
                                                << (lastPadded ? "" : ", last row unpadded"));
                const int rowBytes = width * 3;
                const int stride = (rowBytes + 3) / 4 * 4;
                std::string rgb;
                // Padding bytes keep the letter p, so padding that leaks into the result differs
                // from the expected tight rows.
                std::string stored(static_cast<std::size_t>(height) * stride, 'p');
                for (int y = 0; y < height; ++y) {
                    // Start of page row y in the stored pixels. Bottom-up with a stride of 16, row
                    // 0 lies at 1099 * 16 = 17584 and row 1099 lies at 0.
                    const int at = (topDown ? y : height - 1 - y) * stride;
                    for (int x = 0; x < width; ++x) {
                        // No two rows are alike: red repeats only after 256 rows, and by then
                        // green, which steps once in 8 rows, has moved on by 32. A row put in the
                        // wrong place is therefore always noticed.
                        const char r = static_cast<char>(y * 7 + x), g = static_cast<char>(y >> 3), b = static_cast<char>(x * 31 + y);
                        rgb += {r, g, b};
                        stored[at + 3 * x] = b;
                        stored[at + 3 * x + 1] = g;
                        stored[at + 3 * x + 2] = r;
                    }
                }
                CraftedBmp f;
                f.width = width;
                f.height = topDown ? -height : height;
                // For width 5 this cuts the one padding byte after the last stored row. For width
                // 8 there is no padding, and the file stays as it is.
                f.pixels = lastPadded ? stored : stored.substr(0, stored.size() - (stride - rowBytes));
                ASSERT_TRUE(kovrel_testing::writeFile(dir.file("tall.bmp"), f.bytes()));
                const ReadResult r = readBmp(dir.file("tall.bmp"));
                ASSERT_TRUE(r.ok);
                EXPECT_EQ(r.info.height, static_cast<std::uint32_t>(height));
                // Compared as a plain condition, since a mismatch in EXPECT_EQ would print both
                // strings, each of 16500 bytes or more.
                EXPECT_TRUE(r.buffer == rgb);
            }
        }
    }
}

// Files that describe what they do not hold.
struct CraftedCase {
    // Also becomes the test name, with characters other than letters and digits replaced. The
    // texts must stay distinct after that.
    const char* what;
    CraftedBmp file;
    std::size_t cut;  // bytes dropped from the end
};

// Starts from a 3 x 2 file that reads well and applies one change, so that a refusal can be put
// down to that change. Lambdas passed here cannot capture, as they turn into a plain function
// pointer.
CraftedBmp crafted(void (*change)(CraftedBmp&))
{
    CraftedBmp f;
    f.pixels = colourRowsBottomUp();
    change(f);
    return f;
}

// Each case must give a null buffer and leave the marks that readBmp put in the record.
class ReadBmpRefuses : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(ReadBmpRefuses, WithNullAndTheRecordUntouched)
{
    kovrel_testing::TempDir dir;
    std::string bytes = GetParam().file.bytes();
    // The smaller of the two numbers is dropped, because the subtraction is unsigned and would
    // wrap if cut were larger than the file.
    bytes.resize(bytes.size() - std::min(GetParam().cut, bytes.size()));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("x.bmp"), bytes));
    const ReadResult r = readBmp(dir.file("x.bmp"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.info.width, 77u);
    EXPECT_EQ(r.info.name, "untouched");
}

// The 78-byte file loses 4 bytes for truncated rows: 3 of padding and 1 of pixels, as a lack of
// padding alone is accepted. Losing 40 leaves 38 bytes, which ends inside the information header.
// INT_MIN stands beside -0x7FFFFFFF because it has no positive counterpart in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Crafted, ReadBmpRefuses,
    ::testing::Values(
        CraftedCase{"height 0", crafted([](CraftedBmp& f) { f.height = 0; }), 0},
        CraftedCase{"huge height", crafted([](CraftedBmp& f) { f.height = 0x7FFFFFFF; }), 0},
        CraftedCase{"huge negative height", crafted([](CraftedBmp& f) { f.height = -0x7FFFFFFF; }), 0},
        CraftedCase{"lowest height", crafted([](CraftedBmp& f) { f.height = INT_MIN; }), 0},
        CraftedCase{"width 0", crafted([](CraftedBmp& f) { f.width = 0; }), 0},
        CraftedCase{"negative width", crafted([](CraftedBmp& f) { f.width = -3; }), 0},
        CraftedCase{"huge width", crafted([](CraftedBmp& f) { f.width = 0x7FFFFFFF; }), 0},
        CraftedCase{"truncated rows", crafted([](CraftedBmp&) {}), 4},
        CraftedCase{"truncated header", crafted([](CraftedBmp&) {}), 40},
        CraftedCase{"32 bits", crafted([](CraftedBmp& f) { f.bits = 32; }), 0},
        CraftedCase{"4 bits", crafted([](CraftedBmp& f) { f.bits = 4; }), 0},
        CraftedCase{"compressed", crafted([](CraftedBmp& f) { f.compression = 1; }), 0},
        CraftedCase{"offset past the end", crafted([](CraftedBmp& f) { f.offset = 0x7FFFFFF0; }), 0},
        CraftedCase{"offset inside the header", crafted([](CraftedBmp& f) { f.offset = 20; }), 0},
        CraftedCase{"short information header", crafted([](CraftedBmp& f) { f.headerSize = 12; }), 0},
        CraftedCase{"mono without palette", crafted([](CraftedBmp& f) { f.bits = 1; f.width = 8; }), 0}),
    [](const ::testing::TestParamInfo<CraftedCase>& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so "height 0"
        // becomes "height_0".
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ReadBmp, MissingEmptyAndForeignFiles)
{
    kovrel_testing::TempDir dir;
    EXPECT_FALSE(readBmp(dir.file("missing.bmp")).ok);
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("empty.bmp"), ""));
    EXPECT_FALSE(readBmp(dir.file("empty.bmp")).ok);
    // At 200 bytes the file is longer than both headers, so it cannot be turned down merely for
    // being short.
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("text.bmp"), std::string(200, 'x')));
    EXPECT_FALSE(readBmp(dir.file("text.bmp")).ok);
    EXPECT_FALSE(readBmp(dir.path()).ok);  // a folder
}

TEST(GetBmpWH, OutputsUntouchedOnFailureAndSkippedWhenNull)
{
    kovrel_testing::TempDir dir;
    // The value -5 cannot come from a good header here. The four outputs sum to -20 as long as
    // neither failing call has written to them.
    int w = -5, h = -5, x = -5, y = -5;
    EXPECT_FALSE(GetBmpWH(dir.file("missing.bmp").c_str(), &w, &h, &x, &y));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("short.bmp"), "BM\x10"));
    EXPECT_FALSE(GetBmpWH(dir.file("short.bmp").c_str(), &w, &h, &x, &y));
    EXPECT_EQ(w + h + x + y, -20);

    CraftedBmp f;
    f.pixels = colourRowsBottomUp();
    // 2835 pixels per metre make 72.009 dpi, and the value expected below is the next whole
    // number, 73.
    f.ppm = 2835;
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("c.bmp"), f.bytes()));
    // Width and horizontal resolution are passed as null, which must not stop the other two
    // outputs from being filled.
    EXPECT_TRUE(GetBmpWH(dir.file("c.bmp").c_str(), nullptr, &h, nullptr, &y));
    EXPECT_EQ(h, 2);
    EXPECT_EQ(y, 73);
    EXPECT_EQ(w, -5);
}

// --- JPEG headers ---

struct JpegFixture : public ::testing::Test {
    kovrel_testing::TempDir dir;
    // Paths of the three JPEG files that SetUp makes anew for every test.
    std::string colour, grey, dense;

    // The files come from cjpeg and ImageMagick, not from the code under test. A failed assertion
    // here is fatal, so GoogleTest skips the test body and no test runs on missing files.
    void SetUp() override
    {
        std::vector<std::uint8_t> rgb(40 * 30 * 3), g(40 * 30);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(i * 5);
        for (std::size_t i = 0; i < g.size(); ++i)
            g[i] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(image_test::writePnm(dir.file("c.ppm"), 40, 30, 3, rgb));
        ASSERT_TRUE(image_test::writePnm(dir.file("g.pgm"), 40, 30, 1, g));
        colour = dir.file("colour.jpg");
        grey = dir.file("grey.jpg");
        dense = dir.file("dense.jpeg");
        ASSERT_EQ(kovrel_testing::runProgram({"cjpeg", "-outfile", colour, dir.file("c.ppm")}), 0);
        ASSERT_EQ(kovrel_testing::runProgram({"cjpeg", "-grayscale", "-outfile", grey, dir.file("g.pgm")}), 0);
        // Different densities across and down, so that a reader which mixes up the two axes is
        // found out.
        ASSERT_EQ(kovrel_testing::runProgram({"convert-im6.q16", dir.file("c.ppm"), "-density", "300x150", "-units",
                                              "PixelsPerInch", dense}),
                  0);
    }
};

TEST_F(JpegFixture, InfoGivesSizeDensityModeAndLength)
{
    // GetJpegInfo must replace this with the size of the whole file, not of its header.
    long length = -1;
    const kovrel::ImageInfo c = GetJpegInfo(qpath(colour), &length);
    EXPECT_EQ(c.width, 40u);
    EXPECT_EQ(c.height, 30u);
    EXPECT_EQ(c.colorMode, ColorMode::Color);
    EXPECT_EQ(c.resolution, kovrel::Resolution(1, 1));  // cjpeg's JFIF default, aspect only
    EXPECT_EQ(length, static_cast<long>(image_test::fileBytes(colour).size()));

    const kovrel::ImageInfo g = GetJpegInfo(qpath(grey));
    EXPECT_EQ(g.colorMode, ColorMode::Gray);
    EXPECT_EQ(g.width, 40u);

    const kovrel::ImageInfo d = GetJpegInfo(qpath(dense));
    EXPECT_EQ(d.resolution, kovrel::Resolution(300, 150));
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_TRUE(GetJpegWH(dense.c_str(), &w, &h, &x, &y));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 150);
}

TEST_F(JpegFixture, UnreadableHeadersAreFailuresAndTheProcessLives)
{
    // The first 40 bytes hold the start marker and the JFIF segment, but end before the frame
    // header that carries width and height.
    const std::string whole = image_test::fileBytes(colour);
    struct Bad {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"garbage.jpg", std::string(500, '\x37')},
        {"empty.jpg", ""},
        {"cut.jpg", whole.substr(0, 40)},
        {"soi-only.jpg", std::string("\xFF\xD8\xFF\xD9", 4)},
        {"bmp.jpg", CraftedBmp().bytes()},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = dir.file(b.name);
        ASSERT_TRUE(kovrel_testing::writeFile(path, b.bytes));
        // GetJpegWH leaves its outputs alone on failure, so their sum stays -4. GetJpegInfo has no
        // result flag: a width and height of 0 tell of the failure, and the length is not written.
        int w = -1, h = -1, x = -1, y = -1;
        EXPECT_FALSE(GetJpegWH(path.c_str(), &w, &h, &x, &y));
        EXPECT_EQ(w + h + x + y, -4);
        long length = -1;
        const kovrel::ImageInfo info = GetJpegInfo(qpath(path), &length);
        EXPECT_EQ(info.width, 0u);
        EXPECT_EQ(info.height, 0u);
        EXPECT_EQ(length, -1);
    }
    EXPECT_EQ(GetJpegInfo(qpath(dir.file("missing.jpg"))).width, 0u);
}

TEST_F(JpegFixture, ImgSizeChoosesTheReaderBySuffixWithCase)
{
    ASSERT_TRUE(QFile::copy(qpath(colour), qpath(dir.file("page.jpeg"))));
    ASSERT_TRUE(QFile::copy(qpath(colour), qpath(dir.file("PAGE.JPG"))));
    // Contents are a good JPEG in each copy, so a refusal can only come from the name.
    ASSERT_TRUE(QFile::copy(qpath(colour), qpath(dir.file("page.png"))));
    CraftedBmp f;
    f.pixels = colourRowsBottomUp();
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("page.bmp"), f.bytes()));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("page.BMP"), f.bytes()));
    // The folder carries the suffix and the file inside has none, which shows that a dot earlier
    // in the path does not count.
    ASSERT_TRUE(QDir().mkpath(qpath(dir.file("folder.bmp"))));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("folder.bmp/page"), f.bytes()));

    struct Case {
        const char* name;
        // -1 stands for a refusal and is also the starting value of w, so one number gives both
        // the expected result and the expected output.
        int width;
    } cases[] = {{"colour.jpg", 40}, {"page.jpeg", 40}, {"page.bmp", 3},
                 {"PAGE.JPG", -1},   {"page.BMP", -1},  {"page.png", -1}, {"folder.bmp/page", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = -1, h = -1;
        EXPECT_EQ(GetImgSize(qpath(dir.file(c.name)), &w, &h, nullptr, nullptr), c.width != -1);
        EXPECT_EQ(w, c.width);
    }
}

// --- conversions ---

TEST(Bmp2Jpeg, ConvertsPageFilesReplacingTheTarget)
{
    kovrel_testing::TempDir dir;
    // The order is blue, green, red. After decoding, channel 0 is red and must be near 200.
    cv::Mat bgr(40, 60, CV_8UC3, cv::Scalar(30, 120, 200));
    const std::string page = dir.file("page.bmp.whiten");  // format from content, not suffix
    ImageProcessUtils::save2BMP(bgr, image_test::pageRecord(ColorMode::Color, 60, 40, 300, qpath(page)));
    const std::string jpeg = dir.file("out.jpg");
    // Leftovers of the old file would show here, as the target exists before the conversion.
    ASSERT_TRUE(kovrel_testing::writeFile(jpeg, "old contents"));
    ASSERT_TRUE(Bmp2Jpeg(qpath(page), qpath(jpeg), 90));
    const image_test::Pixels px = image_test::readPnmFrom({"djpeg", "-pnm", jpeg});
    ASSERT_EQ(px.width, 60);
    ASSERT_EQ(px.height, 40);
    ASSERT_EQ(px.channels, 3);
    // JPEG is lossy, so the even colour may come back up to 4 levels off.
    EXPECT_NEAR(px.at(30, 20, 0), 200, 4);
    EXPECT_NEAR(px.at(30, 20, 1), 120, 4);
    EXPECT_NEAR(px.at(30, 20, 2), 30, 4);

    const std::string mono = dir.file("mono.bmp");
    ImageProcessUtils::save2BMP(cv::Mat(16, 16, CV_8UC1, cv::Scalar(255)),
                                image_test::pageRecord(ColorMode::BlackWhite, 16, 16, 300, qpath(mono)));
    ASSERT_TRUE(Bmp2Jpeg(qpath(mono), qpath(dir.file("mono.jpg")), 50));
    EXPECT_EQ(GetJpegInfo(qpath(dir.file("mono.jpg"))).width, 16u);
}

// Colour pages are read without Qt's BMP reader: the JPEG file is the same,
// byte for byte, as the one made from what Qt's reader gives, for both row
// orders, padded rows, any resolution, and files left to Qt's reader.
TEST(Bmp2Jpeg, SameFileAsThroughQtsReader)
{
    kovrel_testing::TempDir dir;
    struct Case {
        const char* what;
        int width;
        int height;  // negative: top row first
        std::uint32_t xPpm;
        std::uint32_t yPpm;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {"300 dpi", 61, 37, 11811, 11811, 24},
        {"top-down, 200 x 600 dpi", 64, -30, 7874, 23622, 24},
        {"tall, 150 dpi", 9, 1030, 5905, 5905, 24},
        {"no resolution", 13, 11, 0, 0, 24},
        {"grey", 13, 11, 11811, 11811, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rows = c.height < 0 ? -c.height : c.height;
        // Bytes per stored row, rounded up to a multiple of four: 61 colour pixels take 183 bytes
        // and are padded to 184, and 13 grey ones go from 13 to 16.
        const int stride = (c.width * c.bits / 8 + 3) / 4 * 4;
        CraftedBmp f;
        f.width = c.width;
        f.height = c.height;
        f.bits = c.bits;
        f.ppm = c.xPpm;
        // Entry i is the grey level i followed by a zero byte, 256 * 4 = 1024 bytes in all. The
        // palette must be complete before bytes() works out the pixel offset.
        if (c.bits == 8)
            for (int i = 0; i < 256; ++i)
                f.palette += std::string(3, static_cast<char>(i)) + '\0';
        f.pixels.resize(static_cast<std::size_t>(rows) * stride);
        // The i / 97 term shifts the pattern over time, so it does not simply repeat every 256
        // bytes. Padding bytes are filled as well and must not affect the JPEG.
        for (std::size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = static_cast<char>((i * 37 + i / 97) & 0xFF);
        std::string bytes = f.bytes();
        // bytes() writes one value for both axes. Byte 42 is 14 for the file header plus 28 into
        // the information header.
        bytes.replace(42, 4, u32(c.yPpm));  // the vertical resolution
        ASSERT_TRUE(kovrel_testing::writeFile(dir.file("page.bmp"), bytes));

        QImageReader reader(qpath(dir.file("page.bmp")));
        const QImage qt = reader.read();
        ASSERT_FALSE(qt.isNull());
        ASSERT_TRUE(SaveImageWhole(qt, qpath(dir.file("qt.jpg")), "jpeg", 85));
        ASSERT_TRUE(Bmp2Jpeg(qpath(dir.file("page.bmp")), qpath(dir.file("ours.jpg")), 85));
        const std::string ours = image_test::fileBytes(dir.file("ours.jpg"));
        // fileBytes gives an empty string for a file it cannot open, and two empty strings would
        // pass the comparison below.
        EXPECT_GT(ours.size(), 100u);
        EXPECT_TRUE(ours == image_test::fileBytes(dir.file("qt.jpg")));
    }
}

// The source has to be loaded before the target is opened for writing; otherwise a failed
// conversion would wipe out an existing JPEG.
TEST(Bmp2Jpeg, NothingToLoadLeavesTheTargetAlone)
{
    kovrel_testing::TempDir dir;
    const std::string jpeg = dir.file("out.jpg");
    ASSERT_TRUE(kovrel_testing::writeFile(jpeg, "keep"));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("bad.bmp"), std::string(100, 'z')));
    EXPECT_FALSE(Bmp2Jpeg(qpath(dir.file("bad.bmp")), qpath(jpeg), 90));
    EXPECT_FALSE(Bmp2Jpeg(qpath(dir.file("missing.bmp")), qpath(jpeg), 90));
    EXPECT_EQ(image_test::fileBytes(jpeg), "keep");
}

TEST(ColorBmpToGray, WritesAGreyCopyInTheTargetsFormat)
{
    kovrel_testing::TempDir dir;
    cv::Mat bgr(8, 10, CV_8UC3, cv::Scalar(0, 0, 255));  // red
    const std::string src = dir.file("c.bmp");
    ImageProcessUtils::save2BMP(bgr, image_test::pageRecord(ColorMode::Color, 10, 8, 300, qpath(src)));
    ASSERT_TRUE(ColorBmpToGray(qpath(src), qpath(dir.file("g.bmp"))));
    const image_test::Pixels bmp = image_test::readWithBmptopnm(dir.file("g.bmp"));
    ASSERT_EQ(bmp.channels, 1);
    ASSERT_EQ(bmp.width, 10);
    // Pure red turns into 0.299 * 255 = 76.2, stored as 76.
    EXPECT_EQ(bmp.at(4, 4), 76);
    // The same source with another suffix on the target, which alone selects PNG here.
    ASSERT_TRUE(ColorBmpToGray(qpath(src), qpath(dir.file("g.png"))));
    const image_test::Pixels png = image_test::readPnmFrom({"pngtopnm", dir.file("g.png")});
    ASSERT_EQ(png.channels, 1);
    EXPECT_EQ(png.at(9, 7), 76);
}

TEST(ColorBmpToGray, FailuresAreFalseNotExceptions)
{
    kovrel_testing::TempDir dir;
    EXPECT_FALSE(ColorBmpToGray(qpath(dir.file("missing.bmp")), qpath(dir.file("g.bmp"))));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("bad.bmp"), std::string(64, 'q')));
    EXPECT_FALSE(ColorBmpToGray(qpath(dir.file("bad.bmp")), qpath(dir.file("g.bmp"))));
    // From here on the source is good, so the failures come from the target: a suffix with no
    // known format, then a folder that does not exist.
    const std::string src = dir.file("c.bmp");
    ImageProcessUtils::save2BMP(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)),
                                image_test::pageRecord(ColorMode::Color, 4, 4, 300, qpath(src)));
    EXPECT_FALSE(ColorBmpToGray(qpath(src), qpath(dir.file("g.unknownformat"))));
    EXPECT_FALSE(ColorBmpToGray(qpath(src), qpath(dir.file("no/folder/g.bmp"))));
}

// Colour pages are written by a row loop of our own: the file stays what Qt's writer makes of the
// image, for every row padding, with the image's default resolution and with one set.
struct ColourWriteCase {
    int width;
    int height;
    int ppm;  // 0: the image's default
};

// Compares whole files, so headers, resolution fields and padding bytes count as much as the
// pixels.
class WriteColourBmp : public ::testing::TestWithParam<ColourWriteCase> {};

TEST_P(WriteColourBmp, SameBytesAsQtsOwnWriter)
{
    const ColourWriteCase c = GetParam();
    QImage image(c.width, c.height, QImage::Format_RGB888);
    for (int y = 0; y < c.height; ++y) {
        // QImage pads its rows to four bytes, so each row is reached through scanLine and not by
        // counting on from the first.
        uchar* row = image.scanLine(y);
        for (int x = 0; x < c.width * 3; ++x)
            row[x] = static_cast<uchar>(x * 7 + y * 13 + x / 3);
    }
    if (c.ppm != 0) {
        image.setDotsPerMeterX(c.ppm);
        // One more than the horizontal value, so that swapped axes change the bytes.
        image.setDotsPerMeterY(c.ppm + 1);
    }
    // Qt's own BMP writer fills this memory buffer, which serves as the expected file for both
    // formats below.
    QBuffer reference;
    ASSERT_TRUE(reference.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QImageWriter(&reference, "bmp").write(image));

    kovrel_testing::TempDir dir;
    // Null leaves the format to the file suffix. The cast gives both list elements the same type,
    // without which the loop would not compile. The second round overwrites the file of the first.
    for (const char* format : {static_cast<const char*>(nullptr), "BMP"}) {
        const std::string path = dir.file("c.bmp");
        ASSERT_TRUE(ImageProcessUtils::writeImageFile(image, qpath(path), format));
        QFile file(qpath(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), reference.data()) << c.width << "x" << c.height;
    }
}

// Widths 4, 1, 2 and 3 give rows of 12, 3, 6 and 9 bytes, and so 0, 1, 2 and 3 bytes of padding.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteColourBmp,
                         ::testing::Values(ColourWriteCase{1, 1, 0}, ColourWriteCase{2, 3, 0},
                                           ColourWriteCase{3, 2, 11811}, ColourWriteCase{4, 4, 0},
                                           ColourWriteCase{5, 7, 11811}, ColourWriteCase{101, 9, 3780}));

}  // namespace
