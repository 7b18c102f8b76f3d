// Genuine black-and-white scans through the JPEG tool in every mode: duplex letters with their nearly blank backs,
// the backs alone, 100 sparse pages and an A3 sheet at 1200 dpi, made by Ghostscript as a device makes them (Group 4
// at 600 and 1200 dpi), read back with libtiff, tiffinfo and Qt's readers.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include "DocSupport.h"
#include "TestSupport.h"

using namespace scansvr_test;

namespace {

const Scan kScans[] = {Scan::DuplexLetters, Scan::BlankBacks, Scan::SparseForms, Scan::A3Sheet};

// The scans are made once for the tests of the program.
class GenuineScans : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApp();
        s_sources = std::make_unique<kovrel_testing::TempDir>("kovrel-scans");
        for (const Scan scan : kScans)
            ASSERT_TRUE(makeScan(source(scan), scan)) << scanFacts(scan).name;
    }
    static void TearDownTestSuite() { s_sources.reset(); }
    static QString source(Scan scan)
    {
        return QString::fromStdString(s_sources->path()) + "/" + scanFacts(scan).name + ".tif";
    }

    // One conversion, its figures printed for the record.
    kovrel_testing::RunResult convert(Scan scan, const char* mode, const QString& output) const
    {
        const kovrel_testing::RunResult r = measuredTool(folders.data(), mode, source(scan), output);
        std::cout << scanFacts(scan).name << " to " << mode << ": status " << r.status() << ", "
                  << r.peakMemoryKiB / 1024 << " MiB, " << r.cpuSeconds << " s of processor time\n";
        return r;
    }
    QString out(const QString& name) const { return folders.data() + "/" + name; }

    DocFolders folders;
    static std::unique_ptr<kovrel_testing::TempDir> s_sources;
};

std::unique_ptr<kovrel_testing::TempDir> GenuineScans::s_sources;

// Packed rows of a black-and-white page, a set bit black, the bits beyond the width clear.
struct BlackBits {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;
    int rowBytes() const { return (width + 7) / 8; }
    void clearPadding()
    {
        if (rows.size() != static_cast<size_t>(rowBytes()) * static_cast<size_t>(height))
            return;
        const uint8_t last = static_cast<uint8_t>(0xFF00 >> (width % 8 == 0 ? 8 : width % 8));
        for (int y = 0; y < height; ++y)
            rows[static_cast<size_t>(y + 1) * rowBytes() - 1] &= last;
    }
};

// Page `index` (from 0) of a black-and-white TIFF as libtiff decodes it; no rows when it cannot be read.
BlackBits tiffPage(const QString& path, int index)
{
    BlackBits page;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (tiff == nullptr)
        return page;
    uint16_t bits = 0, photometric = 0;
    uint32_t width = 0, height = 0;
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(index)) && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) && TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) &&
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && bits == 1) {
        page.width = static_cast<int>(width);
        page.height = static_cast<int>(height);
        page.rows.resize(static_cast<size_t>(page.rowBytes()) * height);
        bool read = true;
        for (uint32_t y = 0; read && y < height; ++y)
            read = TIFFReadScanline(tiff, page.rows.data() + static_cast<size_t>(y) * page.rowBytes(), y, 0) == 1;
        if (photometric == PHOTOMETRIC_MINISBLACK) {
            for (uint8_t& byte : page.rows)
                byte = static_cast<uint8_t>(~byte);
        }
        if (!read)
            page.rows.clear();
    }
    TIFFClose(tiff);
    page.clearPadding();
    return page;
}

// The most pixels of an image that Qt 5's readers take (its BMP reader refuses more).
constexpr long long kQtMostPixels = 16384LL * 16384;

// An image as Qt reads it, black where its grey is below the middle.
BlackBits imagePage(const QString& path)
{
    BlackBits page;
    const QImage image = QImage(path).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    if (image.isNull())
        return page;
    page.width = image.width();
    page.height = image.height();
    page.rows.resize(static_cast<size_t>(page.rowBytes()) * page.height);
    const bool zeroBlack = qGray(image.color(0)) < 128;
    for (int y = 0; y < page.height; ++y) {
        const uchar* line = image.constScanLine(y);
        uint8_t* to = page.rows.data() + static_cast<size_t>(y) * page.rowBytes();
        for (int i = 0; i < page.rowBytes(); ++i)
            to[i] = static_cast<uint8_t>(zeroBlack ? ~line[i] : line[i]);
    }
    page.clearPadding();
    return page;
}

// A bitmap of a bit a pixel, read here field by field (Qt's reader takes no page above kQtMostPixels): its
// size, its resolution in dpi, and its rows, bottom-up in the file with the palette's first colour as a clear bit.
// No rows for any other bitmap.
struct Bitmap {
    int dpi = 0;
    BlackBits page;
};

