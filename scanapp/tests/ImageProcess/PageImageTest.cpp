// Page images from raw page data, the BMP page writer, the header fix, thumbnails and OpenCV-to-Qt copies.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

#include "ImageTestSupport.h"
#include "ScanDriver/ScanException.h"
#include "TempSpace.h"
#include "testing/TempDir.h"
#include "Util/ImageFiles.h"
#include "Util/ImageProcessUtils.h"

using image_test::le16;
using image_test::le32;
using image_test::qpath;
using image_test::spath;
using kovrel::ColorMode;

namespace {

// --- getImgByData ---

struct PageImageCase {
    // The mode given to both the record and the raw test page.
    ColorMode mode;
    // Width in pixels as the record states it, before any widening of the image.
    std::uint32_t width;
    // Expected width of the QImage. It is the page width rounded up to a multiple of four, as with
    // 2481 to 2484, except for Auto, where 2481 stays 2481.
    int imageWidth;
    // Expected pixel format: one bit per pixel for black-and-white, one byte for grey, three for
    // Color and Auto.
    QImage::Format format;
};

// Runs the same pixel check over widths that need extra columns and widths that do not.
class PageImageWidths : public ::testing::TestWithParam<PageImageCase> {};

// Compares the image with the pattern that filled the raw page, pixel by pixel. Columns at or past
// the page width have no source data and must be pure white.
TEST_P(PageImageWidths, CopiesThePixelsAndWhitensTheExtraColumns)
{
    const PageImageCase c = GetParam();
    const std::uint32_t height = 5;
    kovrel::ImageInfo info = image_test::pageRecord(c.mode, c.width, height, 300, "/nowhere/p.bmp");
    // The record is passed as a non-const object, so a copy is kept to show that its width is not
    // replaced by the widened one.
    const kovrel::ImageInfo before = info;
    QByteArray data = image_test::rawPage(c.mode, c.width, height);
    const QImage image = ImageProcessUtils::getImgByData(info, data);

    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.imageWidth);
    EXPECT_EQ(image.height(), static_cast<int>(height));
    EXPECT_EQ(image.format(), c.format);
    EXPECT_EQ(info.width, before.width);  // the record keeps the page's width
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (x >= static_cast<int>(c.width)) {
                // ASSERT leaves the test at the first wrong pixel. With EXPECT, one shifted row
                // could print thousands of failures.
                ASSERT_EQ(px, qRgb(255, 255, 255)) << "extra column " << x << " row " << y;
                continue;
            }
            // The conditional applies to the whole "or": both single-channel modes give 1, Color
            // and Auto give 3.
            const int channels = c.mode == ColorMode::Gray || c.mode == ColorMode::BlackWhite ? 1 : 3;
            // For single-channel modes all three values come from channel 0, because QImage::pixel
            // returns grey as equal red, green and blue.
            const std::uint8_t r = image_test::patternValue(c.mode, x, y, 0);
            const std::uint8_t g = image_test::patternValue(c.mode, x, y, channels == 3 ? 1 : 0);
            const std::uint8_t b = image_test::patternValue(c.mode, x, y, channels == 3 ? 2 : 0);
            ASSERT_EQ(px, qRgb(r, g, b)) << "pixel " << x << "," << y;
        }
    }
}

// Grey 2480 covers a width that needs no extra column. Black-and-white 13 ends inside a byte, and
// the two 2481 rows show that Color is widened and Auto is not.
INSTANTIATE_TEST_SUITE_P(
    Modes, PageImageWidths,
    ::testing::Values(PageImageCase{ColorMode::Gray, 2479, 2480, QImage::Format_Grayscale8},
                      PageImageCase{ColorMode::Gray, 2480, 2480, QImage::Format_Grayscale8},
                      PageImageCase{ColorMode::BlackWhite, 2479, 2480, QImage::Format_Mono},
                      PageImageCase{ColorMode::BlackWhite, 13, 16, QImage::Format_Mono},
                      PageImageCase{ColorMode::Color, 2481, 2484, QImage::Format_RGB888},
                      PageImageCase{ColorMode::Auto, 2481, 2481, QImage::Format_RGB888}));

