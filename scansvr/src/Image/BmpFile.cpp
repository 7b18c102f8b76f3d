// The receiver's BMP page files: its header records over the shared BMP codec, whole files read through the shared
// BMP file reader, and written.
#include "Image/BmpFile.h"

#include "imaging/Bmp.h"
#include "imaging/BmpFile.h"

#include <QFile>
#include <QSaveFile>

namespace {

// The receiver's header records as one record of the shared codec.
kovrel::bmp::Header sharedHeader(const BmpFileHeader& file, const BmpInfoHeader& info)
{
    // Fields are copied as they are, with no check or correction. The list mirrors receiverHeaders
    // below, so a field added to one must be added to the other or it is lost between reading and
    // writing.
    kovrel::bmp::Header h;
    h.type = file.bfType;
    h.fileSize = file.bfSize;
    h.reserved1 = file.bfReserved1;
    h.reserved2 = file.bfReserved2;
    h.pixelOffset = file.bfOffBits;
    h.headerSize = info.biSize;
    h.width = info.biWidth;
    h.height = info.biHeight;
    h.planes = info.biPlanes;
    h.bitCount = info.biBitCount;
    h.compression = info.biCompression;
    h.imageSize = info.biSizeImage;
    h.xPelsPerMeter = info.biXPelsPerMeter;
    h.yPelsPerMeter = info.biYPelsPerMeter;
    h.colorsUsed = info.biClrUsed;
    h.colorsImportant = info.biClrImportant;
    return h;
}

// The shared codec's header record as the receiver's two records.
void receiverHeaders(const kovrel::bmp::Header& h, BmpFileHeader& file, BmpInfoHeader& info)
{
    file.bfType = h.type;
    file.bfSize = h.fileSize;
    file.bfReserved1 = h.reserved1;
    file.bfReserved2 = h.reserved2;
    file.bfOffBits = h.pixelOffset;
    info.biSize = h.headerSize;
    info.biWidth = h.width;
    info.biHeight = h.height;
    info.biPlanes = h.planes;
    info.biBitCount = h.bitCount;
    info.biCompression = h.compression;
    info.biSizeImage = h.imageSize;
    info.biXPelsPerMeter = h.xPelsPerMeter;
    info.biYPelsPerMeter = h.yPelsPerMeter;
    info.biClrUsed = h.colorsUsed;
    info.biClrImportant = h.colorsImportant;
}

}  // namespace

int bmpPaletteBytes(int bitCount)
{
    return kovrel::bmp::paletteBytes(bitCount);
}

int64_t bmpExaminedRowBytes(int bitCount, int width)
{
    // Counts of 0 and below are sized like 1 bit. The width is widened before 7 is added, so a
    // width near the int limit cannot overflow; 10 pixels give 17 / 8 = 2 bytes.
    if (bitCount <= 1)
        return (static_cast<int64_t>(width) + 7) / 8;
    if (bitCount == 8)
        return width;
    return 3 * static_cast<int64_t>(width);
}

int bmpStoredRowBytes(int bitCount, int width)
{
    // The width must not be negative: the unsigned cast would turn it into a huge count. 10 pixels
    // at 24 bits take 30 bytes, stored as 32.
    return static_cast<int>(kovrel::bmp::paddedRowBytes(static_cast<uint64_t>(width), static_cast<unsigned>(bitCount)));
}

void decodeBmpHeaders(const char* b, BmpFileHeader& file, BmpInfoHeader& info)
{
    // No length is passed along, so the caller must supply at least kBmpHeaderBytes readable
    // bytes.
    receiverHeaders(kovrel::bmp::decode(reinterpret_cast<const uint8_t*>(b)), file, info);
}

