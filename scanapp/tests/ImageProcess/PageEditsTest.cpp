// Page edits: turning page files, edge whitening, background removal and the raw buffer byte operations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <opencv2/imgcodecs.hpp>

#include <cstring>

#include "ImageTestSupport.h"
#include "ScanDriver/ScanException.h"
#include "TempSpace.h"
#include "Util/ImageFiles.h"
#include "Util/ImageProcessUtils.h"
#include "testing/TempDir.h"

using image_test::qpath;
using image_test::spath;
using kovrel::ColorMode;
using kovrel::EdgeEraseType;
using PageResult = ImageProcessUtils::PageResult;

namespace {

// A 300 x 400 page file whose top left 50 x 50 block is black, the rest a mid grey (or the colour (200, 100, 50)).
kovrel::ImageInfo markedPage(const std::string& path, ColorMode mode, int width = 300, int height = 400)
{
    // The record comes first because its bytesPerLine gives the row length used to paint into the
    // raw data.
    kovrel::ImageInfo info = image_test::pageRecord(mode, width, height, 300, qpath(path));
    QByteArray data = image_test::uniformPage(mode, width, height, mode == ColorMode::BlackWhite ? 255 : 128);
    const std::uint32_t bpl = info.bytesPerLine;
    for (int y = 0; y < 50; ++y) {
        if (mode == ColorMode::BlackWhite) {
            // 50 / 8 = 6 whole bytes blacken pixels 0 to 47. The last two need the next byte: 0x3F
            // is 00111111, where the leading zero bits are black and the other six pixels stay
            // white.
            std::memset(data.data() + y * bpl, 0, 50 / 8);
            data[static_cast<int>(y * bpl + 6)] = static_cast<char>(0x3F);  // pixels 48, 49 black
        } else {
            std::memset(data.data() + y * bpl, 0, 50 * (mode == ColorMode::Color ? 3 : 1));
        }
    }
    // Colours the rows below the block. In rows 0 to 49 the pixels right of the block keep the
    // grey 128, so tests that look for the colour must sample from row 50 on.
    if (mode == ColorMode::Color)
        for (int y = 50; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                char* p = data.data() + y * bpl + 3 * x;
                p[0] = static_cast<char>(200);
                p[1] = 100;
                p[2] = 50;
            }
    EXPECT_TRUE(ImageProcessUtils::getImgByData(info, data).save(info.filePath, "BMP"));
    // Has to follow the save, since it changes the header of the file just written. The rotate
    // test relies on the 11811 pixels per metre found there.
    ImageProcessUtils::resetBmpInfoHeader(info);
    return info;
}

// --- rotate ---

struct RotateCase {
    // The turn is clockwise, so Rotate270 is a quarter turn to the left.
    RotateFlags flag;
    // True for the quarter turns, where width and height change places.
    bool swaps;
    QPoint black;  // where a pixel of the black block lands (304 x 400 page)
};

// Each case runs through three colour modes, with a new folder and page for each of them.
class Rotate : public ::testing::TestWithParam<RotateCase> {};

TEST_P(Rotate, TurnsClockwiseAndKeepsTheFormat)
{
    const RotateCase c = GetParam();
    for (ColorMode mode : {ColorMode::Gray, ColorMode::BlackWhite, ColorMode::Color}) {
        SCOPED_TRACE(static_cast<int>(mode));
        kovrel_testing::TempDir dir;
        // The width is 304 and not 300 because a black-and-white page file is a multiple of 8
        // wide. That way the expected positions hold for the three modes alike.
        const kovrel::ImageInfo info = markedPage(dir.file("p.bmp"), mode, 304, 400);
        const std::string before = image_test::fileBytes(dir.file("p.bmp"));
        const PageResult r = ImageProcessUtils::rotate(info, c.flag);
        ASSERT_FALSE(r.second.isNull());
        // The turned page replaces the file it came from, so the old header has to be read before
        // the call.
        EXPECT_EQ(r.first.filePath, info.filePath);
        EXPECT_EQ(r.first.width, c.swaps ? 400u : 304u);
        EXPECT_EQ(r.first.height, c.swaps ? 304u : 400u);
        const std::string after = image_test::fileBytes(dir.file("p.bmp"));
        // 54 bytes are the BMP file header and info header together. Without them the read at
        // offset 28 would run past the end.
        ASSERT_GE(after.size(), 54u);
        EXPECT_EQ(after.substr(0, 2), "BM");
        EXPECT_EQ(image_test::le16(after, 28), image_test::le16(before, 28));  // bits per pixel kept
        EXPECT_EQ(image_test::bmpPpmX(dir.file("p.bmp")), 11811u);
        const image_test::Pixels px = image_test::readWithBmptopnm(dir.file("p.bmp"));
        ASSERT_EQ(px.width, static_cast<int>(r.first.width));
        // The point followed is (10, 10). A clockwise quarter turn moves (x, y) to (height - 1 -
        // y, x), so on a page 400 high it lands at (389, 10).
        EXPECT_EQ(px.at(c.black.x(), c.black.y()), 0);
        // The middle of the page is outside the block in each case, so an entirely black result
        // does not pass.
        EXPECT_NE(px.at(px.width / 2, px.height / 2), 0);
    }
}

// The value 7 matches none of the other three flags. It must give a valid result with the page
// unturned, not an error.
INSTANTIATE_TEST_SUITE_P(Flags, Rotate,
                         ::testing::Values(RotateCase{Rotate90, true, {399 - 10, 10}},
                                           RotateCase{Rotate180, false, {303 - 10, 399 - 10}},
                                           RotateCase{Rotate270, true, {10, 303 - 10}},
                                           RotateCase{static_cast<RotateFlags>(7), false, {10, 10}}));

// The whitened copy ends in .whiten, so a writer that picks its format from the file name would
// have nothing to go by. The turned file must still be an 8-bit BMP.
TEST(RotateFiles, WhitenedPagesStayBmp)
{
    kovrel_testing::TempDir dir;
    const kovrel::ImageInfo page = markedPage(dir.file("p.bmp"), ColorMode::Gray);
    const PageResult whitened = ImageProcessUtils::edgeErase(page, EdgeEraseType::Inside, QRect(100, 100, 10, 10));
    ASSERT_EQ(whitened.first.filePath, page.filePath + ".whiten");
    const PageResult r = ImageProcessUtils::rotate(whitened.first, Rotate90);
    ASSERT_FALSE(r.second.isNull());
    const std::string bytes = image_test::fileBytes(r.first.filePath.toStdString());
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(image_test::le16(bytes, 28), 8);
    int w = 0, h = 0;
    // ASSERT, because w and h have no meaningful value when the header cannot be read.
    ASSERT_TRUE(GetBmpWH(r.first.filePath.toUtf8().constData(), &w, &h, nullptr, nullptr));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    // Only the page and its whitened copy are in the folder (the turned file replaced the copy).
    EXPECT_EQ(QDir(qpath(dir.path())).entryList(QDir::Files).size(), 2);
}

// A failed turn is reported by a null preview and an empty record, not by an exception, and the
// file on disk must remain as it was.
TEST(RotateFiles, UnreadableOrUnwritablePagesGiveAnEmptyResult)
{
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Gray, 10, 10, 300, qpath(dir.file("missing.bmp")));
    PageResult r = ImageProcessUtils::rotate(info, Rotate90);
    EXPECT_TRUE(r.second.isNull());
    EXPECT_TRUE(r.first.filePath.isEmpty());
    EXPECT_EQ(r.first.width, 0u);
    EXPECT_FALSE(QFile::exists(info.filePath));

