// The JPEG tool kovrel_jpegtool on inputs from cjpeg, ImageMagick and tiffcp, read back with djpeg, tiffinfo and Qt.
#include <gtest/gtest.h>

#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include "DocSupport.h"
#include "Image/BmpFile.h"
#include "testing/TestEnv.h"

using namespace scansvr_test;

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

}  // namespace
