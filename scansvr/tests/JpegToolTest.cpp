// The JPEG tool kovrel_jpegtool on inputs from cjpeg, ImageMagick and tiffcp, read back with djpeg, tiffinfo and Qt.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <utility>

#include <tiffio.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QFile>
#include <QColor>
#include <QRegularExpression>

#include "DocSupport.h"
#include "Image/BmpFile.h"
#include "imaging/PageBounds.h"
#include "testing/HeaderTiff.h"
#include "testing/RunProgram.h"
#include "testing/TestEnv.h"

using namespace scansvr_test;
using kovrel::imaging::kMaxPagesPerFile;
using kovrel::imaging::withinLargestPage;

namespace {

class JpegTool : public ::testing::Test {
protected:
    int tool(const QString& mode, const QString& input, const QString& output, std::string* out = nullptr)
    {
        return run({kovrel_testing::programPath("kovrel_jpegtool"), str(folders.data()), str(mode), str(input),
                    str(output)},
                   out);
    }
    QString in(const char* name) const { return folders.in(name); }
    DocFolders folders;
};

TEST_F(JpegTool, BmpFromJpegKeepsDepthAndResolution)
{
    struct Case {
        bool grey;
        int bits;
    };
    for (const Case& c : {Case{false, 24}, Case{true, 8}}) {
        const QString jpeg = in("scan $(x) 'q'.jpg");
        ASSERT_TRUE(makeJpeg(jpeg, 321, 123, c.grey, 300));
        const QString bmp = in("scan $(x) 'q'.bmp");
        ASSERT_EQ(tool("BMP", jpeg, bmp), 1);
        BmpImage image;
        ASSERT_EQ(readBmp(bmp, image), BmpRead::Ok);
        EXPECT_EQ(image.info.biBitCount, c.bits);
        EXPECT_EQ(image.info.biWidth, 321);
        EXPECT_EQ(image.info.biHeight, 123);  // bottom-up
        EXPECT_EQ(image.info.biXPelsPerMeter, 11811);
        const QImage read(bmp);
        ASSERT_FALSE(read.isNull());
        EXPECT_EQ(read.size(), QSize(321, 123));
        // The dark block of the page sits where cjpeg had it.
        EXPECT_LT(qGray(read.pixel(120, 35)), 60);
        EXPECT_GT(qGray(read.pixel(10, 100)), 150);
    }
}

// The pixel rows of a bitmap from a JPEG are the rows djpeg decodes, bottom-up, as BGR or
// grey, each padded with zeros to 4 bytes, right after the headers and the palette.
TEST_F(JpegTool, BmpRowsAreThoseDjpegDecodes)
{
    struct Case {
        int width;
        int height;
        bool grey;
    };
    for (const Case& c : {Case{321, 123, false}, Case{250, 97, true}, Case{64, 40, false}, Case{33, 5, true}}) {
        const QString jpeg = in("rows.jpg");
        const QString pnm = in("rows.pnm");
        const QString bmp = in("rows.bmp");
        ASSERT_TRUE(makeJpeg(jpeg, c.width, c.height, c.grey, 200));
        ASSERT_EQ(tool("BMP", jpeg, bmp), 1);
        ASSERT_EQ(run({"djpeg", "-pnm", "-outfile", str(pnm), str(jpeg)}), 0);
        // djpeg's header: magic, width height, maximum, one line each.
        const QByteArray decoded = readAll(pnm);
        int at = 0;
        for (int line = 0; line < 3; ++line)
            at = decoded.indexOf('\n', at) + 1;
        const int channels = c.grey ? 1 : 3;
        const int stored = ((c.width * channels + 3) / 4) * 4;
        QByteArray rows;
        for (int y = c.height - 1; y >= 0; --y) {
            QByteArray row = decoded.mid(at + y * c.width * channels, c.width * channels);
            for (int x = 0; !c.grey && x < c.width; ++x)
                std::swap(row.data()[3 * x], row.data()[3 * x + 2]);
            rows += row + QByteArray(stored - row.size(), '\0');
        }
        const QByteArray written = readAll(bmp);
        const int offset = kBmpHeaderBytes + (c.grey ? 1024 : 0);
        EXPECT_EQ(written.size(), offset + rows.size()) << c.width;
        EXPECT_TRUE(written.mid(offset) == rows) << c.width << "x" << c.height;
    }
}

TEST_F(JpegTool, MultiPageTiffGivesNumberedBitmaps)
{
    const QString tiff = in("three.tif");
    ASSERT_TRUE(makeTiff(tiff, 3, 60, 40));
    const QString work = folders.data() + "/pages.bmp";
    ASSERT_EQ(tool("BMP", tiff, work), 1);
    EXPECT_FALSE(QFileInfo::exists(work));
    for (int i = 1; i <= 3; ++i) {
        const QImage page(folders.data() + QString("/pages_%1.bmp").arg(i));
        ASSERT_FALSE(page.isNull()) << i;
        EXPECT_EQ(page.size(), QSize(60, 40));
        EXPECT_EQ(qRed(page.pixel(5, 5)), 230 - 40 * (i - 1)) << i;
        EXPECT_EQ(qRound(page.dotsPerMeterX() * 0.0254), 300);
    }
    EXPECT_FALSE(QFileInfo::exists(folders.data() + "/pages_4.bmp"));

    // A bilevel TIFF (CCITT G4 from ImageMagick) becomes a 1-bit bitmap.
    const QString bw = in("bw.tif");
    ASSERT_EQ(run({"convert", "-size", "64x32", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 15,31",
                   "-monochrome", "-compress", "Group4", str(bw)}),
              0);
    ASSERT_EQ(tool("BMP", bw, in("bw.bmp")), 1);
    BmpImage image;
    ASSERT_EQ(readBmp(in("bw.bmp"), image), BmpRead::Ok);
    EXPECT_EQ(image.info.biBitCount, 1);
    const QImage read(in("bw.bmp"));
    EXPECT_EQ(qGray(read.pixel(3, 3)), 0);
    EXPECT_EQ(qGray(read.pixel(40, 3)), 255);
}

TEST_F(JpegTool, JpegAndTiffOutputs)
{
    QImage page(200, 100, QImage::Format_RGB32);
    page.fill(QColor(250, 240, 230));
    page.setDotsPerMeterX(7874);
    page.setDotsPerMeterY(7874);
    ASSERT_TRUE(page.save(in("page.bmp"), "BMP"));
    QImage grey(150, 90, QImage::Format_Grayscale8);
    grey.fill(128);
    ASSERT_TRUE(grey.save(in("grey.png"), "PNG"));

    for (const char* mode : {"JPEG", "JPG"}) {
        ASSERT_EQ(tool(mode, in("page.bmp"), in("page.jpg")), 1) << mode;
        std::string out;
        ASSERT_EQ(run({"djpeg", "-outfile", str(in("page.ppm")), str(in("page.jpg"))}, &out), 0) << out;
        EXPECT_EQ(QImage(in("page.ppm")).size(), QSize(200, 100));
        EXPECT_EQ(qRound(QImage(in("page.jpg")).dotsPerMeterX() * 0.0254), 200);
    }

    // A list file: every image becomes a page.
    writeAll(in("list.txt"), (in("page.bmp") + "\n" + in("grey.png") + "\n\n").toUtf8());
    for (const char* mode : {"TIFF", "TIF"}) {
        ASSERT_EQ(tool(mode, in("list.txt"), in("all.tiff")), 1) << mode;
        std::string info;
        ASSERT_EQ(run({"tiffinfo", str(in("all.tiff"))}, &info), 0);
        EXPECT_EQ(QString::fromStdString(info).count("TIFF Directory at offset"), 2) << info;
        EXPECT_NE(info.find("Image Width: 150 Image Length: 90"), std::string::npos) << info;
        EXPECT_NE(info.find("min-is-black"), std::string::npos) << info;
    }
    // A single image.
    ASSERT_EQ(tool("TIFF", in("page.bmp"), in("one.tiff")), 1);
    std::string info;
    ASSERT_EQ(run({"tiffinfo", str(in("one.tiff"))}, &info), 0);
    EXPECT_EQ(QString::fromStdString(info).count("TIFF Directory at offset"), 1);
    EXPECT_NE(info.find("RGB color"), std::string::npos);
}

TEST_F(JpegTool, BlackAndWhiteInPlace)
{
    const QString jpeg = in("bw me.jpg");
    ASSERT_TRUE(makeJpeg(jpeg, 200, 160, false, 200));
    ASSERT_EQ(tool("JPEG_BW", jpeg, jpeg), 1);
    const QImage read(jpeg);
    ASSERT_FALSE(read.isNull());
    EXPECT_TRUE(read.isGrayscale());
    int extremes = 0;
    for (int y = 0; y < read.height(); ++y)
        for (int x = 0; x < read.width(); ++x)
            extremes += qGray(read.pixel(x, y)) < 40 || qGray(read.pixel(x, y)) > 215;
    EXPECT_GT(extremes, read.width() * read.height() * 95 / 100);
    EXPECT_EQ(qRound(read.dotsPerMeterX() * 0.0254), 200);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(jpeg).path()).entryList(QDir::Files).filter("part").size(), 0);
}