    // 300 bytes are more than a BMP header needs, so the file is rejected for its content and not
    // for being short.
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("text.bmp"), std::string(300, 't')));
    info.filePath = qpath(dir.file("text.bmp"));
    EXPECT_TRUE(ImageProcessUtils::rotate(info, Rotate180).second.isNull());
    EXPECT_TRUE(image_test::fileBytes(dir.file("text.bmp")) == std::string(300, 't'));

    // The skip comes after the cases that need no special file system, so they run everywhere and
    // their failures still count.
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "the full-disk case needs a private mount namespace";
    job_test::Tmpfs small(96);
    ASSERT_TRUE(small.mounted()) << small.why();
    // A page of 61 KB on a 96 KiB file system: its turned copy does not fit beside it.
    const kovrel::ImageInfo page = markedPage(small.path() + "/p.bmp", ColorMode::Gray, 200, 300);
    const std::string before = image_test::fileBytes(small.path() + "/p.bmp");
    r = ImageProcessUtils::rotate(page, Rotate90);
    EXPECT_TRUE(r.second.isNull());
    EXPECT_EQ(r.first.width, 0u);
    EXPECT_TRUE(image_test::fileBytes(small.path() + "/p.bmp") == before) << "the page changed";
    // Hidden files are counted too, so a temporary file left beside the page is found whatever its
    // name.
    EXPECT_EQ(QDir(qpath(small.path())).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A page small enough to wait in the writer's buffer until its file is closed, on a full disk.
    ASSERT_TRUE(QFile::remove(qpath(small.path() + "/p.bmp")));
    // 60 x 60 pixels and the header come to under 5 KB. The page must be written before the disk
    // is filled, or it would not fit itself.
    const kovrel::ImageInfo tiny = markedPage(small.path() + "/t.bmp", ColorMode::Gray, 60, 60);
    const std::string tinyBefore = image_test::fileBytes(small.path() + "/t.bmp");
    ASSERT_TRUE(job_test::fillFileSystem(small.path() + "/filler"));
    r = ImageProcessUtils::rotate(tiny, Rotate90);
    EXPECT_TRUE(r.second.isNull());
    EXPECT_TRUE(image_test::fileBytes(small.path() + "/t.bmp") == tinyBefore) << "the page changed";
    // The two files are the page and the filler.
    EXPECT_EQ(QDir(qpath(small.path())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// --- edgeErase ---

// The page read back through ReadBMP: rows top first, one byte per pixel for grey.
std::vector<std::uint8_t> readGrey(const QString& path, kovrel::ImageInfo* info)
{
    // ReadBMP fills in the record and returns an array that the caller must release with delete[].
    // It is copied into a vector so that a failing assertion in a test cannot leak it.
    char* buffer = ReadBMP(path, *info);
    // An unreadable file gives an empty vector, so callers should check the size or the record
    // before they index it.
    if (buffer == nullptr)
        return {};
    std::vector<std::uint8_t> out(buffer, buffer + info->bytesPerLine * info->height);
    delete[] buffer;
    return out;
}

// QRect built from two points includes both corners, so columns 10 and 109 belong to the kept part
// while 9 and 110 do not. Each pixel is checked, which catches an edge that is off by one.
TEST(EdgeErase, OutsideKeepsExactlyTheRectangle)
{
    kovrel_testing::TempDir dir;
    const kovrel::ImageInfo page = markedPage(dir.file("p.bmp"), ColorMode::Gray);
    // (10, 20) to (109, 219): 100 x 200.
    const PageResult r = ImageProcessUtils::edgeErase(page, EdgeEraseType::Outside, QRect(QPoint(10, 20), QPoint(109, 219)));
    ASSERT_FALSE(r.second.isNull());
    // The original page stays on disk and the new record points back to it through oldFilePath.
    EXPECT_EQ(r.first.oldFilePath, page.filePath);
    EXPECT_EQ(r.first.filePath, page.filePath + ".whiten");
    EXPECT_TRUE(QFile::exists(page.filePath));
    kovrel::ImageInfo read;
    const std::vector<std::uint8_t> px = readGrey(r.first.filePath, &read);
    ASSERT_EQ(read.width, 300u);
    ASSERT_EQ(read.height, 400u);
    EXPECT_EQ(read.resolution, kovrel::DPI_300);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 300; ++x) {
            const bool inside = x >= 10 && x <= 109 && y >= 20 && y <= 219;
            // The kept rectangle overlaps the black block from (10, 20) to (49, 49), so both tones
            // must survive inside it.
            const int original = x < 50 && y < 50 ? 0 : 128;
            ASSERT_EQ(px[y * 300 + x], inside ? original : 255) << x << "," << y;
        }
}

// The complement of the test above, in three colour modes and with an outside reader. The columns
// 10 and 109 do not fall on byte borders, so the black-and-white case needs single bits changed.
TEST(EdgeErase, InsideWhitensExactlyTheBlockAndReadsBackUpright)
{
    kovrel_testing::TempDir dir;
    for (ColorMode mode : {ColorMode::Gray, ColorMode::Color, ColorMode::BlackWhite}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const kovrel::ImageInfo page = markedPage(dir.file("p" + std::to_string(static_cast<int>(mode)) + ".bmp"), mode);
        const PageResult r = ImageProcessUtils::edgeErase(page, EdgeEraseType::Inside, QRect(QPoint(10, 20), QPoint(109, 219)));
        ASSERT_FALSE(r.second.isNull());
        const image_test::Pixels px = image_test::readWithBmptopnm(r.first.filePath.toStdString());
        // The page file of a black-and-white page is 304 wide (a multiple of 8).
        ASSERT_EQ(px.width, mode == ColorMode::BlackWhite ? 304 : 300);
        // Every third pixel is enough here. The nearest columns sampled around the left edge are
        // 9, outside, and 12, inside.
        for (int y = 0; y < 400; y += 3)
            for (int x = 0; x < 300; x += 3) {
                const bool inside = x >= 10 && x <= 109 && y >= 20 && y <= 219;
                const bool black = x < 50 && y < 50;
                if (inside)
                    ASSERT_EQ(px.at(x, y, 0), 255) << x << "," << y;
                else if (black)
                    ASSERT_EQ(px.at(x, y, 0), 0) << x << "," << y;
                else
                    ASSERT_NE(px.at(x, y, 0), 0) << x << "," << y;
            }
        // ReadBMP gives the top row first: the black block is at the buffer's top left.
        kovrel::ImageInfo read;
        char* buffer = ReadBMP(r.first.filePath, read);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(read.colorMode, mode);
        EXPECT_EQ(static_cast<std::uint8_t>(buffer[0]), 0);  // pixel (0, 0) black in every form
        // First pixel of the bottom row. The 200 is the red value, so ReadBMP delivers colour as
        // red, green, blue, and 0xFF stands for eight white pixels.
        EXPECT_EQ(static_cast<std::uint8_t>(buffer[read.bytesPerLine * 399]),
                  mode == ColorMode::Color ? 200 : (mode == ColorMode::Gray ? 128 : 0xFF));
        delete[] buffer;
    }
}

// From column 40 to column 39 the width is 39 - 40 + 1 = 0. Such an empty rectangle is valid and
// keeps nothing, whereas a negative width is refused in the next test.
TEST(EdgeErase, ZeroWidthOutsideWhitensEverything)
{
    kovrel_testing::TempDir dir;
    const kovrel::ImageInfo page = markedPage(dir.file("p.bmp"), ColorMode::Gray);
    const PageResult r = ImageProcessUtils::edgeErase(page, EdgeEraseType::Outside, QRect(QPoint(40, 30), QPoint(39, 200)));
    ASSERT_FALSE(r.second.isNull());
    kovrel::ImageInfo read;
    const std::vector<std::uint8_t> px = readGrey(r.first.filePath, &read);
    // Without this check an empty vector from a failed read would pass the loop below.
    ASSERT_EQ(px.size(), 300u * 400u);
    for (std::uint8_t v : px)
        ASSERT_EQ(v, 255);
}

TEST(EdgeErase, RectanglesNotInsideTheImageAreRefused)
{
    kovrel_testing::TempDir dir;
    const kovrel::ImageInfo page = markedPage(dir.file("p.bmp"), ColorMode::Gray);
    // The page is 300 x 400, and each rectangle breaks one limit. The fifth and sixth have
    // acceptable sizes and end one pixel too far: 250 + 51 = 301 and 350 + 51 = 401.
    const QRect bad[] = {QRect(-1, 0, 10, 10),  QRect(0, -1, 10, 10),  QRect(0, 0, 301, 10), QRect(0, 0, 10, 401),
                         QRect(250, 0, 51, 10), QRect(0, 350, 10, 51), QRect(0, 0, -5, 10)};
    for (const QRect& rect : bad) {
        const PageResult r = ImageProcessUtils::edgeErase(page, EdgeEraseType::Outside, rect);
        EXPECT_TRUE(r.second.isNull()) << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        EXPECT_TRUE(r.first.filePath.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(page.filePath + ".whiten"));
    // Reaching exactly to the right and bottom edges is inside.
    EXPECT_FALSE(ImageProcessUtils::edgeErase(page, EdgeEraseType::Inside, QRect(250, 350, 50, 50)).second.isNull());
    // The empty rectangle fits any page, so the refusal comes from the missing file.
    kovrel::ImageInfo missing = page;
    missing.filePath = qpath(dir.file("missing.bmp"));
    EXPECT_TRUE(ImageProcessUtils::edgeErase(missing, EdgeEraseType::Inside, QRect(0, 0, 0, 0)).second.isNull());
}

// Unlike rotate, which returns an empty result, edgeErase throws when its copy cannot be written.
// The page takes 61 KB of the 96 KiB, so a copy of the same size does not fit.
TEST(EdgeErase, UnwritableCopyThrowsNoDiskSpace)
{
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "needs a private mount namespace";
    job_test::Tmpfs small(96);
    ASSERT_TRUE(small.mounted()) << small.why();
    const kovrel::ImageInfo page = markedPage(small.path() + "/p.bmp", ColorMode::Gray, 200, 300);
    try {
        ImageProcessUtils::edgeErase(page, EdgeEraseType::Inside, QRect(0, 0, 5, 5));
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::NoDiskSpace);
    }
    // The incomplete copy is removed and the original is kept, so the edit can be repeated once
    // there is space.
    EXPECT_FALSE(QFile::exists(page.filePath + ".whiten"));
    EXPECT_TRUE(QFile::exists(page.filePath));
}

// --- removeBackGround ---

struct Region {
    // A run of this many pixels in reading order, which may go over several rows.
    int count;
    std::uint8_t value;
};

// after has one entry for each region, in the same order.
struct BackgroundCase {
    const char* what;
    std::vector<Region> regions;
    // Each region's value afterwards.
    std::vector<std::uint8_t> after;
};

// The fixture holds nothing. Each case builds its page in the test body.
class RemoveBackground : public ::testing::TestWithParam<BackgroundCase> {};

// The pixels are laid out as rows of 100 in a stride of 104, with 0x77 in the four spare bytes.
// Pixel 250 is thus row 2, column 50, at byte 2 x 104 + 50 = 258.
TEST_P(RemoveBackground, WhitensOnlyTheBackgroundTone)
{
    const BackgroundCase& c = GetParam();
    std::vector<std::uint8_t> values;
    for (const Region& r : c.regions)
        values.insert(values.end(), static_cast<std::size_t>(r.count), r.value);
    // The runs must fill whole rows, or the height would be rounded down and the last pixels left
    // out of the page.
    ASSERT_EQ(values.size() % 100, 0u);
    const int height = static_cast<int>(values.size() / 100);
    std::vector<std::uint8_t> page(static_cast<std::size_t>(height) * 104, 0x77);
    for (int y = 0; y < height; ++y)
        std::memcpy(page.data() + y * 104, values.data() + y * 100, 100);
    // The arguments after the buffer are the bits per pixel, the bytes per row, the width and the
    // height. The page is changed in place.
    EXPECT_TRUE(ImageProcessUtils::removeBackGround(page.data(), 8, 104, 100, height));
    std::size_t at = 0;
    for (std::size_t k = 0; k < c.regions.size(); ++k)
        for (int i = 0; i < c.regions[k].count; ++i, ++at)
            ASSERT_EQ(page[(at / 100) * 104 + at % 100], c.after[k]) << "region " << k;
    // Padding has to be left out of both the counting and the whitening. Its value 0x77 differs
    // from the tones in the table, so a change to it would be noticed.
    for (int y = 0; y < height; ++y)
        for (int p = 100; p < 104; ++p)
            ASSERT_EQ(page[y * 104 + p], 0x77);  // row padding untouched
}

// A page changes when one tone can be taken as its background, and near tones go with it. With a
// background of 200, the 150 is 50 away and turns white, while the text at 20 is 180 away and
// stays. Where white or black outnumbers the grey tone, or each grey has too few pixels, the
// values come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Pages, RemoveBackground,
    ::testing::Values(
        BackgroundCase{"all white", {{1000, 255}}, {255}},
        BackgroundCase{"only black and white", {{600, 255}, {400, 0}}, {255, 0}},
        BackgroundCase{"dark background with light marks", {{1000, 5}, {100, 200}, {100, 5}}, {255, 200, 255}},
        BackgroundCase{"light grey background and dark text", {{800, 200}, {150, 20}, {50, 150}}, {255, 20, 255}},
        BackgroundCase{"white outnumbers the grey tone", {{500, 255}, {400, 150}, {100, 30}}, {255, 150, 30}},
        BackgroundCase{"near-white background snaps to white", {{700, 250}, {300, 40}}, {250, 40}},
        BackgroundCase{"black outnumbers the grey tone", {{600, 0}, {300, 180}, {100, 60}}, {0, 180, 60}},
        BackgroundCase{"the grey tone outnumbers the near-white ones", {{300, 250}, {200, 254}, {500, 170}}, {250, 254, 255}},
        BackgroundCase{"too few of any tone", {{5, 100}, {5, 120}, {90, 255}}, {100, 120, 255}}),
    [](const ::testing::TestParamInfo<BackgroundCase>& info) { return std::to_string(info.index); });

TEST(RemoveBackgroundColour, UsesTheWeightedLuminanceOfBlueGreenRed)
{
    // Background (blue 100, green 200, red 220): luminance (11 x 220 + 16 x 200 + 5 x 100) / 32 = 191.
    // Text (blue 10, green 10, red 200): luminance 75, more than 64 away.
    const int width = 50, height = 20, bpl = 152;
    // 50 pixels take 150 bytes and the stride is 152, so each row ends in two bytes of 0x33 that
    // must survive.
    std::vector<std::uint8_t> page(bpl * height, 0x33);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = page.data() + y * bpl + 3 * x;
            const bool text = x < 5;
            // Byte order is blue, green, red, the order of BMP pixels and the reverse of the raw
            // pages.
            p[0] = text ? 10 : 100;
            p[1] = text ? 10 : 200;
            p[2] = text ? 200 : 220;
        }
    EXPECT_TRUE(ImageProcessUtils::removeBackGround(page.data(), 24, bpl, width, height));
    // A whitened pixel is set to 255 in its three channels, otherwise a tint would remain. The
    // text pixel checked after it keeps its own colour.
    EXPECT_EQ(page[3 * 10], 255);
    EXPECT_EQ(page[3 * 10 + 1], 255);
    EXPECT_EQ(page[3 * 10 + 2], 255);
    EXPECT_EQ(page[0], 10);
    EXPECT_EQ(page[2], 200);
    // Byte 150 is the first padding byte of row 0.
    EXPECT_EQ(page[150], 0x33);
}