TEST(PageImage, BlackWhiteBitsPastTheWidthAreWhite)
{
    // A page of 13 black pixels per row: the three bits past the width in the
    // second byte are 0 in the data but white in the image.
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::BlackWhite, 13, 2, 300, "p.bmp");
    // 13 bits need 2 bytes per row, so two rows take 4 bytes, all zero and therefore black.
    QByteArray data(4, '\0');
    const QImage image = ImageProcessUtils::getImgByData(info, data);
    ASSERT_EQ(image.width(), 16);
    // Looks at the last row by palette index, where 0 is black and 1 is white. Columns 13 to 15
    // must differ from the zero bits in the data.
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(image.pixelIndex(x, 1), x < 13 ? 0 : 1) << x;
}

TEST(PageImage, RowsPaddedByTheDriverAreRead)
{
    // Rows 4 bytes longer than their pixels: the padding never reaches the image.
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Gray, 10, 3, 300, "p.bmp");
    // 10 pixel bytes plus 4 of padding. Row y must be read from byte 14 * y; stepping by 10 would
    // slant the picture and bring padding into it.
    info.bytesPerLine = 14;
    QByteArray data = image_test::rawPage(ColorMode::Gray, 10, 3, 14);
    const QImage image = ImageProcessUtils::getImgByData(info, data);
    // 10 is widened to 12, so columns 10 and 11 are the white ones in the loop below.
    ASSERT_EQ(image.width(), 12);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(qGray(image.pixel(x, y)), x < 10 ? image_test::patternValue(ColorMode::Gray, x, y, 0) : 255);
}

// A page whose data ends early still gives an image of the full recorded height, with white where
// rows are absent.
TEST(PageImage, RowsTheDataDoesNotHoldStayWhite)
{
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Color, 8, 4, 300, "p.bmp");
    QByteArray data = image_test::rawPage(ColorMode::Color, 8, 2);  // half the rows
    const QImage image = ImageProcessUtils::getImgByData(info, data);
    ASSERT_EQ(image.height(), 4);
    // Row 1 is the last row the data holds and row 2 the first it does not, so these checks sit on
    // both sides of the boundary.
    EXPECT_EQ(image.pixel(3, 1), qRgb(image_test::patternValue(ColorMode::Color, 3, 1, 0),
                                      image_test::patternValue(ColorMode::Color, 3, 1, 1),
                                      image_test::patternValue(ColorMode::Color, 3, 1, 2)));
    EXPECT_EQ(image.pixel(3, 2), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(7, 3), qRgb(255, 255, 255));
}

// --- Qt's writer and the header fix ---

struct DpiCase {
    // Resolution in dots per inch, used for both axes.
    int dpi;
    // The same resolution in pixels per metre with the fraction dropped: 75 / 0.0254 = 2952.76
    // gives 2952, not 2953.
    std::uint32_t ppm;
};

// Writes a page at one resolution and reads that resolution back by several routes.
class HeaderFix : public ::testing::TestWithParam<DpiCase> {};

