// Page image operations on hand-read bitmaps: background removal, blank test, grey and halftone copies, bad headers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/WorkNames.h"
#include "Image/BmpFile.h"
#include "Image/PageOperations.h"
#include "TestSupport.h"
#include "common/HalftoneTables.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;

namespace {

// Pixel levels of an 8-bit page, row 0 first in memory (as the routines see them).
using Levels = std::vector<std::vector<int>>;

Levels uniform(int width, int height, int level)
{
    return Levels(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width), level));
}

// Paints count pixels of the page (row by row) with level.
void paint(Levels& page, int count, int level)
{
    for (auto& row : page) {
        for (int& v : row) {
            if (count-- <= 0)
                return;
            v = level;
        }
    }
}

std::vector<unsigned char> buffer8(const Levels& page, int rowBytes)
{
    std::vector<unsigned char> data(page.size() * rowBytes, 0xEE);
    for (size_t y = 0; y < page.size(); ++y) {
        for (size_t x = 0; x < page[y].size(); ++x)
            data[y * rowBytes + x] = static_cast<unsigned char>(page[y][x]);
    }
    return data;
}

// A 1-bit (black and white: levels below 128 black), 8-bit (grey palette) or 24-bit (b, g, r all = level) bitmap
// file of the levels. A 1-bit page's palette is black then white, as the JPEG tool writes it, or white then black
// with whiteFirst, as the halftoned copies are.
void writePage(const QString& path, const Levels& page, int bits, int dpi = 200, bool whiteFirst = false)
{
    const int width = static_cast<int>(page.front().size());
    const int height = static_cast<int>(page.size());
    const int rowBytes = bmpStoredRowBytes(bits, width);
    QByteArray pixels(rowBytes * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (bits == 1) {
                if ((page[y][x] < 128) == whiteFirst)
                    pixels[y * rowBytes + x / 8] = static_cast<char>(pixels[y * rowBytes + x / 8] | (0x80 >> (x % 8)));
            } else if (bits == 8) {
                pixels[y * rowBytes + x] = static_cast<char>(page[y][x]);
            } else {
                for (int c = 0; c < 3; ++c)
                    pixels[y * rowBytes + 3 * x + c] = static_cast<char>(page[y][x]);
            }
        }
    }
    QByteArray palette;
    if (bits == 1) {
        palette = whiteFirst ? QByteArray("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8)
                             : QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    } else if (bits == 8) {
        palette.resize(1024);
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<char>(i);
            palette[4 * i + 3] = 0;
        }
    }
    BmpFileHeader file;
    file.bfOffBits = static_cast<uint32_t>(54 + palette.size());
    file.bfSize = static_cast<uint32_t>(file.bfOffBits + pixels.size());
    BmpInfoHeader info;
    info.biWidth = width;
    info.biHeight = height;
    info.biBitCount = static_cast<uint16_t>(bits);
    info.biSizeImage = static_cast<uint32_t>(pixels.size());
    info.biXPelsPerMeter = info.biYPelsPerMeter = bmpPelsPerMeter(dpi);
    ASSERT_TRUE(writeBmp(path, file, info, palette, pixels));
}

class PageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        scansvr_test::ensureApp();
        scansvr_test::useDataFolder(m_dir.path());
    }
    QString file(const char* name) const { return QString::fromStdString(m_dir.file(name)); }
    TempDir m_dir;
};

