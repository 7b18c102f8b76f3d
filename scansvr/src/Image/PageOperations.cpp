// Page image operations on bitmap files: background removal, blank-page test, grey and halftoned black-and-white copies.
#include "Image/PageOperations.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/Config.h"
#include "Common/WorkNames.h"
#include "Image/BmpFile.h"
#include "common/HalftoneTables.h"

namespace {

void log3(const char* text)
{
    OutputString(QString::fromLatin1(text), 3);
}

// Reads a bitmap, logging the step that failed as the page routines do.
bool readLogged(const QString& path, BmpImage& image, bool readPalette = true)
{
    switch (readBmp(path, image, readPalette)) {
    case BmpRead::Ok:
        return true;
    case BmpRead::OpenFailed:
        log3("srcFile.open false");
        return false;
    case BmpRead::NoHeader:
        log3("block.isEmpty");
        return false;
    case BmpRead::BadHeader:
        log3("bitmap header does not fit its rows");
        return false;
    case BmpRead::ShortPixels:
        log3("nRet != biSizeImage");
        return false;
    }
    return false;
}

// Grey level of a pixel as the background removal sees it.
inline int pixelLevel(const unsigned char* p, bool threeBytes)
{
    return threeBytes ? (11 * p[2] + 16 * p[1] + 5 * p[0]) >> 5 : p[0];
}

// Best level by count over [from, to], counts above 10 only, ties to the lowest.
struct Best {
    int level;
    int64_t count;
};

Best bestLevel(const int64_t* histogram, int from, int to, int startLevel)
{
    Best best{startLevel, 10};
    for (int v = from; v <= to; ++v) {
        if (histogram[v] > best.count)
            best = {v, histogram[v]};
    }
    return best;
}

int64_t near64(const int64_t* histogram, int v)
{
    int64_t sum = 0;
    for (int l = qMax(0, v - 64); l <= qMin(255, v + 64); ++l)
        sum += histogram[l];
    return sum;
}

// Grey of a palette entry (blue, green, red, unused); without a palette, the JPEG tool's: black, then white.
int paletteGrey(const QByteArray& palette, int index)
{
    if (palette.size() < 4 * (index + 1))
        return index == 0 ? 0 : 255;
    const auto* bgr = reinterpret_cast<const unsigned char*>(palette.constData()) + 4 * index;
    return (11 * bgr[2] + 16 * bgr[1] + 5 * bgr[0]) >> 5;
}

// Grey levels of the 256 entries of an 8-bit page's palette (the JPEG tool's pages hold the grey ramp, where an
// index is its own level; a page without its palette is taken as such).
std::vector<unsigned char> paletteLevels(const QByteArray& palette)
{
    std::vector<unsigned char> levels(256);
    for (int i = 0; i < 256; ++i)
        levels[i] = static_cast<unsigned char>(palette.size() >= 1024 ? paletteGrey(palette, i) : i);
    return levels;
}

int lowestPresent(const int64_t* histogram)
{
    for (int v = 0; v < 256; ++v) {
        if (histogram[v] > 0)
            return v;
    }
    return 0;
}

// Headers of a grey (8-bit) or black-and-white (1-bit) copy: type and reserved
// words, width, height and compression as read, the rest for the new depth.
void copyHeaders(const BmpImage& in, int bits, uint32_t offBits, int64_t imageSize, int dpi, BmpFileHeader& file,
                 BmpInfoHeader& info)
{
    file = in.file;
    file.bfSize = static_cast<uint32_t>(offBits + imageSize);
    file.bfOffBits = offBits;
    info = BmpInfoHeader();
    info.biWidth = in.info.biWidth;
    info.biHeight = in.info.biHeight;
    info.biPlanes = 1;
    info.biBitCount = static_cast<uint16_t>(bits);
    info.biCompression = in.info.biCompression;
    info.biSizeImage = static_cast<uint32_t>(imageSize);
    info.biXPelsPerMeter = info.biYPelsPerMeter = bmpPelsPerMeter(dpi);
    info.biClrUsed = 1u << bits;
    info.biClrImportant = 0;
}

}  // namespace

