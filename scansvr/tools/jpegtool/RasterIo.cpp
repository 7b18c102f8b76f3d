// Page images of the JPEG tool: the kind of a file, reading through Qt, writing BMP files.
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <vector>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QString>

#include "Image/BmpFile.h"
#include "Raster.h"

namespace {

// Turns image files into Raster pages and Raster pages into BMP files. The leading bytes of a
// file, not its extension, decide its reader: JPEG and TIFF have their own, and any other file
// that opens goes to Qt. Pages are appended to the caller's vector, so several files can be
// gathered by repeated calls. Failures return false with text in *error, which must point to a
// string.
QString qtPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

ImageKind imageKind(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ImageKind::Missing;
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), 4);
    // gcount guards short files: three bytes are enough for a JPEG, while the TIFF marks need all
    // four.
    if (in.gcount() >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return ImageKind::Jpeg;
    // II is little-endian and MM big-endian; 42 marks classic TIFF and 43 BigTIFF. The number is
    // 16 bits wide, so it sits in the third byte after II and in the fourth after MM.
    if (in.gcount() == 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42) ||
                             (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 43 && magic[3] == 0) ||
                             (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 43)))
        return ImageKind::Tiff;
    return ImageKind::Other;
}

// In TIFF mode the tool takes an Other file that fails this test for a list of image paths.
bool qtCanRead(const std::string& path)
{
    return QImageReader(qtPath(path)).canRead();
}

bool readWithQt(const std::string& path, Raster& raster, std::string* error)
{
    QImage image(qtPath(path));
    if (image.isNull()) {
        *error = "cannot read the image " + path;
        return false;
    }
    // Must be read before the conversion below, which changes the depth to 8 or 24 bits.
    raster.bilevel = image.depth() == 1 && image.isGrayscale();
    const bool grey = image.isGrayscale();
    image = image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    raster.width = image.width();
    raster.height = image.height();
    raster.channels = grey ? 1 : 3;
    // Dots per metre to rounded dpi: 11811 * 0.0254 + 0.5 = 300.4994, cut to 300. Zero stays 0,
    // unknown.
    raster.dpiX = static_cast<int>(image.dotsPerMeterX() * 0.0254 + 0.5);
    raster.dpiY = static_cast<int>(image.dotsPerMeterY() * 0.0254 + 0.5);
    raster.data.resize(raster.rowBytes() * raster.height);
    // QImage pads scan lines to four bytes but Raster rows are packed, so rows are copied singly:
    // 5 RGB pixels fill 15 bytes of a 16-byte scan line.
    for (int y = 0; y < raster.height; ++y)
        std::copy_n(image.constScanLine(y), raster.rowBytes(), raster.row(y));
    return true;
}

bool readPages(const std::string& path, std::vector<Raster>& pages, std::string* error)
{
    switch (imageKind(path)) {
    case ImageKind::Missing:
        *error = "cannot open " + path;
        return false;
    case ImageKind::Jpeg: {
        Raster page;
        if (!readJpeg(path, page, error))
            return false;
        pages.push_back(std::move(page));
        return true;
    }
    case ImageKind::Tiff:
        return readTiff(path, pages, error);
    case ImageKind::Other: {
        Raster page;
        if (!readWithQt(path, page, error))
            return false;
        pages.push_back(std::move(page));
        return true;
    }
    }
    return false;
}

bool writeBmpRaster(const std::string& path, const Raster& raster, std::string* error)
{
    const int bits = raster.bilevel ? 1 : (raster.channels == 1 ? 8 : 24);
    const int stored = bmpStoredRowBytes(bits, raster.width);
    // Multiplied in 64 bits so that the limit is tested before the size is narrowed to the 32-bit
    // header fields.
    const long long imageSize = static_cast<long long>(stored) * raster.height;
    if (imageSize > 0x7FFFFF00LL) {
        *error = "page too large for a BMP file";
        return false;
    }
    QByteArray palette;
    if (bits == 1) {
        // The length is passed because the bytes contain zeros, which would end a plain C string.
        // Index 0 is black, index 1 white.
        palette = QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    } else if (bits == 8) {
        palette.resize(1024);
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<char>(i);
            palette[4 * i + 3] = 0;
        }
    }
    BmpFileHeader file;
    file.bfOffBits = static_cast<uint32_t>(kBmpHeaderBytes + palette.size());
    file.bfSize = static_cast<uint32_t>(file.bfOffBits + imageSize);
    BmpInfoHeader info;
    info.biWidth = raster.width;
    info.biHeight = raster.height;
    info.biBitCount = static_cast<uint16_t>(bits);
    info.biSizeImage = static_cast<uint32_t>(imageSize);
    info.biXPelsPerMeter = raster.dpiX > 0 ? bmpPelsPerMeter(raster.dpiX) : 0;
    info.biYPelsPerMeter = raster.dpiY > 0 ? bmpPelsPerMeter(raster.dpiY) : 0;
    info.biClrUsed = bits <= 8 ? (1u << bits) : 0;
    // Row by row through one row buffer: a page never needs a second copy of its pixels.
    QSaveFile dst(qtPath(path));
    const QByteArray headers = encodeBmpHeaders(file, info);
    bool ok = dst.open(QIODevice::WriteOnly) && dst.write(headers) == headers.size() &&
              dst.write(palette) == palette.size();
    std::vector<uint8_t> to(static_cast<size_t>(stored));
    // Bottom-up: the last row of the page is the first one in the file.
    for (int y = raster.height - 1; ok && y >= 0; --y) {
        const uint8_t* from = raster.row(y);
        if (bits == 1) {
            // The buffer is reused and the loop only sets bits, so the previous row must be
            // cleared first.
            std::fill(to.begin(), to.end(), 0);
            for (int x = 0; x < raster.width; ++x) {
                // The leftmost pixel takes the highest bit: x = 10 goes to byte 1 with mask 0x20.
                if (from[x] >= 128)
                    to[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        } else if (bits == 8) {
            std::copy_n(from, raster.width, to.data());
        } else {
            for (int x = 0; x < raster.width; ++x) {
                // BMP stores blue first, Raster red first.
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        ok = dst.write(reinterpret_cast<const char*>(to.data()), stored) == stored;
    }
    // QSaveFile replaces the target only on commit; after a failed write the old file stays.
    if (!ok || !dst.commit()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