// QImage saves the page first, then resetBmpInfoHeader changes the resolution in the file on disk.
// The result is checked as raw bytes, through ReadBMP, through GetBmpWH and with bmptopnm.
TEST_P(HeaderFix, WritesTheScanResolutionAndReadsItBack)
{
    const DpiCase c = GetParam();
    kovrel_testing::TempDir dir;
    const std::string path = dir.file("page.bmp");
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Gray, 31, 7, c.dpi, qpath(path));
    QByteArray data = image_test::rawPage(ColorMode::Gray, 31, 7);
    ASSERT_TRUE(ImageProcessUtils::getImgByData(info, data).save(qpath(path)));
    // Must come after the save: it works on the existing file at info.filePath and does not create
    // one.
    ImageProcessUtils::resetBmpInfoHeader(info);

    const std::string bytes = image_test::fileBytes(path);
    // 54 is the 14-byte file header plus the 40-byte info header. The check has to stop the test,
    // since the reads below need bytes up to offset 45.
    ASSERT_GE(bytes.size(), 54u);
    // Offsets 38 and 42 hold the horizontal and vertical pixels per metre, little-endian.
    EXPECT_EQ(le32(bytes, 38), c.ppm);
    EXPECT_EQ(le32(bytes, 42), c.ppm);
    kovrel::ImageInfo read;
    char* buffer = ReadBMP(qpath(path), read);
    ASSERT_NE(buffer, nullptr);
    // The caller owns the array from ReadBMP. Only the record it filled in is of interest, so the
    // pixels are released at once.
    delete[] buffer;
    // The way back must not truncate: 2952 * 0.0254 = 74.98 has to become 75 again.
    EXPECT_EQ(read.resolution, kovrel::Resolution(static_cast<unsigned short>(c.dpi)));
    int xDpi = 0, yDpi = 0;
    // Width and height are not wanted here, and GetBmpWH takes null pointers for them.
    ASSERT_TRUE(GetBmpWH(path.c_str(), nullptr, nullptr, &xDpi, &yDpi));
    EXPECT_EQ(xDpi, c.dpi);
    EXPECT_EQ(yDpi, c.dpi);
    // The rest of the file is Qt's, untouched: netpbm still reads the page.
    const image_test::Pixels px = image_test::readWithBmptopnm(path);
    // Qt saved the widened image, so the 31-pixel page is 32 wide in the file. Column 30 is the
    // last one with page data.
    ASSERT_EQ(px.width, 32);
    EXPECT_EQ(px.at(30, 6), image_test::patternValue(ColorMode::Gray, 30, 6, 0));
}

// 75 and 150 dpi are the cases that tell truncation from rounding: 150 / 0.0254 = 5905.51 must be
// stored as 5905.
INSTANTIATE_TEST_SUITE_P(Resolutions, HeaderFix,
                         ::testing::Values(DpiCase{75, 2952}, DpiCase{150, 5905}, DpiCase{200, 7874},
                                           DpiCase{300, 11811}, DpiCase{600, 23622}, DpiCase{1200, 47244}));

TEST(HeaderFix, DifferentXAndYResolutions)
{
    kovrel_testing::TempDir dir;
    const std::string path = dir.file("page.bmp");
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Color, 4, 4, 300, qpath(path));
    // Replaces the single value set by pageRecord, so that swapping the axes, or writing one value
    // twice, is noticed.
    info.resolution = kovrel::Resolution(300, 600);
    QByteArray data = image_test::rawPage(ColorMode::Color, 4, 4);
    ASSERT_TRUE(ImageProcessUtils::getImgByData(info, data).save(qpath(path)));
    ImageProcessUtils::resetBmpInfoHeader(info);
    const std::string bytes = image_test::fileBytes(path);
    EXPECT_EQ(le32(bytes, 38), 11811u);
    EXPECT_EQ(le32(bytes, 42), 23622u);
}

// resetBmpInfoHeader must leave the disk as it was when there is no file, when the file is too
// short for a header and when it does not start with "BM".
TEST(HeaderFix, LeavesMissingAndForeignFilesAlone)
{
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Gray, 4, 4, 300, qpath(dir.file("missing.bmp")));
    ImageProcessUtils::resetBmpInfoHeader(info);
    EXPECT_FALSE(QFile::exists(info.filePath));  // not created

    const std::string shortFile = dir.file("short.bmp");
    // The signature is right but the file ends after 6 bytes, long before the resolution at offset
    // 38.
    ASSERT_TRUE(kovrel_testing::writeFile(shortFile, "BM1234"));
    info.filePath = qpath(shortFile);
    ImageProcessUtils::resetBmpInfoHeader(info);
    EXPECT_EQ(image_test::fileBytes(shortFile), "BM1234");

    // 80 bytes would be long enough for the resolution fields, so here it is the content, not the
    // length, that marks the file as foreign.
    const std::string text(80, 'x');
    const std::string foreign = dir.file("foreign.bmp");
    ASSERT_TRUE(kovrel_testing::writeFile(foreign, text));
    info.filePath = qpath(foreign);
    ImageProcessUtils::resetBmpInfoHeader(info);
    EXPECT_EQ(image_test::fileBytes(foreign), text);
}

