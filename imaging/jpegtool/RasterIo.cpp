// Page images of the JPEG tool: the kind of a file, reading through Qt, list files, writing BMP files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include "imaging/Bmp.h"
#include "imaging/PageBounds.h"
#include "Raster.h"

namespace {

// Lines of a list file longer than a path can be are no path.
constexpr size_t kMaxListLine = 4096;

QString qtPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

void Raster::allocate(int w, int h, int c)
{
    width = w;
    height = h;
    channels = c;
    packed = false;
    data.assign(rowBytes() * static_cast<size_t>(h), 0);
}

void Raster::allocatePacked(int w, int h)
{
    width = w;
    height = h;
    channels = 1;
    bilevel = true;
    packed = true;
    data.assign(rowBytes() * static_cast<size_t>(h), 0);
}

const uint8_t* Raster::samples(int y, std::vector<uint8_t>& spread) const
{
    if (!packed)
        return row(y);
    const uint8_t* bits = row(y);
    spread.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        spread[x] = (bits[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
    return spread.data();
}

bool Failure::fail(const std::string& message)
{
    if (text.empty())
        text = message;
    return false;
}

bool Failure::refuse(const std::string& message)
{
    if (text.empty())
        refused = true;
    return fail(message);
}

bool Failure::lack(const std::string& message)
{
    if (!refused)
        lacking = true;
    return fail(message);
}

bool checkPageSize(int64_t width, int64_t height, const std::string& path, Failure* error)
{
    if (width <= 0 || height <= 0)
        return error->fail("page of no size: " + path);
    if (!kovrel::imaging::withinLargestPage(width, height))
        return error->refuse("page of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels, larger than the largest page a device scans: " + path);
    return true;
}

ImageKind imageKind(const std::string& path)
{
    // Only regular files: a device or a pipe could be read for ever.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ImageKind::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ImageKind::Missing;
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), 4);
    // A start-of-image marker makes a JPEG file, whatever follows: libjpeg
    // then reads it, and damaged data fail there.
    if (in.gcount() >= 2 && magic[0] == 0xFF && magic[1] == 0xD8)
        return ImageKind::Jpeg;
    if (in.gcount() == 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42) ||
                             (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 43 && magic[3] == 0) ||
                             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 43)))
        return ImageKind::Tiff;
    return ImageKind::Other;
}

// Whether the file starts as a BMP file does.
bool startsAsBmp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

bool isListFile(const std::string& path)
{
    return imageKind(path) == ImageKind::Other && !startsAsBmp(path) && !QImageReader(qtPath(path)).canRead();
}

bool readOtherImage(const std::string& path, Raster& raster, Failure* error)
{
    return startsAsBmp(path) ? readBmpPage(path, raster, error) : readWithQt(path, raster, error);
}

// Whether the rows of a PNG page of width x height pixels, as its header stores them, can come from the file's
// bytes under deflate; checked before Qt allocates the image.
bool checkPngData(const std::string& path, int64_t width, int64_t height, Failure* error)
{
    // The signature (8 bytes), the header chunk's length and type, its width and height, bit depth and colour type.
    unsigned char head[26];
    struct stat info;
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || stat(path.c_str(), &info) != 0)
        return error->fail("cannot read the image " + path);
    const unsigned depth = head[24];
    const unsigned colourType = head[25];
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    // Each row starts with its filter byte.
    const uint64_t rowBytes = 1 + (static_cast<uint64_t>(width) * channels * depth + 7) / 8;
    if (rowBytes * static_cast<uint64_t>(height) > kovrel::imaging::kDeflateMostPerByte * static_cast<uint64_t>(info.st_size))
        return error->refuse("PNG page of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels cannot come from " + std::to_string(info.st_size) + " bytes: " + path);
    return true;
}

bool readWithQt(const std::string& path, Raster& raster, Failure* error)
{
    QImageReader reader(qtPath(path));
    // Qt reads PNG pages (Ghostscript renders PDF pages as PNG); its other
    // readers, which take cut data for a whole page, are not used.
    if (reader.format() != "png")
        return error->fail("cannot read the image " + path);
    // The size the file claims is checked before Qt allocates the image.
    const QSize size = reader.size();
    if (!size.isValid())
        return error->fail("cannot read the image " + path);
    if (!checkPageSize(size.width(), size.height(), path, error) ||
        !checkPngData(path, size.width(), size.height(), error))
        return false;
    QImage image = reader.read();
    if (image.isNull() || !kovrel::imaging::withinLargestPage(image.width(), image.height()))
        return error->fail("cannot read the image " + path);
    raster.bilevel = image.depth() == 1 && image.isGrayscale();
    const bool grey = image.isGrayscale();
    image = image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    raster.allocate(image.width(), image.height(), grey ? 1 : 3);
    raster.dpiX = static_cast<int>(image.dotsPerMeterX() * 0.0254 + 0.5);
    raster.dpiY = static_cast<int>(image.dotsPerMeterY() * 0.0254 + 0.5);
    for (int y = 0; y < raster.height; ++y) {
        uint8_t* to = raster.row(y);
        if (grey) {
            std::copy_n(image.constScanLine(y), raster.width, to);
            continue;
        }
        const QRgb* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < raster.width; ++x) {
            to[3 * x] = static_cast<uint8_t>(qRed(from[x]));
            to[3 * x + 1] = static_cast<uint8_t>(qGreen(from[x]));
            to[3 * x + 2] = static_cast<uint8_t>(qBlue(from[x]));
        }
    }
    return true;
}