TEST(RemoveBackGround, DominantLevelCases)
{
    struct Case {
        const char* name;
        std::function<Levels()> page;
        // level -> level after the removal
        std::vector<std::pair<int, int>> expect;
    };
    const Case cases[] = {
        {"uniform 240 with text: 176..255 white, text and 175 stay",
         [] {
             Levels p = uniform(100, 50, 240);
             paint(p, 40, 0);
             p[20][10] = 176;
             p[20][11] = 175;
             return p;
         },
         {{240, 255}, {0, 0}, {176, 255}, {175, 175}}},
        {"already white: counts of other levels below 11",
         [] {
             Levels p = uniform(100, 50, 255);
             paint(p, 10, 120);
             return p;
         },
         {{255, 255}, {120, 120}}},
        {"250 with grey area at 200 and a band at 150: the background moves to 200",
         [] {
             Levels p = uniform(100, 50, 250);
             paint(p, 1500, 200);
             paint(p, 300, 150);
             paint(p, 20, 60);
             return p;
         },
         {{250, 255}, {200, 255}, {150, 255}, {60, 60}}},
        {"250 with grey area at 200 only: N(200) equals N(255), nothing changes",
         [] {
             Levels p = uniform(100, 50, 250);
             paint(p, 1500, 200);
             return p;
         },
         {{250, 250}, {200, 200}}},
        {"mostly black at 5: every level up to 64 turns white",
         [] {
             Levels p = uniform(100, 50, 5);
             paint(p, 10, 64);
             paint(p, 5, 65);
             return p;
         },
         {{5, 255}, {64, 255}, {65, 65}}},
        {"mostly black at 5 but pure white outnumbers it: nothing changes",
         [] {
             Levels p = uniform(100, 50, 255);
             paint(p, 2000, 5);
             return p;
         },
         {{5, 5}, {255, 255}}},
    };
    for (const Case& c : cases) {
        const Levels page = c.page();
        const int rowBytes = 104;
        std::vector<unsigned char> data = buffer8(page, rowBytes);
        bool changed = false;
        EXPECT_EQ(RemoveBackGround(data.data(), 8, rowBytes, 100, 50, &changed), 1) << c.name;
        // Whether it changed anything is told as it is.
        EXPECT_EQ(changed, data != buffer8(page, rowBytes)) << c.name;
        for (const auto& [before, after] : c.expect) {
            bool seen = false;
            for (size_t y = 0; y < page.size(); ++y) {
                for (size_t x = 0; x < page[y].size(); ++x) {
                    if (page[y][x] == before) {
                        seen = true;
                        ASSERT_EQ(data[y * rowBytes + x], after) << c.name << " level " << before;
                    }
                }
            }
            EXPECT_TRUE(seen) << c.name << " level " << before;
        }
        // The padding of each row is never touched.
        for (size_t y = 0; y < page.size(); ++y)
            EXPECT_EQ(data[y * rowBytes + 100], 0xEE) << c.name;
    }
}

TEST(RemoveBackGround, ColourPixelsUseQtGreyOfRedGreenBlue)
{
    // Background blue 250, green 240, red 230 (memory order b, g, r): level (11*230 + 16*240 + 5*250) >> 5 = 238.
    const int width = 20, height = 10, rowBytes = 60;
    std::vector<unsigned char> data(static_cast<size_t>(rowBytes) * height);
    for (int i = 0; i < width * height; ++i) {
        data[3 * i] = 250;
        data[3 * i + 1] = 240;
        data[3 * i + 2] = 230;
    }
    // Dark text pixels (level 0).
    for (int i = 0; i < 15; ++i)
        data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = 0;
    RemoveBackGround(data.data(), 24, rowBytes, width, height);
    EXPECT_EQ(data[3 * 50], 255);
    EXPECT_EQ(data[3 * 50 + 1], 255);
    EXPECT_EQ(data[3 * 50 + 2], 255);
    EXPECT_EQ(data[0], 0);
}

// Rows narrower than the page's width in pixels: a black-and-white page (its rows hold width / 8 bytes) keeps every
// byte, and nothing beside the rows is read or written, as with rows shorter than the width they name.
TEST(RemoveBackGround, PagesOfOneBitAndShortRowsStayWithinTheirRows)
{
    struct Case {
        const char* name;
        int bits;
        int width;
        int rowBytes;
    };
    const Case cases[] = {
        {"1-bit page of text, 4-byte rows", 1, 64, 8},
        {"1-bit page of 600 dpi, padded rows", 1, 5100, 640},
        {"8-bit rows shorter than the width", 8, 100, 60},
        {"24-bit rows shorter than the width", 24, 100, 150},
    };
    for (const Case& c : cases) {
        const int height = 20;
        const size_t page = static_cast<size_t>(c.rowBytes) * height;
        // Grey text bytes (level 170) with a little variety, then a guard of the width that the rows must not reach.
        std::vector<unsigned char> data(page + 3 * static_cast<size_t>(c.width), 0x5A);
        for (size_t i = 0; i < page; ++i)
            data[i] = static_cast<unsigned char>(i % 7 == 0 ? 0x00 : 0xAA);
        const std::vector<unsigned char> before = data;
        bool changed = true;
        EXPECT_EQ(RemoveBackGround(data.data(), c.bits, c.rowBytes, c.width, height, &changed), 1) << c.name;
        EXPECT_EQ(changed, c.bits != 1) << c.name;
        for (size_t i = page; i < data.size(); ++i)
            ASSERT_EQ(data[i], 0x5A) << c.name << ": byte " << i - page << " beyond the rows";
        if (c.bits == 1)
            EXPECT_EQ(data, before) << c.name;
        else
            EXPECT_NE(data, before) << c.name;  // the part of the rows that the rows hold is still cleaned
    }
}