// --- save2BMP ---

struct SaveCase {
    ColorMode mode;
    // Channels of the OpenCV image. Black-and-white also has 1, as it is kept as one byte per
    // pixel until it is written.
    int channels;
    int width;
    // Bytes per row in the file, rounded up to a multiple of four: 1001 colour pixels take 3003
    // bytes and so 3004.
    std::uint32_t stride;
    // Where the pixels start: 54 header bytes plus 4 per palette entry, so 54 + 256 * 4 = 1078 for
    // grey and 54 + 2 * 4 = 62 for black-and-white.
    std::uint32_t offset;
    std::uint16_t bits;
    // Number of palette entries; 0 for colour, which has no palette.
    std::uint32_t colours;
};

class Save2Bmp : public ::testing::TestWithParam<SaveCase> {};

// An 8-bit test image: grey values, blue-green-red colours, or 0/255 for black-and-white.
cv::Mat testMat(ColorMode mode, int width, int height)
{
    cv::Mat m(height, width, mode == ColorMode::Color ? CV_8UC3 : CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // OpenCV keeps colour as blue, green, red, so the pattern channels are taken in the
            // order 2, 1, 0.
            if (mode == ColorMode::Color)
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(image_test::patternValue(mode, x, y, 2),
                                                  image_test::patternValue(mode, x, y, 1),
                                                  image_test::patternValue(mode, x, y, 0));
            else
                m.at<std::uint8_t>(y, x) = image_test::patternValue(mode, x, y, 0);
        }
    return m;
}