int RemoveBackGround(unsigned char* data, int bitsPerPixel, int bytesPerLine, int width, int height, bool* changed)
{
    bool ignored = false;
    if (changed == nullptr)
        changed = &ignored;
    *changed = false;
    // A page of fewer than 8 bits a pixel (a black-and-white scan) holds only its palette's two colours: it has no
    // background level to whiten, and its bytes are not pixels.
    if (data == nullptr || width <= 0 || height <= 0 || bitsPerPixel < 8 || bytesPerLine <= 0)
        return 1;
    const bool threeBytes = bitsPerPixel >= 24;
    const int step = threeBytes ? 3 : 1;
    // Only the pixels that lie within a row are examined: a row never runs into the next one.
    width = qMin(width, bytesPerLine / step);
    int64_t histogram[256] = {};
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<int64_t>(y) * bytesPerLine;
        for (int x = 0; x < width; ++x)
            ++histogram[pixelLevel(row + x * step, threeBytes)];
    }

    int t = 255;
    int64_t e = 0;
    {
        Best best{255, 10};
        for (int v = 1; v <= 254; ++v) {
            if (histogram[v] > best.count)
                best = {v, histogram[v]};
        }
        if (best.count > 10) {
            t = best.level;
            e = best.count;
        }
    }
    int u = t >= 245 ? 255 : (t <= 10 ? 0 : t);
    if (e > 0) {
        e = near64(histogram, u);
        if (u == 255) {
            const int w = bestLevel(histogram, 0, 244, lowestPresent(histogram)).level;
            if (w < 245 && near64(histogram, w) > e) {
                u = w;
                e = near64(histogram, w);
            }
        } else if (u == 0) {
            const int w = bestLevel(histogram, 11, 255, lowestPresent(histogram)).level;
            if (w > 10 && near64(histogram, w) > e) {
                u = w;
                e = near64(histogram, w);
            }
        }
    }
    if (histogram[255] > 0 && u != 255 && histogram[255] > e)
        u = 255;
    if (histogram[0] > 0 && u != 0 && histogram[0] > e)
        return 1;
    if (u == 255)
        return 1;

    for (int y = 0; y < height; ++y) {
        unsigned char* row = data + static_cast<int64_t>(y) * bytesPerLine;
        for (int x = 0; x < width; ++x) {
            unsigned char* p = row + x * step;
            const int level = pixelLevel(p, threeBytes);
            if (level < u - 64 || level > u + 64)
                continue;
            for (int i = 0; i < step; ++i)
                *changed = *changed || p[i] != 0xFF;
            std::memset(p, 0xFF, step);
        }
    }
    return 1;
}

bool IsBlankPage(const QString& bmp)
{
    log3("IsBlankPage begin.");
    BmpImage image;
    if (!readLogged(bmp, image))
        return false;
    const BmpInfoHeader& info = image.info;
    const int width = info.biWidth;
    const int height = info.biHeight;
    const int rowBytes = image.rowBytes();
    const auto* pixels = reinterpret_cast<const unsigned char*>(image.pixels.constData());
    bool blank = false;

    // Marked pixels: the dark ones of a 1-bit page's palette (the clear bits where its first colour is the darker,
    // as the JPEG tool writes its pages, the set bits where it is the lighter, as the halftoned copies are), levels
    // below 230 at 8 bits, a byte below 230 in a pixel of three bytes otherwise. A black-and-white page passes the
    // same row tests as a grey one: a letter of a few lines is as little blank in black and white as it is in grey.
    const int depth = info.biBitCount == 1 ? 1 : (info.biBitCount == 8 ? 8 : 24);
    const bool setIsDark = paletteGrey(image.palette, 1) < paletteGrey(image.palette, 0);
    const std::vector<unsigned char> levels = paletteLevels(image.palette);
    int64_t maxRow = 0, busyRows = 0, total = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<int64_t>(y) * rowBytes;
        int64_t marked = 0;
        if (depth == 1) {
            for (int x = 0; x < width; ++x)
                marked += ((row[x >> 3] & (0x80 >> (x & 7))) != 0) == setIsDark;
        } else if (depth == 8) {
            for (int x = 0; x < width; ++x)
                marked += levels[row[x]] < 230;
        } else {
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = row + 3 * x;
                marked += p[0] < 230 || p[1] < 230 || p[2] < 230;
            }
        }
        maxRow = qMax(maxRow, marked);
        busyRows += marked > 9;
        total += marked;
    }
    // The share of marked pixels: of the page's bits at 1 bit, of its bytes otherwise.
    const double share = depth == 1 ? static_cast<double>(total) / (static_cast<double>(info.biSizeImage) * 8.0)
                                    : (depth == 8 ? 1.0 : 3.0) * static_cast<double>(total) / info.biSizeImage;
    if (static_cast<double>(maxRow) / width >= 0.1 ||
        (static_cast<double>(busyRows) / height >= 0.02 && busyRows > 4))
        blank = false;
    else
        blank = share < 0.02;
    log3("IsBlankPage end.");
    return blank;
}