TEST_F(PageFiles, BlankPageTable)
{
    struct Case {
        const char* name;
        int bits;
        std::function<Levels()> page;
        bool blank;
    };
    // A letter of a few lines at 1 bit per pixel: 8 lines of 30 rows, each row a twentieth dark (1.2 % of the page's
    // bits, below the 2 % of a blank page).
    auto letter = [] {
        Levels p = uniform(400, 1000, 255);
        for (int line = 0; line < 8; ++line)
            for (int y = 100 + 60 * line; y < 130 + 60 * line; ++y)
                for (int x = 0; x < 400; x += 20)
                    p[y][x] = 0;
        return p;
    };
    auto speck = [] {
        Levels p = uniform(400, 1000, 255);
        for (int y = 500; y < 510; ++y)
            for (int x = 200; x < 212; ++x)
                p[y][x] = 0;
        return p;
    };
    struct OneBit {
        const char* name;
        std::function<Levels()> page;
        bool whiteFirst;
        bool blank;
    };
    const OneBit oneBit[] = {
        {"1-bit letter of 8 lines, black first in the palette", letter, false, false},
        {"1-bit letter of 8 lines, white first in the palette", letter, true, false},
        {"1-bit white page with a speck of dust, black first", speck, false, true},
        {"1-bit white page with a speck of dust, white first", speck, true, true},
        {"1-bit page all black, white first", [] { return uniform(400, 100, 0); }, true, false},
    };
    for (const OneBit& c : oneBit) {
        const QString path = file("blank1.bmp");
        writePage(path, c.page(), 1, 200, c.whiteFirst);
        EXPECT_EQ(IsBlankPage(path), c.blank) << c.name;
    }

    const Case cases[] = {
        {"white 8-bit page, every level 230 or more", 8, [] { return uniform(200, 100, 230); }, true},
        {"one row with 10 % dark pixels", 8,
         [] {
             Levels p = uniform(200, 100, 255);
             for (int x = 0; x < 20; ++x)
                 p[50][x] = 0;
             return p;
         },
         false},
        {"3000 rows, 59 rows with 10 marked pixels", 8,
         [] {
             Levels p = uniform(200, 3000, 255);
             for (int y = 0; y < 59; ++y)
                 for (int x = 0; x < 10; ++x)
                     p[y * 50][x] = 100;
             return p;
         },
         true},
        {"3000 rows, 60 rows with 10 marked pixels", 8,
         [] {
             Levels p = uniform(200, 3000, 255);
             for (int y = 0; y < 60; ++y)
                 for (int x = 0; x < 10; ++x)
                     p[y * 50][x] = 100;
             return p;
         },
         false},
        {"24-bit page with a grey band of 3 % of the pixels, few per row", 24,
         [] {
             Levels p = uniform(200, 100, 255);
             for (int y = 0; y < 100; ++y)
                 for (int x = 0; x < 6; ++x)
                     p[y][x * 30] = 229;
             return p;
         },
         false},
        {"24-bit white page with a dot", 24,
         [] {
             Levels p = uniform(200, 100, 240);
             p[3][3] = 0;
             return p;
         },
         true},
    };
    for (const Case& c : cases) {
        const QString path = file("blank.bmp");
        writePage(path, c.page(), c.bits);
        EXPECT_EQ(IsBlankPage(path), c.blank) << c.name;
    }
}