// Checks the file twice: byte by byte against the BMP layout, then through netpbm, OpenCV and Qt,
// so that an error shared by writer and layout checks would still show.
TEST_P(Save2Bmp, HeaderRowsAndPaddingAsSpecifiedAndReadByOthers)
{
    const SaveCase c = GetParam();
    kovrel_testing::TempDir dir;
    const std::string path = dir.file("page.bmp.whiten");
    const int height = 9;
    const cv::Mat image = testMat(c.mode, c.width, height);
    const kovrel::ImageInfo info = image_test::pageRecord(c.mode, c.width, height, 300, qpath(path));
    ImageProcessUtils::save2BMP(image, info);

    const std::string b = image_test::fileBytes(path);
    // Later reads index into this string, so a wrong size has to end the test here.
    ASSERT_EQ(b.size(), c.offset + c.stride * height);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(le32(b, 2), b.size());
    EXPECT_EQ(le32(b, 6), 0u);
    EXPECT_EQ(le32(b, 10), c.offset);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(b, 18)), c.width);
    // A negative height marks rows stored from the top down. The field is unsigned in le32 and
    // must be cast before comparing.
    EXPECT_EQ(static_cast<std::int32_t>(le32(b, 22)), -height);
    EXPECT_EQ(le16(b, 26), 1);
    EXPECT_EQ(le16(b, 28), c.bits);
    EXPECT_EQ(le32(b, 30), 0u);
    // Size of the pixel rows alone, padding included, without headers and palette.
    EXPECT_EQ(le32(b, 34), c.stride * height);
    EXPECT_EQ(le32(b, 38), 11811u);
    EXPECT_EQ(le32(b, 42), 11811u);
    EXPECT_EQ(le32(b, 46), c.colours);
    EXPECT_EQ(le32(b, 50), 0u);
    for (std::uint32_t i = 0; i < c.colours; ++i) {
        const std::uint32_t entry = le32(b, 54 + 4 * i);
        // Grey entries repeat the index in all four bytes, the reserved one too: entry 200 is
        // 0xC8C8C8C8. The two black-and-white entries leave the reserved byte 0.
        if (c.colours == 256)
            ASSERT_EQ(entry, i * 0x01010101u) << i;
        else
            ASSERT_EQ(entry, i == 0 ? 0u : 0x00FFFFFFu) << i;
    }
    // Rows top row first, padded: 0xFF after grey and colour bytes, 0 after packed bits.
    for (int y = 0; y < height; ++y) {
        const std::size_t row = c.offset + static_cast<std::size_t>(y) * c.stride;
        if (c.mode == ColorMode::BlackWhite) {
            // 1001 pixels pack into 126 bytes, which leaves bytes 126 and 127 of the 128-byte row
            // as padding.
            const int packed = (c.width + 7) / 8;
            for (int x = 0; x < c.width; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5.
                const bool white = (static_cast<std::uint8_t>(b[row + x / 8]) >> (7 - x % 8)) & 1;
                ASSERT_EQ(white, image_test::patternValue(c.mode, x, y, 0) == 255) << x << "," << y;
            }
            for (std::uint32_t k = packed; k < c.stride; ++k)
                ASSERT_EQ(static_cast<std::uint8_t>(b[row + k]), 0) << k;
        } else {
            const std::uint32_t unpadded = c.width * c.channels;
            // The file and the OpenCV image use the same channel order, so whole rows can be
            // compared without reordering.
            EXPECT_EQ(0, std::memcmp(b.data() + row, image.ptr(y), unpadded));
            for (std::uint32_t k = unpadded; k < c.stride; ++k)
                ASSERT_EQ(static_cast<std::uint8_t>(b[row + k]), 0xFF) << k;
        }
    }

    // Readers that are not ours agree on every pixel.
    const image_test::Pixels px = image_test::readWithBmptopnm(path);
    ASSERT_EQ(px.width, c.width);
    ASSERT_EQ(px.height, height);
    // IMREAD_UNCHANGED keeps the channel count of the file. The at<std::uint8_t> reads below rely
    // on one channel for grey and black-and-white.
    const cv::Mat cvRead = cv::imread(path, cv::IMREAD_UNCHANGED);
    // The format is named because the suffix ".whiten" does not tell it.
    QImage qtRead;
    ASSERT_TRUE(qtRead.load(qpath(path), "BMP"));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t r = image_test::patternValue(c.mode, x, y, 0);
            const std::uint8_t g = image_test::patternValue(c.mode, x, y, c.channels == 3 ? 1 : 0);
            const std::uint8_t bl = image_test::patternValue(c.mode, x, y, c.channels == 3 ? 2 : 0);
            ASSERT_EQ(qtRead.pixel(x, y), qRgb(r, g, bl)) << x << "," << y;
            ASSERT_EQ(px.at(x, y, 0), r);
            if (c.channels == 3) {
                ASSERT_EQ(px.at(x, y, 2), bl);
                ASSERT_EQ(cvRead.at<cv::Vec3b>(y, x), cv::Vec3b(bl, g, r));
            } else {
                ASSERT_EQ(cvRead.at<std::uint8_t>(y, x), r);
            }
        }
}

// Grey 1000 is the one case without row padding. The narrow rows, 7 and 5 pixels, take the padding
// to 3 bytes after 1 packed byte and 1 byte after 15.
INSTANTIATE_TEST_SUITE_P(
    Modes, Save2Bmp,
    ::testing::Values(SaveCase{ColorMode::Gray, 1, 1001, 1004, 1078, 8, 256},
                      SaveCase{ColorMode::Gray, 1, 1000, 1000, 1078, 8, 256},
                      SaveCase{ColorMode::BlackWhite, 1, 1001, 128, 62, 1, 2},
                      SaveCase{ColorMode::BlackWhite, 1, 7, 4, 62, 1, 2},
                      SaveCase{ColorMode::Color, 3, 1001, 3004, 54, 24, 0},
                      SaveCase{ColorMode::Color, 3, 5, 16, 54, 24, 0}));