// --- raw buffer operations ---

TEST(RawBuffers, ReverseImageInvertsTheCountedBytes)
{
    // The buffer is ten bytes longer than the count passed in, so a loop that handles whole blocks
    // and runs over the end is caught.
    std::vector<char> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i);
    EXPECT_TRUE(ImageProcessUtils::reverseImage(data.data(), 99990, ColorMode::Gray));
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(static_cast<std::uint8_t>(data[i]), i < 99990 ? 255 - (i & 0xFF) : (i & 0xFF)) << i;
    // A null buffer is reported by the return value and not by an exception.
    EXPECT_FALSE(ImageProcessUtils::reverseImage(nullptr, 10, ColorMode::Gray));
}

// A set bit becomes 255 and a clear one 0, highest bit first: 0xA5 is 10100101, and the top two
// bits of 0xC0 give pixels 8 and 9.
TEST(RawBuffers, Mono2GrayExpandsBitsToBytes)
{
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::BlackWhite, 10, 2, 300, "p.bmp");
    // Ten pixels need two bytes. The third one makes a padding byte, 0x00 in the first row and
    // 0xFF in the second, that must not reach the output.
    info.bytesPerLine = 3;
    // The length is passed explicitly because the data contains a zero byte, at which a plain C
    // string would end.
    const QByteArray data("\xA5\xC0\x00\x01\x40\xFF", 6);
    const auto [grey, record] = ImageProcessUtils::mono2Gray(data, info);
    // The mode stays BlackWhite although each pixel now takes a byte. The new row length of 10 is
    // what shows the expanded form.
    EXPECT_EQ(record.colorMode, ColorMode::BlackWhite);
    EXPECT_EQ(record.bytesPerLine, 10u);
    ASSERT_EQ(grey.size(), 20);
    const std::uint8_t row0[] = {255, 0, 255, 0, 0, 255, 0, 255, 255, 255};
    const std::uint8_t row1[] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 255};
    EXPECT_EQ(0, std::memcmp(grey.constData(), row0, 10));
    EXPECT_EQ(0, std::memcmp(grey.constData() + 10, row1, 10));
    try {
        // Five bytes against 3 x 2 = 6. The length has to be checked before the loop reads the
        // last row.
        ImageProcessUtils::mono2Gray(data.left(5), info);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The start and the end of the message are compared separately, and the text between the
        // last opening bracket and its closing one is left open.
        EXPECT_TRUE(std::string(e.what()).find("[src/Util/ImageProcessUtils][mono2Gray][") == 0) << e.what();
        EXPECT_TRUE(std::string(e.what()).find("]: grayData.length() != info.bytesPerLine * info.height") !=
                    std::string::npos);
    }
}