int ImageRemoveBK(const QString& imageIn, QString& out)
{
    QString image = imageIn;
    const bool png = fileSuffix(image).toLower() == QLatin1String("png");
    if (png) {
        const QImage loaded(image);
        if (loaded.isNull())
            return 0;
        image = replaceSuffix(image, QStringLiteral("bmp"));
        if (!loaded.save(image, "BMP"))
            return 0;
    }
    out = insertBeforeSuffix(replaceSuffix(image, QStringLiteral("bmp")), QStringLiteral("_rbg"));
    if (IsBlankPage(image))
        return -1;

    BmpImage bmp;
    if (!readLogged(image, bmp))
        return 0;
    bool changed = false;
    RemoveBackGround(reinterpret_cast<unsigned char*>(bmp.pixels.data()), bmp.info.biBitCount, bmp.rowBytes(),
                     bmp.info.biWidth, bmp.info.biHeight, &changed);
    if (!changed) {
        out.clear();
        log3("remove bk: the page stays as it is\n");
        return 2;
    }
    OutputString(QStringLiteral("Save Remove bitmap: dstFile.open %1").arg(out), 3);
    if (!writeBmp(out, bmp.file, bmp.info, bmp.palette, bmp.pixels)) {
        log3("dstFile.open false!\n");
        return 0;
    }
    log3("remove bk success!\n");

    if (png) {
        const QImage cleaned(out);
        if (cleaned.isNull())
            return 0;
        out = replaceSuffix(out, QStringLiteral("png"));
        log3("to save png file!\n");
        if (!cleaned.save(out, "PNG"))
            return 0;
    }
    return 1;
}

bool ColorBmpToGray(int dpi, const QString& src, const QString& dst)
{
    BmpImage in;
    if (!readLogged(src, in, false))
        return false;
    if (in.info.biBitCount <= 8)
        return false;

    const int width = in.info.biWidth;
    const int height = in.info.biHeight;
    const int srcRow = in.rowBytes();
    const int grayRow = (width + 3) / 4 * 4;
    const int64_t imageSize = static_cast<int64_t>(height) * grayRow;
    if (imageSize > 0x7FFFFF00)
        return false;

    BmpFileHeader file;
    BmpInfoHeader info;
    copyHeaders(in, 8, 1078, imageSize, dpi, file, info);

    QByteArray palette(1024, '\0');
    for (int i = 0; i < 256; ++i) {
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<char>(i);
    }
    QByteArray pixels(static_cast<int>(imageSize), static_cast<char>(0xFF));
    const auto* from = reinterpret_cast<const unsigned char*>(in.pixels.constData());
    auto* to = reinterpret_cast<unsigned char*>(pixels.data());
    for (int y = 0; y < height; ++y) {
        const unsigned char* s = from + static_cast<int64_t>(y) * srcRow;
        unsigned char* d = to + static_cast<int64_t>(y) * grayRow;
        for (int x = 0; x < width; ++x, s += 3)
            d[x] = static_cast<unsigned char>((11 * s[0] + 16 * s[1] + 5 * s[2]) >> 5);
    }
    if (!writeBmp(dst, file, info, palette, pixels)) {
        log3("ImageHandle_Raw: dstFile.open false");
        return false;
    }
    return true;
}