TEST(Save2Bmp, GreyRowsOf1001PixelsEndInThreeWhiteBytes)
{
    kovrel_testing::TempDir dir;
    const std::string path = dir.file("g.bmp");
    const cv::Mat image(2, 1001, CV_8UC1, cv::Scalar(7));
    ImageProcessUtils::save2BMP(image, image_test::pageRecord(ColorMode::Gray, 1001, 2, 300, qpath(path)));
    const std::string b = image_test::fileBytes(path);
    ASSERT_EQ(b.size(), 1078u + 2 * 1004);
    // The three bytes after the first row's 1001 pixels. The second row then starts at 1078 +
    // 1004.
    EXPECT_EQ(b.substr(1078 + 1001, 3), std::string(3, '\xFF'));
    EXPECT_EQ(b.substr(1078 + 1004, 1001), std::string(1001, '\x07'));
}

TEST(Save2Bmp, ImageOfAnotherKindIsStoredInTheRecordsMode)
{
    // A colour image written for a grey record, and a grey one for a colour
    // record, are converted so that header and rows agree.
    kovrel_testing::TempDir dir;
    const std::string greyPath = dir.file("a.bmp");
    cv::Mat colour(3, 4, CV_8UC3, cv::Scalar(0, 0, 255));  // red
    ImageProcessUtils::save2BMP(colour, image_test::pageRecord(ColorMode::Gray, 4, 3, 300, qpath(greyPath)));
    image_test::Pixels px = image_test::readWithBmptopnm(greyPath);
    ASSERT_EQ(px.channels, 1);
    // Pure red turns into 0.299 * 255 = 76.2, stored as 76. Reading the channels in the wrong
    // order would give the weight of blue instead.
    EXPECT_EQ(px.at(2, 1), 76);

    const std::string colourPath = dir.file("b.bmp");
    ImageProcessUtils::save2BMP(cv::Mat(3, 4, CV_8UC1, cv::Scalar(90)),
                                image_test::pageRecord(ColorMode::Color, 4, 3, 300, qpath(colourPath)));
    px = image_test::readWithBmptopnm(colourPath);
    ASSERT_EQ(px.channels, 3);
    EXPECT_EQ(px.at(3, 2, 1), 90);
}

// The raw-buffer overload tells the two forms apart by bytesPerLine alone, since the mode is
// BlackWhite in both. Both files must hold the same picture.
TEST(Save2Bmp, RawBuffersInBothBlackWhiteForms)
{
    kovrel_testing::TempDir dir;
    const int width = 21, height = 3;
    // One byte per pixel (bytesPerLine at least the width), as mono2Gray gives it.
    std::vector<char> bytes(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes[y * width + x] = static_cast<char>(image_test::patternValue(ColorMode::BlackWhite, x, y, 0));
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::BlackWhite, width, height, 200, qpath(dir.file("a.bmp")));
    // Exactly the width, the smallest value that still means one byte per pixel.
    info.bytesPerLine = width;
    ImageProcessUtils::save2BMP(bytes.data(), info);
    // Packed bits (bytesPerLine below the width), as the driver delivers them.
    const QByteArray packed = image_test::rawPage(ColorMode::BlackWhite, width, height);
    kovrel::ImageInfo packedInfo = info;
    packedInfo.filePath = qpath(dir.file("b.bmp"));
    packedInfo.bytesPerLine = image_test::rawRowBytes(ColorMode::BlackWhite, width);
    ImageProcessUtils::save2BMP(packed.constData(), packedInfo);

    // A width of 21 ends inside a byte, so the last packed byte of a row is only partly used in
    // both files.
    for (const char* name : {"a.bmp", "b.bmp"}) {
        SCOPED_TRACE(name);
        const image_test::Pixels px = image_test::readWithBmptopnm(dir.file(name));
        ASSERT_EQ(px.width, width);
        ASSERT_TRUE(px.bilevel);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(px.at(x, y), image_test::patternValue(ColorMode::BlackWhite, x, y, 0)) << x << "," << y;
        EXPECT_EQ(le32(image_test::fileBytes(dir.file(name)), 38), 7874u);
    }
}