Bitmap bitmapOf(const QString& path)
{
    Bitmap bitmap;
    const QByteArray bytes = readAll(path);
    auto u32 = [&](int at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                     static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    if (bytes.size() < 62 || bytes.left(2) != "BM" || static_cast<uint8_t>(bytes[28]) != 1)
        return bitmap;
    BlackBits& page = bitmap.page;
    page.width = static_cast<int>(u32(18));
    page.height = static_cast<int>(u32(22));
    bitmap.dpi = qRound(u32(38) * 0.0254);
    const bool zeroBlack = static_cast<uint8_t>(bytes[54]) < 128;
    const qint64 stride = (page.width + 31) / 32 * 4;
    if (page.width <= 0 || page.height <= 0 || u32(10) + stride * page.height > static_cast<qint64>(bytes.size()))
        return bitmap;
    page.rows.resize(static_cast<size_t>(page.rowBytes()) * page.height);
    for (int y = 0; y < page.height; ++y) {
        const char* from = bytes.constData() + u32(10) + stride * (page.height - 1 - y);
        uint8_t* to = page.rows.data() + static_cast<size_t>(y) * page.rowBytes();
        for (int i = 0; i < page.rowBytes(); ++i)
            to[i] = static_cast<uint8_t>(zeroBlack ? ~from[i] : from[i]);
    }
    page.clearPadding();
    return bitmap;
}

// The pixels in which two pages differ; -1 for pages of other sizes or without rows.
long differingPixels(const BlackBits& a, const BlackBits& b)
{
    if (a.width != b.width || a.height != b.height || a.rows.empty() || a.rows.size() != b.rows.size())
        return -1;
    long count = 0;
    for (size_t i = 0; i < a.rows.size(); ++i)
        count += __builtin_popcount(static_cast<unsigned>(a.rows[i] ^ b.rows[i]));
    return count;
}

// The pages of a scan that the tests compare pixel for pixel: the first (a text page), the second (a letter's
// back) and the last.
std::vector<int> pagesCompared(const ScanFacts& f)
{
    std::vector<int> pages{0};
    if (f.pages > 1)
        pages.push_back(1);
    if (f.pages > 2)
        pages.push_back(f.pages - 1);
    return pages;
}

// Every page becomes a bitmap of a bit a pixel at the scan's size and resolution, numbered from 1 when there are
// several, with the pixels of its page.
TEST_F(GenuineScans, EachPageBecomesABlackAndWhiteBitmap)
{
    for (const Scan scan : kScans) {
        const ScanFacts f = scanFacts(scan);
        const kovrel_testing::RunResult r = convert(scan, "BMP", out("out.bmp"));
        ASSERT_EQ(r.status(), 1) << f.name << ": " << r.err;
        auto pageName = [&](int index) {
            return f.pages == 1 ? QString("out.bmp") : QString("out_%1.bmp").arg(index + 1);
        };
        const QStringList written = outputsIn(folders.data());
        ASSERT_EQ(written.size(), f.pages) << f.name;
        for (int index = 0; index < f.pages; ++index)
            EXPECT_TRUE(written.contains(pageName(index))) << f.name << ": " << pageName(index);
        for (const int index : pagesCompared(f)) {
            const Bitmap bitmap = bitmapOf(out(pageName(index)));
            EXPECT_EQ(bitmap.dpi, f.dpi) << f.name << ", page " << index + 1;
            EXPECT_EQ(differingPixels(tiffPage(source(scan), index), bitmap.page), 0)
                << f.name << ", page " << index + 1;
            if (static_cast<long long>(f.width) * f.height <= kQtMostPixels) {
                EXPECT_EQ(differingPixels(bitmap.page, imagePage(out(pageName(index)))), 0)
                    << f.name << ", page " << index + 1 << " read by Qt";
            }
        }
        for (const QString& file : written)
            QFile::remove(out(file));
    }
}

// JPEG mode gives the first page at its size; black and white but for JPEG's losses at a few edges (compared
// where Qt reads the page).
TEST_F(GenuineScans, TheFirstPageBecomesAJpeg)
{
    for (const Scan scan : kScans) {
        const ScanFacts f = scanFacts(scan);
        const kovrel_testing::RunResult r = convert(scan, "JPEG", out("out.jpg"));
        ASSERT_EQ(r.status(), 1) << f.name << ": " << r.err;
        EXPECT_EQ(QImageReader(out("out.jpg")).size(), QSize(f.width, f.height)) << f.name;
        if (static_cast<long long>(f.width) * f.height <= kQtMostPixels) {
            const long differing = differingPixels(tiffPage(source(scan), 0), imagePage(out("out.jpg")));
            EXPECT_GE(differing, 0) << f.name;
            EXPECT_LT(differing, static_cast<long>(f.width) * f.height / 1000) << f.name;
        }
        QFile::remove(out("out.jpg"));
    }
}

// TIFF mode gives every page again in Group 4 at the scan's resolution, with the pixels of its page.
TEST_F(GenuineScans, EveryPageBecomesAGroup4Page)
{
    for (const Scan scan : kScans) {
        const ScanFacts f = scanFacts(scan);
        const kovrel_testing::RunResult r = convert(scan, "TIFF", out("out.tif"));
        ASSERT_EQ(r.status(), 1) << f.name << ": " << r.err;
        std::string info;
        ASSERT_EQ(run({"tiffinfo", str(out("out.tif"))}, &info), 0) << f.name;
        const QString text = QString::fromStdString(info);
        EXPECT_EQ(text.count("TIFF Directory at offset"), f.pages) << f.name;
        EXPECT_EQ(text.count("CCITT Group 4"), f.pages) << f.name;
        EXPECT_EQ(text.count(QString("Resolution: %1, %1 pixels/inch").arg(f.dpi)), f.pages) << f.name;
        for (const int index : pagesCompared(f)) {
            EXPECT_EQ(differingPixels(tiffPage(source(scan), index), tiffPage(out("out.tif"), index)), 0)
                << f.name << ", page " << index + 1;
        }
        QFile::remove(out("out.tif"));
    }
}

}  // namespace