TEST_F(JpegTool, FailuresExitWithoutOutput)
{
    writeAll(in("text.jpg"), "not an image at all\n");
    struct Case {
        const char* name;
        QString mode;
        QString input;
    };
    const Case cases[] = {
        {"missing input", "BMP", in("missing.jpg")},
        {"not an image", "BMP", in("text.jpg")},
        {"unknown mode", "PNG", in("text.jpg")},
        {"JPEG_BW of a non-JPEG", "JPEG_BW", in("text.jpg")},
        {"list naming a missing image", "TIFF", in("text.jpg")},
        {"truncated JPEG", "JPEG", in("short.jpg")},
    };
    ASSERT_TRUE(makeJpeg(in("full.jpg"), 100, 100, false));
    writeAll(in("short.jpg"), readAll(in("full.jpg")).left(300));
    for (const Case& c : cases) {
        const QString out = in("out.file");
        std::string text;
        EXPECT_EQ(tool(c.mode, c.input, out, &text), 2) << c.name;
        EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
        EXPECT_NE(text.find("kovrel_jpegtool:"), std::string::npos) << c.name << text;
    }
    EXPECT_EQ(run({kovrel_testing::programPath("kovrel_jpegtool"), "BMP", "x"}), 2);
}

// A page image that cannot be written whole (here: beyond the file size limit, whose
// signal is ignored, so that the writes fail) is a failure for want of room (4), not
// the input's, with no output and no temporary file left beside it.
TEST_F(JpegTool, ABitmapThatCannotBeWrittenWholeFailsWithoutOutput)
{
    ASSERT_TRUE(makeJpeg(in("page.jpg"), 1200, 900, false, 300));
    const QString out = in("limited.bmp");
    std::string text;
    const int status = run({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 512; exec \"$@\"", "limited",
                            kovrel_testing::programPath("kovrel_jpegtool"), str(folders.data()), "BMP",
                            str(in("page.jpg")), str(out)},
                           &text);
    EXPECT_EQ(status, 4) << text;
    EXPECT_NE(text.find("cannot write"), std::string::npos) << text;
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(QDir(QFileInfo(out).path()).entryList({"limited.bmp*"}, QDir::Files).size(), 0);
    // Without the limit the same page converts.
    EXPECT_EQ(tool("BMP", in("page.jpg"), out), 1);
}

// ------------------------------------------------------------ BMP pages

// The colour of palette index i in a hand-made BMP: colours, or greys from black to white.
QColor handMadeColour(int i, int colours, bool grey)
{
    if (grey) {
        const int g = 255 * i / (colours - 1);
        return QColor(g, g, g);
    }
    return QColor(20 * i, 255 - 40 * i, 40 * i);
}

// A BMP of width x 3 pixels written byte by byte: pixel (x, y) has palette
// index (x + y) % colours, or, without a palette, the colour of that index.
QByteArray handMadeBmp(int bits, bool topDown, int colours, int width = 5, bool grey = false)
{
    const int height = 3;
    const bool indexed = bits <= 8;
    QByteArray palette;
    for (int i = 0; indexed && i < colours; ++i) {
        const QColor c = handMadeColour(i, colours, grey);
        palette += QByteArray(1, char(c.blue())) + char(c.green()) + char(c.red()) + '\0';
    }
    const int stride = (width * bits + 31) / 32 * 4;
    QByteArray rows;
    for (int r = 0; r < height; ++r) {
        const int y = topDown ? r : height - 1 - r;
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            const int index = (x + y) % colours;
            if (indexed) {
                const int bit = x * bits;
                row[bit / 8] = char(uint8_t(row[bit / 8]) | (index << (8 - bits - bit % 8)));
            } else {
                const int at = x * bits / 8;
                row[at] = char(40 * index);
                row[at + 1] = char(255 - 40 * index);
                row[at + 2] = char(20 * index);
            }
        }
        rows += row;
    }
    BmpFileHeader file;
    BmpInfoHeader info;
    info.biWidth = width;
    info.biHeight = topDown ? -height : height;
    info.biBitCount = static_cast<uint16_t>(bits);
    info.biClrUsed = indexed ? colours : 0;
    info.biSizeImage = rows.size();
    info.biXPelsPerMeter = info.biYPelsPerMeter = 11811;
    file.bfOffBits = kBmpHeaderBytes + palette.size();
    file.bfSize = file.bfOffBits + rows.size();
    return encodeBmpHeaders(file, info) + palette + rows;
}

// BMP pages are read by hand, every depth this tool and Qt's writer make and a top-down page among them; grey
// pages wider than a byte of pixels, whose whole bytes are read at once and the rest pixel by pixel.
TEST_F(JpegTool, BmpPagesOfEveryDepth)
{
    struct Case {
        int bits;
        bool topDown;
        int colours;
        int width;
        bool grey;
    };
    for (const Case& c : {Case{1, false, 2, 5, false}, Case{4, false, 5, 5, false}, Case{8, false, 3, 5, false},
                          Case{8, true, 3, 5, false}, Case{24, false, 4, 5, false}, Case{32, false, 4, 5, false},
                          Case{24, true, 4, 5, false}, Case{1, false, 2, 19, true}, Case{1, true, 2, 16, true},
                          Case{4, false, 5, 19, true}, Case{8, false, 3, 19, true}}) {
        const std::string what = std::to_string(c.bits) + (c.grey ? " bits grey " : " bits ") +
                                 std::to_string(c.width) + (c.topDown ? " wide top-down" : " wide");
        writeAll(in("hand.bmp"), handMadeBmp(c.bits, c.topDown, c.colours, c.width, c.grey));
        const QString out = folders.data() + "/hand out.bmp";
        ASSERT_EQ(tool("BMP", in("hand.bmp"), out), 1) << what;
        const QImage page(out);
        ASSERT_EQ(page.size(), QSize(c.width, 3)) << what;
        EXPECT_EQ(qRound(page.dotsPerMeterX() * 0.0254), 300);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(QColor(page.pixel(x, y)), handMadeColour((x + y) % c.colours, c.colours, c.grey))
                    << what << " " << x << "," << y;
            }
        }
    }
    // Compressed rows are not read: the receiver's pages never have them.
    QByteArray rle = handMadeBmp(8, false, 3);
    rle[30] = 1;
    writeAll(in("rle.bmp"), rle);
    EXPECT_EQ(tool("BMP", in("rle.bmp"), folders.data() + "/rle out.bmp"), 2);
}

// ------------------------------------------------------------ CMYK TIFF pages

// How a CMYK test page is stored.
struct CmykLayout {
    const char* name;
    int bits;          // 8 or 16
    bool separate;     // one plane per ink
    bool tiled;        // 16 x 16 tiles instead of strips
    uint16_t compression;
    int samples;       // 4, or 5 with an extra alpha sample
};