TEST(Save2Bmp, RawColourBufferIsWrittenAsGiven)
{
    kovrel_testing::TempDir dir;
    // Blue, green, red bytes with rows 8 bytes apart (2 pixels and 2 spare bytes).
    const char data[] = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Color, 2, 2, 300, qpath(dir.file("c.bmp")));
    // Row 1 must start at byte 8 with 70, 80, 90. Taking rows as 6 bytes long would start it at
    // the spare bytes and give 0, 0, 70.
    info.bytesPerLine = 8;
    ImageProcessUtils::save2BMP(data, info);
    const cv::Mat m = cv::imread(dir.file("c.bmp"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(m.type(), CV_8UC3);
    EXPECT_EQ(m.at<cv::Vec3b>(0, 1), cv::Vec3b(40, 50, 60));
    EXPECT_EQ(m.at<cv::Vec3b>(1, 0), cv::Vec3b(70, 80, 90));
}

// A file that cannot be opened because its folder does not exist is reported with the same status
// as a full disk.
TEST(Save2Bmp, UnwritablePathThrowsNoDiskSpace)
{
    kovrel_testing::TempDir dir;
    const kovrel::ImageInfo info =
        image_test::pageRecord(ColorMode::Gray, 4, 4, 300, qpath(dir.file("no/such/folder/p.bmp")));
    try {
        ImageProcessUtils::save2BMP(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)), info);
        // Reached only if save2BMP returns normally, which would otherwise let the test pass
        // without checking anything.
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::NoDiskSpace);
    }
}

TEST(Save2Bmp, FullDiskThrowsNoDiskSpaceAndLeavesNoPartialFile)
{
    // The test mounts a file system of its own, so it is skipped where the process has no mount
    // namespace to do that in.
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "needs a private mount namespace";
    job_test::Tmpfs small(64);
    ASSERT_TRUE(small.mounted()) << small.why();
    const std::string path = small.path() + "/page.bmp.whiten";
    // 300 x 400 colour: 360 KB, far more than the 64 KiB file system holds.
    const kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Color, 300, 400, 300, qpath(path));
    try {
        ImageProcessUtils::save2BMP(cv::Mat(400, 300, CV_8UC3, cv::Scalar(1, 2, 3)), info);
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::NoDiskSpace);
    }
    // The path is checked after the exception: what was written before the disk filled up must
    // have been removed.
    EXPECT_FALSE(QFile::exists(qpath(path)));
    // A file that fits is written whole.
    ImageProcessUtils::save2BMP(cv::Mat(40, 30, CV_8UC3, cv::Scalar(1, 2, 3)),
                                image_test::pageRecord(ColorMode::Color, 30, 40, 300, qpath(path)));
    // 40 rows of 92 bytes plus 54 make 3734 bytes. They fit only if the failed write gave its
    // space back.
    EXPECT_EQ(image_test::readWithBmptopnm(path).height, 40);
}

// --- thumbnails ---

struct ThumbCase {
    // Source size, then the expected thumbnail size. The sizes fit a box of 105 by 102 with the
    // proportions kept.
    int width;
    int height;
    int thumbWidth;
    int thumbHeight;
};

class Thumbnails : public ::testing::TestWithParam<ThumbCase> {};