TEST_F(PageFiles, BadHeadersGiveTheFailureResult)
{
    // Valid 24-bit page, then headers that lie about it.
    const QString good = file("good.bmp");
    writePage(good, uniform(40, 20, 100), 24);
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    struct Case {
        const char* name;
        int offset;      // header field to change (-1: truncate the file)
        uint32_t value;
    };
    const Case cases[] = {
        {"height 0", 22, 0},
        {"negative height", 22, static_cast<uint32_t>(-20)},
        {"width 0", 18, 0},
        {"rows too short for the width", 34, 40 * 20},
        {"more pixel bytes than the file holds", 34, 0x10000000},
        {"image size beyond 2 GiB", 34, 0xFFFFFFF0u},
        {"width far beyond the rows", 18, 0x7FFFFFFF},
        {"truncated pixels", -1, 0},
    };
    for (const Case& c : cases) {
        QByteArray changed = bytes;
        if (c.offset < 0) {
            changed.truncate(200);
        } else {
            for (int i = 0; i < 4; ++i)
                changed[c.offset + i] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
        }
        const QString path = file("bad.bmp");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(changed);
        out.close();
        BmpImage image;
        EXPECT_NE(readBmp(path, image), BmpRead::Ok) << c.name;
        EXPECT_FALSE(IsBlankPage(path)) << c.name;
        QString removed;
        EXPECT_EQ(ImageRemoveBK(path, removed), 0) << c.name;
        EXPECT_FALSE(ColorBmpToGray(300, path, file("gray.bmp"))) << c.name;
        EXPECT_FALSE(ColorBmpToBW(path, file("bw.bmp"), 300)) << c.name;
        EXPECT_TRUE(QFileInfo::exists(path)) << c.name;
    }
    // Fewer than 54 bytes.
    QFile tiny(file("tiny.bmp"));
    ASSERT_TRUE(tiny.open(QIODevice::WriteOnly));
    tiny.write("BM1234");
    tiny.close();
    BmpImage image;
    EXPECT_EQ(readBmp(file("tiny.bmp"), image), BmpRead::NoHeader);
    EXPECT_EQ(readBmp(file("missing.bmp"), image), BmpRead::OpenFailed);
}

TEST_F(PageFiles, GreyCopyOfAColourPage)
{
    // 8-bit sources are refused and stay as they are.
    const QString grey8 = file("grey8.bmp");
    writePage(grey8, uniform(30, 10, 77), 8);
    const QByteArray before = [&] { QFile f(grey8); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_FALSE(ColorBmpToGray(300, grey8, file("out8.bmp")));
    EXPECT_FALSE(QFileInfo::exists(file("out8.bmp")));
    QFile again(grey8);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);

    // A 24-bit page 101 pixels wide: gray rows of 104 bytes, padding 0xFF, 11811 pixels per metre.
    const int width = 101, height = 7;
    const int srcRow = bmpStoredRowBytes(24, width);
    QByteArray pixels(srcRow * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[y * srcRow + 3 * x + c] = static_cast<char>((x * 7 + y * 13 + c * 50) & 0xFF);
    BmpFileHeader fh;
    fh.bfOffBits = 54;
    fh.bfSize = static_cast<uint32_t>(54 + pixels.size());
    BmpInfoHeader ih;
    ih.biWidth = width;
    ih.biHeight = height;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<uint32_t>(pixels.size());
    ASSERT_TRUE(writeBmp(file("colour.bmp"), fh, ih, QByteArray(), pixels));
    ASSERT_TRUE(ColorBmpToGray(300, file("colour.bmp"), file("gray.bmp")));

    BmpImage gray;
    ASSERT_EQ(readBmp(file("gray.bmp"), gray), BmpRead::Ok);
    EXPECT_EQ(gray.info.biBitCount, 8);
    EXPECT_EQ(gray.info.biSizeImage, 104u * height);
    EXPECT_EQ(gray.rowBytes(), 104);
    EXPECT_EQ(gray.info.biXPelsPerMeter, 11811);
    EXPECT_EQ(gray.info.biYPelsPerMeter, 11811);
    EXPECT_EQ(gray.file.bfOffBits, 1078u);
    EXPECT_EQ(gray.file.bfSize, 1078u + 104u * height);
    EXPECT_EQ(gray.info.biClrUsed, 256u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(static_cast<unsigned char>(gray.pixels[y * 104 + 101 + x]), 0xFF);
    }
    // An independent reader sees the same grey levels, rows in the same order.
    const QImage read(file("gray.bmp"));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), QSize(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 17) {
            const auto* s = reinterpret_cast<const unsigned char*>(pixels.constData()) + y * srcRow + 3 * x;
            const int expected = (11 * s[0] + 16 * s[1] + 5 * s[2]) >> 5;
            EXPECT_EQ(qGray(read.pixel(x, height - 1 - y)), expected) << x << "," << y;
        }
    }
}