QByteArray encodeBmpHeaders(const BmpFileHeader& file, const BmpInfoHeader& info)
{
    QByteArray out(kBmpHeaderBytes, '\0');
    kovrel::bmp::encode(sharedHeader(file, info), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

bool readBmpHeaders(const QString& path, BmpFileHeader& file, BmpInfoHeader& info, int64_t* fileSize)
{
    kovrel::bmp::FileReader src;
    // On failure the function returns before touching file, info or fileSize.
    if (src.open(QFile::encodeName(path).toStdString()) != kovrel::bmp::FileReader::Opened::Ok)
        return false;
    receiverHeaders(src.header(), file, info);
    *fileSize = src.size();
    return true;
}

BmpRead readBmp(const QString& path, BmpImage& image, bool readPalette)
{
    kovrel::bmp::FileReader src;
    switch (src.open(QFile::encodeName(path).toStdString())) {
    case kovrel::bmp::FileReader::Opened::CannotOpen:
    case kovrel::bmp::FileReader::Opened::Folder:
        return BmpRead::OpenFailed;
    case kovrel::bmp::FileReader::Opened::NoHeader:
        return BmpRead::NoHeader;
    case kovrel::bmp::FileReader::Opened::Ok:
        break;
    }
    // The headers are stored before they are checked, so image.file and image.info are already
    // replaced when a later check fails.
    receiverHeaders(src.header(), image.file, image.info);

    const BmpInfoHeader& info = image.info;
    const int paletteBytes = bmpPaletteBytes(info.biBitCount);
    // This also rules out negative heights, and it keeps the division by biHeight below from
    // dividing by zero.
    if (info.biWidth <= 0 || info.biHeight <= 0)
        return BmpRead::BadHeader;
    // Keeps the size within int for the resize further down.
    if (info.biSizeImage > 0x7FFFFF00u)
        return BmpRead::BadHeader;
    // The division rounds down: at 24 bits, 100 pixels wide and 50 high, 15000 bytes give rows of
    // 300 and pass, while 14999 give 299 and fail. A biSizeImage of 0 fails here too.
    const int64_t rowBytes = info.biSizeImage / static_cast<uint32_t>(info.biHeight);
    if (rowBytes < bmpExaminedRowBytes(info.biBitCount, info.biWidth))
        return BmpRead::BadHeader;
    // The pixel bytes the header promises must lie in the file; nothing is
    // allocated for a size the file cannot hold.
    const int64_t available = src.size() - kBmpHeaderBytes - paletteBytes;
    // available is negative when the file ends inside the palette; the signed 64-bit comparison
    // then reports ShortPixels.
    if (static_cast<int64_t>(info.biSizeImage) > available)
        return BmpRead::ShortPixels;

    // The palette directly after the headers, the pixels directly after the palette.
    image.palette.clear();
    if (readPalette) {
        image.palette.resize(paletteBytes);
        if (!src.readAt(image.palette.data(), static_cast<size_t>(paletteBytes), kBmpHeaderBytes))
            return BmpRead::ShortPixels;
    }
    image.pixels.resize(static_cast<int>(info.biSizeImage));
    // The offset counts the palette even when it was not read, and does not use bfOffBits.
    if (!src.readAt(image.pixels.data(), info.biSizeImage, kBmpHeaderBytes + static_cast<uint64_t>(paletteBytes)))
        return BmpRead::ShortPixels;
    return BmpRead::Ok;
}

bool writeBmp(const QString& path, const BmpFileHeader& file, const BmpInfoHeader& info, const QByteArray& palette,
              const QByteArray& pixels)
{
    // QSaveFile writes to a temporary file, so a page already at path stays intact until commit.
    QSaveFile dst(path);
    if (!dst.open(QIODevice::WriteOnly))
        return false;
    const QByteArray headers = encodeBmpHeaders(file, info);
    if (dst.write(headers) != headers.size() || dst.write(palette) != palette.size() ||
        dst.write(pixels) != pixels.size()) {
        dst.cancelWriting();
        return false;
    }
    // commit can still fail, so its result decides the outcome.
    return dst.commit();
}

int32_t bmpPelsPerMeter(int dpi)
{
    // 300 dpi gives 11811.02, hence 11811.
    return kovrel::bmp::ppmFromDpiSingle(dpi);
}