TEST(RawBuffers, Mono2GrayThenSave2BmpGivesTheSamePage)
{
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::BlackWhite, 37, 5, 300, qpath(dir.file("m.bmp")));
    const QByteArray data = image_test::rawPage(ColorMode::BlackWhite, 37, 5);
    const auto [grey, record] = ImageProcessUtils::mono2Gray(data, info);
    // The record returned by mono2Gray has to be passed on, not info: its bytesPerLine matches the
    // expanded rows of 37 bytes.
    ImageProcessUtils::save2BMP(grey.constData(), record);
    const image_test::Pixels px = image_test::readWithBmptopnm(dir.file("m.bmp"));
    ASSERT_EQ(px.width, 37);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(px.at(x, y), image_test::patternValue(ColorMode::BlackWhite, x, y, 0));
}

// Two pixels take 6 bytes of the 8-byte stride. Swapping triples straight through the buffer would
// mix the padding 7, 8 with the 11 of the next row, so each row must start again at its own
// offset.
TEST(RawBuffers, Rgb2BgrSwapsThePixelsOfEachRowOnly)
{
    kovrel::ImageInfo info = image_test::pageRecord(ColorMode::Color, 2, 2, 300, "p.bmp");
    info.bytesPerLine = 8;
    char data[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    ImageProcessUtils::rgb2Bgr(data, info);
    const char expected[] = {3, 2, 1, 6, 5, 4, 7, 8, 13, 12, 11, 16, 15, 14, 17, 18};
    EXPECT_EQ(0, std::memcmp(data, expected, sizeof data));
}

}  // namespace