TEST(Halftone, PacksBitsAndWritesNothingBeyond)
{
    unsigned char src[40];
    for (unsigned char& v : src)
        v = 0;
    unsigned char dst[8];
    std::fill(std::begin(dst), std::end(dst), 0xAA);
    ASSERT_TRUE(HalftoneDither(src, 10, dst, 0));
    EXPECT_EQ(dst[0], 0xFF);
    EXPECT_EQ(dst[1], 0xC0);  // pixels 8 and 9 in bits 7 and 6, the rest 0
    EXPECT_EQ(dst[2], 0xAA);

    // Each pixel against the threshold of its line and column.
    for (int line : {0, 5, 17}) {
        for (unsigned i = 0; i < 40; ++i)
            src[i] = static_cast<unsigned char>(i * 6);
        std::fill(std::begin(dst), std::end(dst), 0x55);
        ASSERT_TRUE(HalftoneDither(src, 40, dst, line));
        for (unsigned i = 0; i < 40; ++i) {
            const bool black = src[i] < HT_TABLE_600[line % 16][i % 16];
            EXPECT_EQ((dst[i / 8] >> (7 - i % 8)) & 1, black ? 1 : 0) << line << ":" << i;
        }
        EXPECT_EQ(dst[5], 0x55);
    }
    dst[0] = 0x77;
    EXPECT_TRUE(HalftoneDither(src, 0, dst, 3));
    EXPECT_EQ(dst[0], 0);
    EXPECT_FALSE(HalftoneDither(nullptr, 4, dst, 0));
    EXPECT_FALSE(HalftoneDither(src, 4, nullptr, 0));
}

TEST_F(PageFiles, BlackAndWhiteCopyIsHalftoned)
{
    // Grey ramp, 24 bits, 37 x 5.
    Levels page = uniform(37, 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x)
            page[y][x] = x * 7;
    writePage(file("ramp.bmp"), page, 24);
    ASSERT_TRUE(ColorBmpToBW(file("ramp.bmp"), file("bw.bmp"), 300));
    EXPECT_FALSE(QFileInfo::exists(file("ramp.bmp")));  // the source goes

    BmpImage bw;
    ASSERT_EQ(readBmp(file("bw.bmp"), bw), BmpRead::Ok);
    EXPECT_EQ(bw.info.biBitCount, 1);
    EXPECT_EQ(bw.file.bfOffBits, 62u);
    EXPECT_EQ(bw.rowBytes(), 8);  // ceil(37 / 8) = 5, rounded up to 8
    EXPECT_EQ(bw.info.biXPelsPerMeter, 11811);
    // The top row of the page (last in the file) is screen line 0.
    for (int y = 0; y < 5; ++y) {
        const int line = 4 - y;
        for (int x = 0; x < 37; ++x) {
            const bool black = page[y][x] < HT_TABLE_600[line][x % 16];
            const int bit = (static_cast<unsigned char>(bw.pixels[y * 8 + x / 8]) >> (7 - x % 8)) & 1;
            EXPECT_EQ(bit, black ? 1 : 0) << x << "," << y;
        }
    }
    // Qt reads it: palette index 1 is black.
    const QImage read(file("bw.bmp"));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.depth(), 1);
    EXPECT_EQ(qGray(read.pixel(0, 0)), 0);

    // A source of 1 bit is copied; a conversion onto itself keeps the file.
    ASSERT_TRUE(ColorBmpToBW(file("bw.bmp"), file("copy.bmp"), 300));
    EXPECT_TRUE(QFileInfo::exists(file("copy.bmp")));
    writePage(file("self.bmp"), page, 8);
    ASSERT_TRUE(ColorBmpToBW(file("self.bmp"), file("self.bmp"), 300));
    BmpImage self;
    ASSERT_EQ(readBmp(file("self.bmp"), self), BmpRead::Ok);
    EXPECT_EQ(self.info.biBitCount, 1);
    EXPECT_FALSE(ColorBmpToBW(QString(), file("x.bmp"), 300));
}