// The QImage and cv::Mat overloads must agree on the size. Only sizes are compared, so the fill
// values do not matter.
TEST_P(Thumbnails, FitTheBoxInSinglePrecision)
{
    const ThumbCase c = GetParam();
    QImage image(c.width, c.height, QImage::Format_Grayscale8);
    image.fill(128);
    const QImage fromQt = ImageProcessUtils::getThumbnail(image);
    EXPECT_EQ(fromQt.size(), QSize(c.thumbWidth, c.thumbHeight));
    // cv::Mat takes rows before columns, so height comes first here, unlike in QImage.
    const QImage fromCv = ImageProcessUtils::getThumbnail(cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(fromCv.size(), QSize(c.thumbWidth, c.thumbHeight));
}

// 2480 x 3508 is limited by height: 2480 * 102 / 3508 = 72.1. 3000 x 10 would be 0.35 high and is
// held at 1, and 50 x 60 is enlarged by 1.7 to 85 x 102.
INSTANTIATE_TEST_SUITE_P(Sizes, Thumbnails,
                         ::testing::Values(ThumbCase{2480, 3508, 72, 102}, ThumbCase{3508, 2480, 105, 74},
                                           ThumbCase{2480, 2480, 102, 102}, ThumbCase{4960, 3507, 105, 74},
                                           ThumbCase{2480, 1169, 105, 49}, ThumbCase{3000, 10, 105, 1},
                                           ThumbCase{50, 60, 85, 102}));

TEST(Thumbnails, OpenCvColoursBecomeRgbAndNullStaysNull)
{
    // Blue in OpenCV's order. Without the channel swap the thumbnail would come out red.
    cv::Mat blue(300, 200, CV_8UC3, cv::Scalar(255, 0, 0));
    const QImage thumb = ImageProcessUtils::getThumbnail(blue);
    EXPECT_EQ(thumb.format(), QImage::Format_RGB888);
    EXPECT_EQ(thumb.pixel(10, 10), qRgb(0, 0, 255));
    EXPECT_TRUE(ImageProcessUtils::getThumbnail(QImage()).isNull());
    EXPECT_TRUE(ImageProcessUtils::getThumbnail(cv::Mat()).isNull());
}

TEST(MatToQImage, CopiesRowsOfViewsAndOwnsThem)
{
    cv::Mat big(20, 30, CV_8UC3);
    cv::randu(big, 0, 255);
    // Rows of the view are 90 bytes apart in the big image but only 33 bytes long, so one block
    // copy of 7 * 33 bytes would be wrong.
    const cv::Mat view = big(cv::Rect(3, 4, 11, 7));  // rows not continuous
    QImage image = ImageProcessUtils::mat2Qimage(view);
    // A packed copy of the view to compare against, taken before the big image is let go.
    const cv::Mat expected = view.clone();
    big.release();
    ASSERT_EQ(image.size(), QSize(11, 7));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // 11 pixels of 3 bytes with no padding. Rows that QImage allocates by itself are aligned to
    // four bytes and would be 36 long.
    EXPECT_EQ(image.bytesPerLine(), 33);
    // The bytes must match unchanged, so mat2Qimage does not swap channels as getThumbnail does. A
    // blue-green-red image passed in would show red and blue exchanged.
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(0, std::memcmp(image.constScanLine(y), expected.ptr(y), 33)) << y;

    cv::Mat grey(5, 3, CV_8UC1, cv::Scalar(200));
    const QImage g = ImageProcessUtils::mat2Qimage(grey);
    EXPECT_EQ(g.format(), QImage::Format_Grayscale8);
    // The last pixel of an image 3 wide and 5 high, whose 3-byte rows are not a multiple of four
    // either.
    EXPECT_EQ(qGray(g.pixel(2, 4)), 200);
    EXPECT_TRUE(ImageProcessUtils::mat2Qimage(cv::Mat()).isNull());
}

}  // namespace