bool ColorBmpToBW(const QString& src, const QString& dst, int dpi)
{
    if (src.isEmpty())
        return false;
    BmpImage in;
    if (!readLogged(src, in))
        return false;
    const bool sameFile = QFileInfo(src).absoluteFilePath() == QFileInfo(dst).absoluteFilePath();

    if (in.info.biBitCount < 2) {
        if (sameFile)
            return true;
        QFile::remove(dst);
        return QFile::copy(src, dst);
    }

    const int width = in.info.biWidth;
    const int height = in.info.biHeight;
    const int srcRow = in.rowBytes();
    const int bwRow = ((width + 7) / 8 + 3) / 4 * 4;
    const int64_t imageSize = static_cast<int64_t>(height) * bwRow;
    if (imageSize > 0x7FFFFF00)
        return false;

    BmpFileHeader file;
    BmpInfoHeader info;
    copyHeaders(in, 1, 62, imageSize, dpi, file, info);
    const QByteArray palette("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);

    QByteArray pixels(static_cast<int>(imageSize), static_cast<char>(0xFF));
    std::vector<unsigned char> grey(static_cast<size_t>(width));
    const auto* from = reinterpret_cast<const unsigned char*>(in.pixels.constData());
    auto* to = reinterpret_cast<unsigned char*>(pixels.data());
    const bool oneByte = in.info.biBitCount == 8;
    const std::vector<unsigned char> levels = paletteLevels(in.palette);
    int line = 0;
    for (int y = height - 1; y >= 0; --y, ++line) {
        const unsigned char* s = from + static_cast<int64_t>(y) * srcRow;
        for (int x = 0; x < width; ++x) {
            grey[x] = oneByte ? levels[s[x]]
                              : static_cast<unsigned char>((5 * s[3 * x] + 16 * s[3 * x + 1] + 11 * s[3 * x + 2]) >> 5);
        }
        GrayLineToBW(to + static_cast<int64_t>(y) * bwRow, grey.data(), width, line);
    }
    if (!writeBmp(dst, file, info, palette, pixels)) {
        log3("ImageHandle_Raw: dstFile.open false");
        return false;
    }
    if (!sameFile)
        QFile::remove(src);
    return true;
}

bool HalftoneDither(const unsigned char* src, unsigned len, unsigned char* dst, int line)
{
    if (src == nullptr || dst == nullptr)
        return false;
    if (len == 0) {
        dst[0] = 0;
        return true;
    }
    const unsigned char* thresholds = HT_TABLE_600[((line % 16) + 16) % 16];
    unsigned char byte = 0;
    for (unsigned i = 0; i < len; ++i) {
        if (src[i] < thresholds[i % 16])
            byte |= static_cast<unsigned char>(0x80 >> (i % 8));
        if (i % 8 == 7) {
            dst[i / 8] = byte;
            byte = 0;
        }
    }
    if (len % 8 != 0)
        dst[len / 8] = byte;
    return true;
}

void GrayLineToBW(unsigned char* dst, const unsigned char* src, int width, int line)
{
    HalftoneDither(src, width > 0 ? static_cast<unsigned>(width) : 0u, dst, line);
}

bool RotateBmp(const QString& src, const QString& dst, int angle)
{
    if (angle != 90 && angle != 180 && angle != 270)
        return false;
    BmpImage in;
    if (!readLogged(src, in))
        return false;
    const int bits = in.info.biBitCount;
    if ((bits != 1 && bits != 8 && bits != 24 && bits != 32) || in.info.biCompression != 0)
        return false;
    const int width = in.info.biWidth;
    const int height = in.info.biHeight;
    const bool quarter = angle != 180;
    const int outWidth = quarter ? height : width;
    const int outHeight = quarter ? width : height;
    const int64_t outRow = bmpStoredRowBytes(bits, outWidth);
    const int64_t imageSize = outRow * outHeight;
    if (imageSize > 0x7FFFFF00)
        return false;

    BmpFileHeader file = in.file;
    BmpInfoHeader info = in.info;
    info.biWidth = outWidth;
    info.biHeight = outHeight;
    info.biSizeImage = static_cast<uint32_t>(imageSize);
    if (quarter)
        qSwap(info.biXPelsPerMeter, info.biYPelsPerMeter);
    file.bfOffBits = static_cast<uint32_t>(kBmpHeaderBytes + in.palette.size());
    file.bfSize = static_cast<uint32_t>(file.bfOffBits + imageSize);

    // Rows are stored bottom-up; (x, y) below are from the top-left corner as the page is seen.
    const int64_t inRow = in.rowBytes();
    const auto* from = reinterpret_cast<const unsigned char*>(in.pixels.constData());
    QByteArray pixels(static_cast<int>(imageSize), '\0');
    auto* to = reinterpret_cast<unsigned char*>(pixels.data());
    const int bytes = bits / 8;
    for (int y = 0; y < outHeight; ++y) {
        unsigned char* outLine = to + static_cast<int64_t>(outHeight - 1 - y) * outRow;
        for (int x = 0; x < outWidth; ++x) {
            // The source pixel that a clockwise turn brings to (x, y).
            int sx, sy;
            if (angle == 90) {
                sx = y;
                sy = height - 1 - x;
            } else if (angle == 270) {
                sx = width - 1 - y;
                sy = x;
            } else {
                sx = width - 1 - x;
                sy = height - 1 - y;
            }
            const unsigned char* inLine = from + static_cast<int64_t>(height - 1 - sy) * inRow;
            if (bits == 1) {
                if (inLine[sx >> 3] & (0x80 >> (sx & 7)))
                    outLine[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
            } else {
                std::memcpy(outLine + static_cast<int64_t>(x) * bytes, inLine + static_cast<int64_t>(sx) * bytes,
                            static_cast<size_t>(bytes));
            }
        }
    }
    return writeBmp(dst, file, info, in.palette, pixels);
}