// A 64 x 48 CMYK page: the top left quarter red (no cyan, full magenta and
// yellow), the top right blue (full cyan and magenta), the bottom half grey
// (black ink at half). Written with libtiff as scanners and office programs do.
bool writeCmykTiff(const QString& path, const CmykLayout& l)
{
    const uint32_t width = 64, height = 48;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
    if (l.samples == 5) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (l.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    }
    const int max = l.bits == 16 ? 65535 : 255;
    // Ink s of pixel (x, y), 0..max.
    auto ink = [&](uint32_t x, uint32_t y, int s) -> unsigned {
        if (s == 4)
            return max;  // opaque
        if (y >= height / 2)
            return s == 3 ? max / 2 : 0;
        const bool red = x < width / 2;
        const int inks[2][4] = {{max, max, 0, 0}, {0, max, max, 0}};  // blue, red
        return inks[red ? 1 : 0][s];
    };
    const int planes = l.separate ? l.samples : 1;
    const int perPixel = l.separate ? 1 : l.samples;
    const int bytes = l.bits / 8;
    // One block of rows (a strip or a row of tiles) at a time.
    auto fill = [&](std::vector<uint8_t>& buffer, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int plane) {
        buffer.assign(static_cast<size_t>(w) * h * perPixel * bytes, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int s = 0; s < perPixel; ++s) {
                    const unsigned v = x0 + x < width && y0 + y < height ? ink(x0 + x, y0 + y, l.separate ? plane : s) : 0;
                    uint8_t* at = buffer.data() + ((static_cast<size_t>(y) * w + x) * perPixel + s) * bytes;
                    if (bytes == 2) {
                        const uint16_t wide = static_cast<uint16_t>(v);
                        std::memcpy(at, &wide, 2);
                    } else {
                        *at = static_cast<uint8_t>(v);
                    }
                }
    };
    std::vector<uint8_t> buffer;
    bool ok = true;
    for (int p = 0; p < planes && ok; ++p) {
        for (uint32_t y = 0; y < height && ok; y += 16) {
            if (l.tiled) {
                for (uint32_t x = 0; x < width && ok; x += 16) {
                    fill(buffer, x, y, 16, 16, p);
                    ok = TIFFWriteTile(tiff, buffer.data(), x, y, 0, static_cast<uint16_t>(p)) >= 0;
                }
            } else {
                fill(buffer, 0, y, width, 16, p);
                ok = TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, static_cast<uint16_t>(p)), buffer.data(),
                                           static_cast<tmsize_t>(buffer.size())) >= 0;
            }
        }
    }
    TIFFClose(tiff);
    return ok;
}

// CMYK TIFFs become RGB pages, converted as the tool converts CMYK JPEG files.
TEST_F(JpegTool, CmykTiffPagesBecomeRgb)
{
    const CmykLayout layouts[] = {
        {"8-bit", 8, false, false, COMPRESSION_ADOBE_DEFLATE, 4},
        {"16-bit", 16, false, false, COMPRESSION_ADOBE_DEFLATE, 4},
        {"8-bit planes", 8, true, false, COMPRESSION_NONE, 4},
        {"16-bit planes", 16, true, false, COMPRESSION_LZW, 4},
        {"CMYK JPEG inside", 8, false, false, COMPRESSION_JPEG, 4},
        {"16-bit tiles", 16, false, true, COMPRESSION_ADOBE_DEFLATE, 4},
        {"8-bit tiles of planes", 8, true, true, COMPRESSION_PACKBITS, 4},
        {"16-bit with alpha", 16, false, false, COMPRESSION_NONE, 5},
    };
    for (const CmykLayout& l : layouts) {
        const QString tiff = in("cmyk.tif");
        ASSERT_TRUE(writeCmykTiff(tiff, l)) << l.name;
        const QString bmp = in("cmyk.bmp");
        QFile::remove(bmp);
        std::string text;
        ASSERT_EQ(tool("BMP", tiff, bmp, &text), 1) << l.name << ": " << text;
        const QImage page(bmp);
        ASSERT_EQ(page.size(), QSize(64, 48)) << l.name;
        EXPECT_EQ(qRound(page.dotsPerMeterX() * 0.0254), 300) << l.name;
        const int tolerance = l.compression == COMPRESSION_JPEG ? 12 : 1;
        const struct {
            int x, y;
            QColor colour;
        } spots[] = {{4, 4, QColor(255, 0, 0)}, {60, 4, QColor(0, 0, 255)}, {30, 40, QColor(128, 128, 128)}};
        for (const auto& spot : spots) {
            const QColor got(page.pixel(spot.x, spot.y));
            EXPECT_NEAR(got.red(), spot.colour.red(), tolerance) << l.name << " at " << spot.x << "," << spot.y;
            EXPECT_NEAR(got.green(), spot.colour.green(), tolerance) << l.name << " at " << spot.x << "," << spot.y;
            EXPECT_NEAR(got.blue(), spot.colour.blue(), tolerance) << l.name << " at " << spot.x << "," << spot.y;
        }
    }
    // A CMYK page among others of a multi-page file, and a CMYK TIFF turned into a JPEG.
    ASSERT_TRUE(writeCmykTiff(in("cmyk16.tif"), layouts[1]));
    ASSERT_TRUE(makeTiff(in("two.tif"), 2, 64, 48));
    ASSERT_EQ(run({"tiffcp", str(in("two.tif")), str(in("cmyk16.tif")), str(in("three.tif"))}), 0);
    ASSERT_EQ(tool("BMP", in("three.tif"), folders.data() + "/mixed.bmp"), 1);
    EXPECT_EQ(QColor(QImage(folders.data() + "/mixed_3.bmp").pixel(60, 4)), QColor(0, 0, 255));
    ASSERT_EQ(tool("JPEG", in("cmyk16.tif"), in("cmyk.jpg")), 1);
    const QColor red(QImage(in("cmyk.jpg")).pixel(4, 4));
    EXPECT_GT(red.red(), 230);
    EXPECT_LT(red.blue(), 30);
}