TEST_F(PageFiles, RemovalWritesBesideThePageAndKeepsBlankPages)
{
    Levels page = uniform(200, 100, 240);
    for (int y = 40; y < 60; ++y)
        for (int x = 20; x < 120; ++x)
            page[y][x] = 0;
    writePage(file("page.bmp"), page, 8);
    QString out;
    ASSERT_EQ(ImageRemoveBK(file("page.bmp"), out), 1);
    EXPECT_EQ(out, file("page_rbg.bmp"));
    const QImage cleaned(out);
    ASSERT_FALSE(cleaned.isNull());
    EXPECT_EQ(qGray(cleaned.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(cleaned.pixel(30, 50)), 0);

    // A PNG page goes through a BMP and comes back as PNG.
    QImage png(200, 100, QImage::Format_RGB32);
    png.fill(QColor(240, 240, 240));
    for (int x = 10; x < 150; ++x)
        for (int y = 40; y < 45; ++y)
            png.setPixel(x, y, qRgb(0, 0, 0));
    ASSERT_TRUE(png.save(file("p.png")));
    ASSERT_EQ(ImageRemoveBK(file("p.png"), out), 1);
    EXPECT_EQ(out, file("p_rbg.png"));
    EXPECT_EQ(qGray(QImage(out).pixel(0, 0)), 255);

    writePage(file("white.bmp"), uniform(200, 100, 250), 8);
    EXPECT_EQ(ImageRemoveBK(file("white.bmp"), out), -1);
    EXPECT_FALSE(QFileInfo::exists(file("white_rbg.bmp")));
}

TEST(WorkNames, SuffixChangesTouchOnlyTheFileName)
{
    EXPECT_EQ(replaceSuffix("/home/jpg.user/scan.jpg", "bmp"), "/home/jpg.user/scan.bmp");
    EXPECT_EQ(replaceSuffix("/a.tif/b", "bmp"), "/a.tif/b.bmp");
    EXPECT_EQ(insertBeforeSuffix("/x.bmp/page.bmp", "_r"), "/x.bmp/page_r.bmp");
    EXPECT_EQ(insertBeforeSuffix("/x/page", "_1"), "/x/page_1");
    EXPECT_EQ(removeFinalExtension("/a.txt/b.txt", ".txt"), "/a.txt/b");
    EXPECT_EQ(removeFinalExtension("/a.txt/b.pdf", ".txt"), "/a.txt/b.pdf");
    EXPECT_EQ(fileStem("/d.pdf/name.pdf.pdf"), "name.pdf");
    EXPECT_EQ(fileSuffix("/d.pdf/name"), "");
    EXPECT_EQ(timeStamp().size(), 15);
}

// A reserved stem is never given twice while it is held, by this process or by another that shares the folder
// (such as a second receiver of the same user); once every name of a stem is given back, the stem itself comes
// again. A folder where no claim can be made (gone) still never gives one name twice in this process.
TEST(WorkNames, ReservationsNeverShareAFamily)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    const QString stem = QStringLiteral("scan_20240101120000");
    const QString first = reserveWorkStem(folder, stem);
    const QString second = reserveWorkStem(folder, stem);
    EXPECT_EQ(first, stem);
    EXPECT_EQ(second, stem + "-2");
    // Another process reserves "page" and ends holding it.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        _exit(reserveWorkStem(folder, QStringLiteral("page")) == QLatin1String("page") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reserveWorkStem(folder, QStringLiteral("page")), QStringLiteral("page-2"));
    releaseWorkStem(folder, first);
    const QString third = reserveWorkStem(folder, stem);
    EXPECT_NE(third, second);
    releaseWorkStem(folder, second);
    releaseWorkStem(folder, third);
    EXPECT_EQ(reserveWorkStem(folder, stem), stem);

    const QString gone = folder + "/gone";
    EXPECT_EQ(reserveWorkStem(gone, QStringLiteral("page")), QStringLiteral("page"));
    EXPECT_EQ(reserveWorkStem(gone, QStringLiteral("page")), QStringLiteral("page-2"));
}

// Page image files deleted aside give their working names back once they are gone; one that cannot be deleted (a
// folder stands under its name) stays and keeps its name taken, and nothing else changes: the others go, the bytes
// waiting count down, the deletions after it are done.
TEST(WorkNames, DeletedAsideTheyAreGivenBackOnceTheirFilesAreGone)
{
    TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    const QString gone = reserveWorkStem(folder, "gone");
    const QString stuck = reserveWorkStem(folder, "stuck");
    const QStringList files{folder + "/gone_1.bmp", folder + "/stuck_1.bmp", folder + "/gone_2.bmp"};
    for (const QString& file : {files[0], files[2]}) {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkpath(files[1] + "/inside"));
    const quint64 first = deletePageFilesAside(::PageFiles{files, folder, {gone, stuck}, 3000});
    const QString later = folder + "/later_1.bmp";
    {
        QFile made(later);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    const quint64 second = deletePageFilesAside(::PageFiles{{later}, folder, {}, 100});
    EXPECT_GT(second, first);
    waitForPageFileDeletions(second);
    EXPECT_FALSE(QFileInfo::exists(files[0]));
    EXPECT_TRUE(QFileInfo(files[1]).isDir());
    EXPECT_FALSE(QFileInfo::exists(files[2]));
    EXPECT_FALSE(QFileInfo::exists(later));
    EXPECT_EQ(pageFileBytesToDelete(), 0);
    EXPECT_EQ(reserveWorkStem(folder, "gone"), "gone");
    EXPECT_EQ(reserveWorkStem(folder, "stuck"), "stuck-2");
}

}  // namespace