bool readPages(const std::string& path, const PageSink& sink, Failure* error, const PlanCheck& plan)
{
    if (imageKind(path) == ImageKind::Tiff)
        return readTiff(path, sink, error, plan);
    Raster page;
    if (!readFirstPage(path, page, error))
        return false;
    if (plan && !plan({{page.width, page.height, bmpBits(page)}}))
        return false;
    sink(page, 0, 1);
    return error->text.empty();
}

bool readFirstPage(const std::string& path, Raster& raster, Failure* error)
{
    switch (imageKind(path)) {
    case ImageKind::Missing:
        return error->fail("cannot open " + path);
    case ImageKind::Tiff:
        return readFirstTiffPage(path, raster, error);
    case ImageKind::Jpeg:
        return readJpeg(path, raster, error);
    case ImageKind::Other:
        return readOtherImage(path, raster, error);
    }
    return false;
}

bool countPages(const std::string& path, int* pages, Failure* error)
{
    switch (imageKind(path)) {
    case ImageKind::Missing:
        return error->fail("cannot open " + path);
    case ImageKind::Tiff:
        return countTiffPages(path, pages, error);
    default:
        *pages = 1;
        return true;
    }
}

bool readListFile(const std::string& list, std::vector<std::string>& paths, Failure* error)
{
    std::ifstream in(list, std::ios::binary);
    if (!in)
        return error->fail("cannot open list " + list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxListLine)
            return error->fail("list line too long: " + list);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // Every listed image gives a page at least.
        if (paths.size() >= static_cast<size_t>(kovrel::imaging::kMaxPagesPerFile))
            return error->refuse("list of more than " + std::to_string(kovrel::imaging::kMaxPagesPerFile) +
                                 " images: " + list);
        paths.push_back(line);
    }
    if (paths.empty())
        return error->fail("the list names no image");
    return true;
}

int bmpBits(const Raster& raster)
{
    return raster.bilevel ? 1 : (raster.channels == 1 ? 8 : 24);
}

namespace {

// The palette of a BMP of bits a pixel: black and white for 1 bit, the greys for 8.
QByteArray bmpPalette(int bits)
{
    QByteArray palette;
    if (bits == 1) {
        palette = QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    } else if (bits == 8) {
        palette.resize(1024);
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<char>(i);
            palette[4 * i + 3] = 0;
        }
    }
    return palette;
}

}  // namespace

uint64_t bmpFileBytes(const PlannedPage& page)
{
    return kovrel::bmp::fileBytes(static_cast<uint64_t>(page.width), static_cast<uint64_t>(page.height),
                                  static_cast<unsigned>(page.bits));
}

uint64_t bmpFilesBytes(const std::vector<PlannedPage>& pages)
{
    uint64_t bytes = 0;
    for (const PlannedPage& page : pages)
        bytes += bmpFileBytes(page);
    return bytes;
}

bool writeBmpRaster(const std::string& path, const Raster& raster, Failure* error)
{
    const int bits = bmpBits(raster);
    const int stored = static_cast<int>(kovrel::bmp::paddedRowBytes(static_cast<uint64_t>(raster.width), bits));
    const long long imageSize = static_cast<long long>(stored) * raster.height;
    if (imageSize > 0x7FFFFF00LL)
        return error->refuse("page too large for a BMP file");
    const QByteArray palette = bmpPalette(bits);
    kovrel::bmp::Header info;
    info.pixelOffset = static_cast<uint32_t>(kovrel::bmp::HeadersSize + palette.size());
    info.fileSize = static_cast<uint32_t>(info.pixelOffset + imageSize);
    info.width = raster.width;
    info.height = raster.height;
    info.bitCount = static_cast<uint16_t>(bits);
    info.imageSize = static_cast<uint32_t>(imageSize);
    info.xPelsPerMeter = raster.dpiX > 0 ? kovrel::bmp::ppmFromDpiSingle(raster.dpiX) : 0;
    info.yPelsPerMeter = raster.dpiY > 0 ? kovrel::bmp::ppmFromDpiSingle(raster.dpiY) : 0;
    info.colorsUsed = bits <= 8 ? (1u << bits) : 0;
    // Row by row through one row buffer: a page never needs a second copy of its pixels. The
    // caller writes into a temporary file of its own and renames it into place: a page image
    // of the work folder, it is not synced to disk (as the JPEG and TIFF outputs are not).
    QFile dst(qtPath(path));
    QByteArray headers(static_cast<int>(kovrel::bmp::HeadersSize), '\0');
    kovrel::bmp::encode(info, reinterpret_cast<uint8_t*>(headers.data()));
    bool ok = dst.open(QIODevice::WriteOnly | QIODevice::Truncate) && dst.write(headers) == headers.size() &&
              dst.write(palette) == palette.size();
    std::vector<uint8_t> to(static_cast<size_t>(stored));
    // Bottom-up: the last row of the page is the first one in the file.
    for (int y = raster.height - 1; ok && y >= 0; --y) {
        const uint8_t* from = raster.row(y);
        if (raster.packed) {
            std::copy_n(from, raster.rowBytes(), to.data());
        } else if (bits == 1) {
            std::fill(to.begin(), to.end(), 0);
            for (int x = 0; x < raster.width; ++x) {
                if (from[x] >= 128)
                    to[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        } else if (bits == 8) {
            std::copy_n(from, raster.width, to.data());
        } else {
            for (int x = 0; x < raster.width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        ok = dst.write(reinterpret_cast<const char*>(to.data()), stored) == stored;
    }
    ok = ok && dst.flush();
    dst.close();
    if (!ok || dst.error() != QFileDevice::NoError)
        return error->fail("cannot write " + path);
    return true;
}