// Grey TIFF pages of 1, 2 and 4 bits in tiles 13 pixels wide. The TIFF format asks for
// multiples of 16, libtiff still reads such files: the second tile of each row starts inside a byte.
TEST_F(JpegTool, TilesThatStartInsideAByteArePlacedBitByBit)
{
    const uint32_t width = 26, height = 16, tileWidth = 13;
    for (const uint16_t bits : {uint16_t(1), uint16_t(2), uint16_t(4)}) {
        const unsigned levels = 1u << bits;
        auto value = [&](uint32_t x, uint32_t y) { return (x * 3 + y * 5) % levels; };
        const QString tiff = in("tiles.tif");
        TIFF* out = TIFFOpen(QFile::encodeName(tiff).constData(), "w");
        ASSERT_NE(out, nullptr);
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // libtiff writes only tile widths of 16; the width is set to 13 in the file below.
        TIFFSetField(out, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(out, TIFFTAG_TILELENGTH, 16u);
        const uint32_t rowBytes = (tileWidth * bits + 7) / 8;
        for (uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
            // Rows packed as a 13 pixel wide tile, in a buffer of the size of a 16 pixel one.
            std::vector<uint8_t> tile(TIFFTileSize(out), 0);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < tileWidth; ++x) {
                    const uint32_t bit = x * bits;
                    tile[y * rowBytes + bit / 8] |= static_cast<uint8_t>(value(x0 + x, y) << (8 - bits - bit % 8));
                }
            ASSERT_GE(TIFFWriteEncodedTile(out, x0 / tileWidth, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
        }
        TIFFClose(out);
        // The first directory's TileWidth entry (tag 322, SHORT or LONG, little-endian) becomes 13.
        QByteArray bytes = readAll(tiff);
        ASSERT_EQ(bytes.left(2), QByteArray("II"));
        auto u16 = [&](int at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
        const int ifd = u16(4) | u16(6) << 16;
        bool patched = false;
        for (int e = 0; e < u16(ifd); ++e) {
            const int entry = ifd + 2 + 12 * e;
            if (u16(entry) == 322) {
                bytes[entry + 8] = static_cast<char>(tileWidth);
                patched = true;
            }
        }
        ASSERT_TRUE(patched);
        writeAll(tiff, bytes);

        const QString bmp = in("tiles.bmp");
        QFile::remove(bmp);
        std::string text;
        ASSERT_EQ(tool("BMP", tiff, bmp, &text), 1) << bits << " bits: " << text;
        const QImage page(bmp);
        ASSERT_EQ(page.size(), QSize(int(width), int(height))) << bits;
        int wrong = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const int expected = static_cast<int>(value(x, y) * 255 / (levels - 1));
                if (std::abs(qGray(page.pixel(int(x), int(y))) - expected) > 1 && wrong++ < 3)
                    ADD_FAILURE() << bits << " bits: pixel " << x << "," << y << " is " << qGray(page.pixel(int(x), int(y)))
                                  << ", not " << expected;
            }
        EXPECT_EQ(wrong, 0) << bits << " bits";
    }
}

// ------------------------------------------------------------ bounds and damaged data

// A valid JPEG whose scan data a marker cuts short at half: libjpeg would
// warn, fill the rest with grey and call the page decoded.
QByteArray cutByMarker(const QByteArray& jpeg, const QByteArray& marker)
{
    const int scan = jpeg.indexOf("\xFF\xDA");
    const int data = scan + 2 + ((static_cast<uint8_t>(jpeg[scan + 2]) << 8) | static_cast<uint8_t>(jpeg[scan + 3]));
    const int cut = data + (jpeg.size() - data) / 2;
    QByteArray damaged = jpeg.left(cut);
    // A 0xFF at the cut would join the marker.
    if (static_cast<uint8_t>(damaged.back()) == 0xFF)
        damaged.chop(1);
    return damaged + marker;
}

// The CRC-32 of a PNG chunk (its type and data).
quint32 pngCrc(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An uncompressed TIFF page whose header claims the layout, with a few bytes in each strip.
bool makeClaimingTiff(const QString& path, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                      uint16_t photometric, uint16_t planar, uint32_t rowsPerStrip)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const uint8_t few[64] = {};
    bool ok = true;
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip)
        ok = ok && TIFFWriteRawStrip(tiff, strip, const_cast<uint8_t*>(few), sizeof few) > 0;
    TIFFClose(tiff);
    return ok;
}

// A 16 x 16 PNG whose header then claims width x height pixels, its checksum mended.
QByteArray claimingPng(const QString& path, quint32 width, quint32 height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::white);
    if (!small.save(path, "PNG"))
        return {};
    QByteArray png = readAll(path);
    const int header = png.indexOf("IHDR");
    if (header < 0)
        return {};
    for (int i = 0; i < 4; ++i) {
        png[header + 4 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[header + 8 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    const quint32 crc = pngCrc(png.mid(header, 17));
    for (int i = 0; i < 4; ++i)
        png[header + 17 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

// Pages beyond the bounds are refused (status 3) before their pixels are
// allocated; damaged JPEG data fails (status 2) instead of becoming a grey page.
TEST_F(JpegTool, RefusesPagesBeyondTheBoundsAndDamagedData)
{
    using kovrel::imaging::kMaxPagePixels;
    static_assert(kMaxPagePixels == 15435ull * 21827, "A3 at 1200 dpi and a tenth on each side");
    static_assert(withinLargestPage(15435, 21827) && withinLargestPage(21827, 15435) && withinLargestPage(7000, 48000),
                  "any shape of as many pixels, long pages too");
    static_assert(!withinLargestPage(15435, 21828) && !withinLargestPage(26000, 26000) && !withinLargestPage(0, 10) &&
                      !withinLargestPage(1, kMaxPagePixels + 1),
                  "beyond, and pages of no size");

    ASSERT_TRUE(makeClaimingJpeg(in("bomb.jpg"), 26000, 26000));
    ASSERT_TRUE(makeClaimingJpeg(in("just over.jpg"), 15435, 21828));
    ASSERT_TRUE(makeClaimingJpeg(in("long.jpg"), 18, 40000));
    ASSERT_TRUE(makeJpeg(in("good.jpg"), 300, 200, false));
    const QByteArray good = readAll(in("good.jpg"));
    writeAll(in("early end.jpg"), cutByMarker(good, "\xFF\xD9"));
    writeAll(in("early restart.jpg"), cutByMarker(good, "\xFF\xD3") + good.right(good.size() - good.size() / 2));
    QByteArray noise = good;
    for (int i = noise.size() / 2; i < noise.size() / 2 + 40; ++i)
        noise[i] = static_cast<char>(0x5A ^ i);
    writeAll(in("noise.jpg"), noise);
    // A TIFF that claims a large page, one of more pages than a file may have, a BMP of a large page.
    ASSERT_EQ(run({"convert", "-size", "16x16", "xc:white", "-compress", "Group4", str(in("small.tif"))}), 0);
    {
        TIFF* tiff = TIFFOpen(QFile::encodeName(in("big.tif")).constData(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 26000u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 26000u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 26000u);
        const uint8_t nothing[64] = {};
        TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(nothing), sizeof nothing);
        TIFFClose(tiff);
    }
    // 60000 samples per pixel: 480 MB a row. Four CMYK planes of 280 MB each, over 1 GiB together.
    ASSERT_TRUE(makeClaimingTiff(in("samples.tif"), 8000, 64, 60000, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2));
    ASSERT_TRUE(makeClaimingTiff(in("planes.tif"), 14000, 10000, 4, 16, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE,
                                 10000));
    {
        TIFF* tiff = TIFFOpen(QFile::encodeName(in("many.tif")).constData(), "w");
        ASSERT_NE(tiff, nullptr);
        for (int page = 0; page <= kMaxPagesPerFile; ++page) {
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8u);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
            uint8_t row[8] = {};
            TIFFWriteScanline(tiff, row, 0, 0);
            TIFFWriteDirectory(tiff);
        }
        TIFFClose(tiff);
    }
    {
        // A BMP header and 64 bytes of rows.
        BmpFileHeader file;
        BmpInfoHeader info;
        info.biWidth = 26000;
        info.biHeight = 26000;
        info.biBitCount = 24;
        file.bfOffBits = kBmpHeaderBytes;
        file.bfSize = kBmpHeaderBytes + 64;
        writeAll(in("big.bmp"), encodeBmpHeaders(file, info) + QByteArray(64, '\x7F'));
        // PNG files whose headers claim the size, or a page within the bounds that their data cannot hold.
        writeAll(in("big.png"), claimingPng(in("big.png"), 26000, 26000));
        writeAll(in("deflated.png"), claimingPng(in("deflated.png"), 4000, 4000));
        // An uncompressed BMP whose rows end half way.
        QImage page(100, 100, QImage::Format_RGB32);
        page.fill(Qt::red);
        ASSERT_TRUE(page.save(in("full.bmp"), "BMP"));
        writeAll(in("cut.bmp"), readAll(in("full.bmp")).left(15000));
    }
    QByteArray list;
    for (int i = 0; i <= kMaxPagesPerFile; ++i)
        list += in("small.tif").toUtf8() + "\n";
    writeAll(in("long list.txt"), list);

    struct Case {
        const char* name;
        const char* mode;
        QString input;
        int status;
    };
    const Case cases[] = {
        {"26000 x 26000 JPEG of 300 bytes", "BMP", in("bomb.jpg"), 3},
        {"the same to black and white", "JPEG_BW", in("bomb.jpg"), 3},
        {"one row beyond the largest page", "BMP", in("just over.jpg"), 3},
        {"18 x 40000, long and narrow, in 300 bytes", "BMP", in("long.jpg"), 3},
        {"JPEG cut by an end marker", "BMP", in("early end.jpg"), 2},
        {"JPEG cut by a restart marker", "BMP", in("early restart.jpg"), 2},
        {"JPEG with noise in its data", "BMP", in("noise.jpg"), 2},
        {"damaged JPEG to JPEG", "JPEG", in("early end.jpg"), 2},
        {"damaged JPEG to black and white", "JPEG_BW", in("early end.jpg"), 2},
        {"26000 x 26000 TIFF", "BMP", in("big.tif"), 3},
        {"TIFF of 1001 pages", "BMP", in("many.tif"), 3},
        {"TIFF of 60000 samples per pixel", "BMP", in("samples.tif"), 3},
        {"TIFF of four planes over 1 GiB together, in 1 KB", "BMP", in("planes.tif"), 3},
        {"26000 x 26000 BMP", "JPEG", in("big.bmp"), 3},
        {"26000 x 26000 PNG", "JPEG", in("big.png"), 3},
        {"4000 x 4000 PNG in 100 bytes", "BMP", in("deflated.png"), 3},
        {"BMP cut half way", "JPEG", in("cut.bmp"), 2},
        {"list of 1001 images", "TIFF", in("long list.txt"), 3},
    };
    for (const Case& c : cases) {
        const QString out = folders.data() + "/out.bmp";
        const kovrel_testing::RunResult r = measuredTool(folders.data(), c.mode, c.input, out);
        EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        // Nothing written, not even the first pages of a multi-page file.
        EXPECT_EQ(outputsIn(folders.data()), QStringList()) << c.name;
        // Refused before the page is allocated: far below the 2 GB such a page would take.
        EXPECT_LT(r.peakMemoryKiB, 200 * 1024) << c.name;
        std::cout << c.name << ": status " << r.status() << ", " << r.peakMemoryKiB / 1024 << " MiB, " << r.cpuSeconds
                  << " s\n";
    }
    // The undamaged files still convert.
    EXPECT_EQ(tool("BMP", in("good.jpg"), folders.data() + "/good.bmp"), 1);
    EXPECT_EQ(tool("JPEG", in("full.bmp"), folders.data() + "/full.jpg"), 1);
}

// ------------------------------------------------------------ what a page's data can hold

// A TIFF page whose directory and stored data are given as they are (testing/HeaderTiff.h): the data is its
// one strip, so that a page may claim more than its data holds. One bit a pixel is min-is-white, more is grey.
struct RawPage {
    uint32_t width;
    uint32_t height;
    uint16_t compression;
    QByteArray data;
    uint16_t bits = 1;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t samples = 1;
    // Strips or tiles pointing elsewhere (testing/HeaderTiff.h): an earlier page's data, at these ranges of it.
    int sharedData = -1;
    std::vector<std::pair<uint32_t, uint32_t>> striles = {};
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
};

bool writeRawTiff(const QString& path, const std::vector<RawPage>& pages)
{
    std::vector<kovrel_testing::HeaderPage> headers;
    for (const RawPage& p : pages) {
        kovrel_testing::HeaderPage h;
        h.width = p.width;
        h.height = p.height;
        h.samples = p.samples;
        h.bits = p.bits;
        h.compression = p.compression;
        h.data.assign(p.data.begin(), p.data.end());
        h.orientation = p.orientation;
        h.sharedData = p.sharedData;
        h.striles = p.striles;
        h.tileWidth = p.tileWidth;
        h.tileLength = p.tileLength;
        headers.push_back(h);
    }
    const std::vector<uint8_t> bytes = kovrel_testing::headerTiff(headers);
    return writeAll(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
}

// Group 4 data of white rows: every bit a vertical code of 0 on a white line above, a row each.
QByteArray whiteG4Rows(int rows)
{
    return QByteArray(rows / 8, '\xFF');
}

// Tiny files whose pages claim large sizes are refused at once: a Group 4 page of 10246 x 18761 in about 300
// bytes (upright, and turned, which libtiff's RGBA reader would have taken: 4 bytes a pixel), a JPEG frame of
// 11800 x 10280 in about 300 bytes, 204 blank Group 4 pages of the largest size in 560 KB, a bit a row, that
// would make 8.6 GB of page images. Nothing written, a few MB of memory and a fraction of a second of processor
// time.
TEST_F(JpegTool, TinyFilesOfLargePagesAreRefusedAtOnce)
{
    const QByteArray few(205, '\xFF');
    ASSERT_TRUE(writeRawTiff(in("tiny.tif"), {{10246, 18761, COMPRESSION_CCITTFAX4, few}}));
    ASSERT_TRUE(
        writeRawTiff(in("tiny turned.tif"), {{10246, 18761, COMPRESSION_CCITTFAX4, few, 1, ORIENTATION_BOTLEFT}}));
    ASSERT_TRUE(makeClaimingJpeg(in("tiny.jpg"), 11800, 10280));
    const RawPage blank{15435, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(21832)};
    ASSERT_TRUE(writeRawTiff(in("blank pages.tif"), std::vector<RawPage>(204, blank)));
    for (const char* name : {"tiny.tif", "tiny turned.tif", "tiny.jpg", "blank pages.tif"}) {
        const kovrel_testing::RunResult r = measuredTool(folders.data(), "BMP", in(name), folders.data() + "/out.bmp");
        EXPECT_EQ(r.status(), 3) << name << ": " << r.err;
        EXPECT_EQ(outputsIn(folders.data()), QStringList()) << name;
        EXPECT_LT(r.peakMemoryKiB, 100 * 1024) << name;
        // A generous bound: a loaded machine cannot make it fail.
        EXPECT_LT(r.cpuSeconds, 5.0) << name;
        std::cout << name << " (" << QFileInfo(in(name)).size() << " bytes): status " << r.status() << ", "
                  << r.peakMemoryKiB / 1024 << " MiB, " << r.cpuSeconds << " s of processor time\n";
        for (const QString& file : outputsIn(folders.data()))
            QFile::remove(folders.data() + "/" + file);
    }
}

// What a TIFF page's data can expand to, per codec, judged from its directory before anything is decoded. A
// page at a codec's bound is decoded, or fails on data that cannot make it, but is not refused; one column,
// row or byte beyond is refused. Group 4 carries at most 8 rows a byte, of any width; PackBits 64 bytes a byte
// (128 repeats in two bytes); LZW 4096 bytes a byte, deflate 1032; JPEG 512 pixels a byte. Uncompressed data is
// its own size, up to the end of the file (libtiff reads a single uncompressed strip in parts of its own
// making, the directory behind the data among them). Codecs without such a bound are refused.
TEST_F(JpegTool, PagesBeyondWhatTheirDataCanHoldAreRefusedPerCodec)
{
    auto bytes = [](int n) { return QByteArray(n, '\x55'); };
    // Rows of 128 grey pixels in PackBits: a run of 128 repeats of 0x80 in two bytes each.
    auto runs = [](int rows) {
        QByteArray data;
        for (int i = 0; i < rows; ++i)
            data += QByteArray("\x81\x80", 2);
        return data;
    };
    constexpr int kNotRefused = 0;
    struct Case {
        const char* name;
        RawPage page;
        int status;  // 1 decoded, 3 refused, kNotRefused: decoded or failed on its data
        const char* says;
    };
    const Case cases[] = {
        {"Group 4 at 8 rows a byte", {1000, 80, COMPRESSION_CCITTFAX4, whiteG4Rows(80)}, 1, ""},
        {"Group 4, any width", {15000, 80, COMPRESSION_CCITTFAX4, whiteG4Rows(80)}, 1, ""},
        {"Group 4, a row beyond", {1000, 81, COMPRESSION_CCITTFAX4, whiteG4Rows(80)}, 3, "cannot come from 10 bytes"},
        {"Group 4, a byte short", {1000, 80, COMPRESSION_CCITTFAX4, whiteG4Rows(72)}, 3, "cannot come from 9 bytes"},
        {"Group 3 at 8 rows a byte", {1000, 80, COMPRESSION_CCITTFAX3, bytes(10)}, kNotRefused, ""},
        {"Group 3, a row beyond", {1000, 81, COMPRESSION_CCITTFAX3, bytes(10)}, 3, "cannot come from"},
        {"CCITT RLE, a row beyond", {1000, 81, COMPRESSION_CCITTRLE, bytes(10)}, 3, "cannot come from"},
        {"uncompressed, whole", {400, 300, COMPRESSION_NONE, bytes(120000), 8}, 1, ""},
        {"uncompressed, ten columns beyond", {410, 300, COMPRESSION_NONE, bytes(120000), 8}, 3, "cannot come from"},
        {"uncompressed, ten rows beyond", {400, 310, COMPRESSION_NONE, bytes(120000), 8}, 3, "cannot come from"},
        {"uncompressed, 1000 bytes short", {400, 300, COMPRESSION_NONE, bytes(119000), 8}, 3, "cannot come from"},
        {"PackBits at 64 bytes a byte", {128, 20, COMPRESSION_PACKBITS, runs(20), 8}, 1, ""},
        {"PackBits, a column beyond", {129, 20, COMPRESSION_PACKBITS, runs(20), 8}, 3, "cannot come from 40 bytes"},
        {"PackBits, a row beyond", {128, 21, COMPRESSION_PACKBITS, runs(20), 8}, 3, "cannot come from 40 bytes"},
        {"PackBits, a byte short", {128, 20, COMPRESSION_PACKBITS, runs(20).left(39), 8}, 3, "cannot come from 39"},
        {"LZW at 4096 bytes a byte", {256, 32, COMPRESSION_LZW, bytes(2), 8}, kNotRefused, ""},
        {"LZW, a column beyond", {257, 32, COMPRESSION_LZW, bytes(2), 8}, 3, "cannot come from 2 bytes"},
        {"deflate at 1032 bytes a byte", {129, 16, COMPRESSION_ADOBE_DEFLATE, bytes(2), 8}, kNotRefused, ""},
        {"deflate, a row beyond", {129, 17, COMPRESSION_ADOBE_DEFLATE, bytes(2), 8}, 3, "cannot come from 2 bytes"},
        {"JPEG at 512 pixels a byte", {64, 64, COMPRESSION_JPEG, bytes(8), 8}, kNotRefused, ""},
        {"JPEG, a column beyond", {65, 64, COMPRESSION_JPEG, bytes(8), 8}, 3, "cannot come from 8 bytes"},
        {"LZMA, no bound", {16, 16, COMPRESSION_LZMA, bytes(100), 8}, 3, "no bound"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeRawTiff(in("page.tif"), {c.page})) << c.name;
        const QString out = folders.data() + "/out.bmp";
        const kovrel_testing::RunResult r = measuredTool(folders.data(), "BMP", in("page.tif"), out);
        if (c.status == kNotRefused)
            EXPECT_NE(r.status(), 3) << c.name << ": " << r.err;
        else
            EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 3) {
            EXPECT_EQ(outputsIn(folders.data()), QStringList()) << c.name;
        }
        if (c.status != 1) {
            QFile::remove(out);
            continue;
        }
        // Decoded: white pages, or grey 128 from PackBits.
        const QImage page(out);
        ASSERT_EQ(page.size(), QSize(int(c.page.width), int(c.page.height))) << c.name;
        const int level = c.page.compression == COMPRESSION_PACKBITS ? 128 : c.page.compression == COMPRESSION_NONE ? 0x55 : 255;
        EXPECT_EQ(qGray(page.pixel(0, 0)), level) << c.name;
        EXPECT_EQ(qGray(page.pixel(page.width() - 1, page.height() - 1)), level) << c.name;
        QFile::remove(out);
    }
}

// The largest page a device scans decodes in any shape, a black-and-white page at a bit a pixel (not at the 4
// bytes a pixel of libtiff's RGBA reader, which turned pages went through, nor at a byte: 950 MB for a page of
// 10246 x 18761); a row or a column beyond is refused.
TEST_F(JpegTool, TheLargestPageDecodesInAnyShapeAndBlackAndWhiteStaysABitAPixel)
{
    struct Case {
        const char* name;
        RawPage page;
        int status;
    };
    const Case cases[] = {
        {"15435 x 21827, turned", {15435, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(21832), 1, ORIENTATION_BOTLEFT}, 1},
        {"10246 x 18761, turned", {10246, 18761, COMPRESSION_CCITTFAX4, whiteG4Rows(18768), 1, ORIENTATION_BOTLEFT}, 1},
        {"7000 x 48000, a long page", {7000, 48000, COMPRESSION_CCITTFAX4, whiteG4Rows(48000)}, 1},
        {"a row beyond", {15435, 21828, COMPRESSION_CCITTFAX4, whiteG4Rows(21832)}, 3},
        {"a column beyond", {15436, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(21832)}, 3},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeRawTiff(in("large.tif"), {c.page})) << c.name;
        const QString out = folders.data() + "/out.bmp";
        const kovrel_testing::RunResult r = measuredTool(folders.data(), "BMP", in("large.tif"), out);
        EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        std::cout << c.name << ": status " << r.status() << ", " << r.peakMemoryKiB / 1024 << " MiB, "
                  << r.cpuSeconds << " s of processor time\n";
        if (c.status != 1) {
            EXPECT_NE(r.err.find("larger than the largest page"), std::string::npos) << r.err;
            EXPECT_EQ(outputsIn(folders.data()), QStringList()) << c.name;
            continue;
        }
        // The page in packed rows and the strip that holds it, both a bit a pixel: 2 x 42 MB at most.
        EXPECT_LT(r.peakMemoryKiB, 160 * 1024) << c.name;
        // Only the headers and a few rows are read: this test's own memory stays small.
        BmpFileHeader file;
        BmpInfoHeader info;
        int64_t size = 0;
        ASSERT_TRUE(readBmpHeaders(out, file, info, &size)) << c.name;
        EXPECT_EQ(info.biBitCount, 1) << c.name;
        EXPECT_EQ(info.biWidth, int(c.page.width)) << c.name;
        EXPECT_EQ(info.biHeight, int(c.page.height)) << c.name;
        // White rows: every pixel bit set, the padding clear.
        const int used = int(c.page.width + 7) / 8;
        const int stride = (used + 3) / 4 * 4;
        EXPECT_EQ(size, 62 + int64_t(stride) * c.page.height) << c.name;
        const QByteArray row = QByteArray(used - 1, '\xFF') + char(0xFF00 >> (c.page.width % 8 ? c.page.width % 8 : 8)) +
                               QByteArray(stride - used, '\0');
        QFile bitmap(out);
        ASSERT_TRUE(bitmap.open(QIODevice::ReadOnly));
        for (const int y : {0, int(c.page.height) / 2, int(c.page.height) - 1}) {
            ASSERT_TRUE(bitmap.seek(62 + int64_t(y) * stride));
            EXPECT_TRUE(bitmap.read(stride) == row) << c.name << " row " << y;
        }
        bitmap.close();
        QFile::remove(out);
    }
}

// The page images of one file's pages together: 8 GiB, a bit a pixel for black and white, a byte for grey, three
// for colour, whatever the file's size. Each file starts with a small page, whose bitmap cannot be written (its
// folder is missing): a file within the bound fails there (4, no room for the output) after every page's
// directory was checked, one page more is refused (3) before any page is decoded.
TEST_F(JpegTool, ThePageImagesOfAFileTogetherAreBounded)
{
    auto bytes = [](int n) { return QByteArray(n, '\x55'); };
    const RawPage first{64, 32, COMPRESSION_CCITTFAX4, whiteG4Rows(32)};
    // Pages at their codec's bound: Group 4 a bit a row, deflate 1032 bytes a byte.
    const RawPage blank{15435, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(21832)};
    const RawPage grey{8000, 8000, COMPRESSION_ADOBE_DEFLATE, bytes(8000 * 8000 / 1032 + 1), 8};
    const RawPage colour{4000, 4000, COMPRESSION_ADOBE_DEFLATE, bytes(4000 * 4000 * 3 / 1032 + 1), 8,
                         ORIENTATION_TOPLEFT, 3};
    const struct {
        const char* name;
        RawPage page;
        int pages;
        int status;
    } cases[] = {
        {"203 black-and-white pages of the largest size (42 MB each)", blank, 203, 4},
        {"204 of them", blank, 204, 3},
        {"134 grey pages of 8000 x 8000 (64 MB each)", grey, 134, 4},
        {"135 of them", grey, 135, 3},
        {"178 colour pages of 4000 x 4000 (48 MB each)", colour, 178, 4},
        {"179 of them", colour, 179, 3},
    };
    for (const auto& c : cases) {
        std::vector<RawPage> pages(static_cast<size_t>(c.pages), c.page);
        pages.insert(pages.begin(), first);
        ASSERT_TRUE(writeRawTiff(in("pages.tif"), pages)) << c.name;
        const kovrel_testing::RunResult r =
            measuredTool(folders.data(), "BMP", in("pages.tif"), folders.data() + "/missing/out.bmp");
        EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.status == 3 ? "bytes of page images together" : "cannot create"), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_LT(r.cpuSeconds, 5.0) << c.name;
    }
}

// Pages that point at the same data make no more than that data expands to once: a file's data counts once,
// whether pages share whole strips, strips overlap in part, pages take each other's strips or tiles in another
// order, or the strips of one page share theirs. 203 blank pages of the largest size on one strip of 2.7 KB (a
// 33 KB file, 8.6 GB of page images: within the 8 GiB bound of pages with data of their own) are refused before
// any page is decoded; the same pages each on a strip of its own are not (their bitmaps' folder is missing, so
// they fail there, 2, having written nothing).
TEST_F(JpegTool, PagesThatShareTheirDataCountItOnce)
{
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    // Group 4: 8 rows a byte. A blank page of the largest size in 8 strips of 2729 rows, 342 bytes each.
    const QByteArray white = whiteG4Rows(21832);
    const RawPage blank{15435, 21827, COMPRESSION_CCITTFAX4, white};
    RawPage onItsStrip = blank;
    onItsStrip.sharedData = 0;
    Ranges eight, reversed;
    for (uint32_t i = 0; i < 8; ++i) {
        eight.push_back({i * 342, 342});
        reversed.insert(reversed.begin(), {i * 342, 342});
    }
    RawPage inStrips{15435, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(8 * 342 * 8)};
    inStrips.striles = eight;
    RawPage itsStripsReversed = inStrips;
    itsStripsReversed.sharedData = 0;
    itsStripsReversed.striles = reversed;
    RawPage ownStripsReversed = inStrips;
    ownStripsReversed.striles = reversed;
    // A first page on the first 2729 of its 4094 bytes, a second on the last 2729.
    RawPage firstPart{15435, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(4094 * 8)};
    firstPart.striles = {{0, 2729}};
    RawPage halfOver = blank;
    halfOver.sharedData = 0;
    halfOver.striles = {{1365, 2729}};
    RawPage oneStripEightTimes = inStrips;
    oneStripEightTimes.striles = Ranges(8, {0, 342});
    // Grey deflate tiles of 256 x 256, 1032 bytes a byte: 64 bytes each, 16 on a page of 1024 x 1024.
    RawPage tiled{1024, 1024, COMPRESSION_ADOBE_DEFLATE, QByteArray(16 * 64, '\x55'), 8};
    tiled.tileWidth = tiled.tileLength = 256;
    Ranges tiles, tilesReversed;
    for (uint32_t i = 0; i < 16; ++i) {
        tiles.push_back({i * 64, 64});
        tilesReversed.insert(tilesReversed.begin(), {i * 64, 64});
    }
    tiled.striles = tiles;
    RawPage itsTilesReversed = tiled;
    itsTilesReversed.sharedData = 0;
    itsTilesReversed.striles = tilesReversed;

    auto followedBy = [](const RawPage& first, const RawPage& then, int more) {
        std::vector<RawPage> pages(static_cast<size_t>(more) + 1, then);
        pages.front() = first;
        return pages;
    };
    const struct {
        const char* name;
        std::vector<RawPage> pages;
        int status;
        const char* says;
    } cases[] = {
        {"203 blank pages of the largest size on one strip", followedBy(blank, onItsStrip, 202), 3, "distinct bytes"},
        {"two of them", followedBy(blank, onItsStrip, 1), 3, "distinct bytes"},
        {"the second on the first's strip, half of it over", followedBy(firstPart, halfOver, 1), 3, "distinct bytes"},
        {"the second on the first's 8 strips in reverse order", followedBy(inStrips, itsStripsReversed, 1), 3,
         "distinct bytes"},
        {"the second on the first's 16 tiles in reverse order", followedBy(tiled, itsTilesReversed, 1), 3,
         "distinct bytes"},
        {"one page whose 8 strips are one", {oneStripEightTimes}, 3, "cannot come from 342 bytes"},
        {"203 blank pages, each on a strip of its own", std::vector<RawPage>(203, blank), 4, "cannot create"},
        {"two pages of 8 strips each, their own in reverse order", {inStrips, ownStripsReversed}, 4, "cannot create"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeRawTiff(in("pages.tif"), c.pages)) << c.name;
        const kovrel_testing::RunResult r =
            measuredTool(folders.data(), "BMP", in("pages.tif"), folders.data() + "/missing/out.bmp");
        EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(outputsIn(folders.data()), QStringList()) << c.name;
        std::cout << c.name << " (" << QFileInfo(in("pages.tif")).size() << " bytes): status " << r.status() << ", "
                  << r.peakMemoryKiB / 1024 << " MiB, " << r.cpuSeconds << " s of processor time\n";
    }
}

// A mode that wants one page (JPEG) reads and checks that page alone: a file whose later pages would be refused,
// or that has more pages than a file may have, gives its first page; the modes that read every page refuse it
// and write nothing.
TEST_F(JpegTool, JpegModeReadsTheFirstPageAlone)
{
    const RawPage first{64, 32, COMPRESSION_CCITTFAX4, whiteG4Rows(32)};
    const RawPage claiming{10246, 18761, COMPRESSION_CCITTFAX4, QByteArray(205, '\xFF')};
    const RawPage blank{15435, 21827, COMPRESSION_CCITTFAX4, whiteG4Rows(21832)};
    std::vector<RawPage> blanks(204, blank);
    blanks.insert(blanks.begin(), first);
    ASSERT_TRUE(writeRawTiff(in("then a claim.tif"), {first, claiming}));
    ASSERT_TRUE(writeRawTiff(in("then 8.6 GB.tif"), blanks));
    ASSERT_TRUE(writeRawTiff(in("1001 pages.tif"), std::vector<RawPage>(kMaxPagesPerFile + 1, first)));
    for (const char* name : {"then a claim.tif", "then 8.6 GB.tif", "1001 pages.tif"}) {
        const QString jpeg = folders.data() + "/out.jpg";
        const kovrel_testing::RunResult r = measuredTool(folders.data(), "JPEG", in(name), jpeg);
        ASSERT_EQ(r.status(), 1) << name << ": " << r.err;
        EXPECT_EQ(QImageReader(jpeg).size(), QSize(64, 32)) << name;
        QFile::remove(jpeg);
        for (const char* mode : {"BMP", "TIFF"}) {
            EXPECT_EQ(tool(mode, in(name), folders.data() + "/out.file"), 3) << name << " to " << mode;
            EXPECT_EQ(outputsIn(folders.data()), QStringList()) << name << " to " << mode;
        }
    }
}

// A JPEG frame against the data its file holds from the first scan's data on (bytes after the end of the image
// count as well): a one-scan frame takes at least 2 bits on every block of every component (a DC code and an
// end of block), a frame of several scans at least a bit on every block of one component. At the bound the
// frame is not refused; a column, a row or a byte beyond is. Arithmetic coding, whose data has no such bound, is
// refused.
TEST_F(JpegTool, JpegFramesBeyondWhatTheirDataCanHoldAreRefused)
{
    ASSERT_TRUE(makeJpeg(in("grey.jpg"), 16, 16, true));
    ASSERT_TRUE(makeJpeg(in("colour.jpg"), 16, 16, false));
    ASSERT_TRUE(writePpm(in("grey.pgm"), 16, 16, true));
    ASSERT_EQ(run({"cjpeg", "-progressive", "-outfile", str(in("progressive.jpg")), str(in("grey.pgm"))}), 0);
    ASSERT_EQ(run({"cjpeg", "-arithmetic", "-outfile", str(in("arithmetic.jpg")), str(in("grey.pgm"))}), 0);
    // The file with its frame claiming width x height and dataBytes from its first scan's data on.
    auto claiming = [&](const char* source, int width, int height, int dataBytes) {
        QByteArray jpeg = readAll(in(source));
        const int frame = std::max(jpeg.indexOf("\xFF\xC0"), std::max(jpeg.indexOf("\xFF\xC2"), jpeg.indexOf("\xFF\xC9")));
        const int scan = jpeg.indexOf("\xFF\xDA");
        const int data = scan + 2 + ((uint8_t(jpeg[scan + 2]) << 8) | uint8_t(jpeg[scan + 3]));
        jpeg[frame + 5] = char(height >> 8);
        jpeg[frame + 6] = char(height);
        jpeg[frame + 7] = char(width >> 8);
        jpeg[frame + 8] = char(width);
        return jpeg + QByteArray(data + dataBytes - jpeg.size(), '\0');
    };
    struct Case {
        const char* name;
        const char* source;
        int width;
        int height;
        int dataBytes;
        bool refused;
    };
    // Grey: 6000 x 2 blocks of 2 bits in 3000 bytes. Colour 4:2:0: 2000 x 1 units of 6 blocks (4 + 1 + 1) of
    // 2 bits. Progressive grey: 6000 x 4 blocks of a bit.
    const Case cases[] = {
        {"grey, at the bound", "grey.jpg", 48000, 16, 3000, false},
        {"grey, a column beyond", "grey.jpg", 48001, 16, 3000, true},
        {"grey, a row beyond", "grey.jpg", 48000, 17, 3000, true},
        {"grey, a byte short", "grey.jpg", 48000, 16, 2999, true},
        {"colour, at the bound", "colour.jpg", 32000, 16, 3000, false},
        {"colour, a column beyond", "colour.jpg", 32001, 16, 3000, true},
        {"colour, a row beyond", "colour.jpg", 32000, 17, 3000, true},
        {"progressive, at the bound", "progressive.jpg", 48000, 32, 3000, false},
        {"progressive, a column beyond", "progressive.jpg", 48001, 32, 3000, true},
        {"progressive, a row beyond", "progressive.jpg", 48000, 33, 3000, true},
        {"progressive, a byte short", "progressive.jpg", 48000, 32, 2999, true},
        {"arithmetic coding", "arithmetic.jpg", 16, 16, 3000, true},
    };
    for (const Case& c : cases) {
        writeAll(in("frame.jpg"), claiming(c.source, c.width, c.height, c.dataBytes));
        const QString out = folders.data() + "/out.bmp";
        const kovrel_testing::RunResult r = measuredTool(folders.data(), "BMP", in("frame.jpg"), out);
        if (c.refused) {
            EXPECT_EQ(r.status(), 3) << c.name << ": " << r.err;
            EXPECT_EQ(outputsIn(folders.data()), QStringList()) << c.name;
        } else {
            EXPECT_NE(r.status(), 3) << c.name << ": " << r.err;
        }
        QFile::remove(out);
    }
    // The arithmetic file itself, undamaged, is refused too; the others convert.
    EXPECT_EQ(tool("BMP", in("arithmetic.jpg"), folders.data() + "/out.bmp"), 3);
    for (const char* name : {"grey.jpg", "colour.jpg", "progressive.jpg"})
        EXPECT_EQ(tool("BMP", in(name), folders.data() + "/" + name + ".bmp"), 1) << name;
}

// A black-and-white TIFF page per orientation (1 to 8) of 37 x 23 pixels, black where black(x, y) says, in the
// compression and photometric interpretation given.
bool writeOrientedPages(const QString& path, uint16_t compression, uint16_t photometric,
                        const std::vector<uint16_t>& orientations, const std::function<bool(uint32_t, uint32_t)>& black)
{
    const uint32_t width = 37, height = 23;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (tiff == nullptr)
        return false;
    bool ok = true;
    for (const uint16_t orientation : orientations) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5u);
        for (uint32_t y = 0; ok && y < height; ++y) {
            uint8_t row[5] = {};
            for (uint32_t x = 0; x < width; ++x) {
                if (black(x, y) == (photometric == PHOTOMETRIC_MINISWHITE))
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            ok = TIFFWriteScanline(tiff, row, y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return ok;
}

// Black-and-white TIFF pages in every orientation, min-is-white and min-is-black, uncompressed, in Group 4 and in
// PackBits, come out as libtiff's RGBA reader turns them (flips alone): a 1-bit bitmap, and the same pixels in a
// JPEG and a Group 4 TIFF. The eight orientations are the pages of one file, converted at once.
TEST_F(JpegTool, BlackAndWhitePagesInEveryOrientation)
{
    const int width = 37, height = 23;
    auto black = [](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 == 0 || x < 3 || y == 2; };
    // Horizontal and vertical flips of orientations 1 to 8.
    const bool flips[9][2] = {{}, {false, false}, {true, false}, {true, true}, {false, true},
                              {false, false}, {true, false}, {true, true}, {false, true}};
    const std::vector<uint16_t> orientations{1, 2, 3, 4, 5, 6, 7, 8};
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_CCITTFAX4, COMPRESSION_PACKBITS}) {
        for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
            const std::string layout =
                "compression " + std::to_string(compression) + ", photometric " + std::to_string(photometric);
            ASSERT_TRUE(writeOrientedPages(in("bw.tif"), compression, photometric, orientations, black)) << layout;
            ASSERT_EQ(tool("BMP", in("bw.tif"), folders.data() + "/bw.bmp"), 1) << layout;
            for (const uint16_t orientation : orientations) {
                const std::string name = layout + ", orientation " + std::to_string(orientation);
                const QString bmp = folders.data() + QString("/bw_%1.bmp").arg(orientation);
                BmpImage image;
                ASSERT_EQ(readBmp(bmp, image), BmpRead::Ok) << name;
                EXPECT_EQ(image.info.biBitCount, 1) << name;
                const QImage page(bmp);
                ASSERT_EQ(page.size(), QSize(width, height)) << name;
                int wrong = 0;
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const int sx = flips[orientation][0] ? width - 1 - x : x;
                        const int sy = flips[orientation][1] ? height - 1 - y : y;
                        wrong += (qGray(page.pixel(x, y)) == 0) != black(sx, sy);
                    }
                }
                EXPECT_EQ(wrong, 0) << name;
            }
        }
    }
    // A turned page (min-is-black, PackBits) alone as a bitmap, a JPEG and a TIFF: the same pixels.
    ASSERT_TRUE(writeOrientedPages(in("turned.tif"), COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, {8}, black));
    ASSERT_EQ(tool("BMP", in("turned.tif"), folders.data() + "/turned.bmp"), 1);
    const QImage bitmap(folders.data() + "/turned.bmp");
    ASSERT_EQ(tool("JPEG", in("turned.tif"), in("turned.jpg")), 1);
    const QImage jpeg(in("turned.jpg"));
    ASSERT_EQ(jpeg.size(), bitmap.size());
    ASSERT_EQ(tool("TIFF", in("turned.tif"), in("again.tif")), 1);
    ASSERT_EQ(tool("BMP", in("again.tif"), folders.data() + "/again.bmp"), 1);
    const QImage again(folders.data() + "/again.bmp");
    ASSERT_EQ(again.size(), bitmap.size());
    int agree = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            agree += (qGray(jpeg.pixel(x, y)) < 128) == (qGray(bitmap.pixel(x, y)) == 0);
            EXPECT_EQ(qGray(again.pixel(x, y)), qGray(bitmap.pixel(x, y))) << x << "," << y;
        }
    }
    // JPEG's losses blur a pixel pattern this fine at a few places at most.
    EXPECT_GT(agree, bitmap.width() * bitmap.height() * 95 / 100);
    std::string info;
    ASSERT_EQ(run({"tiffinfo", str(in("again.tif"))}, &info), 0);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
}

}  // namespace
