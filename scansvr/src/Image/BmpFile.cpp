// Windows BMP files read and written by hand: 14-byte file header, 40-byte information header, little-endian.
#include "Image/BmpFile.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

namespace {

uint16_t get16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

uint32_t get32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) | (static_cast<uint32_t>(u[2]) << 16) |
           (static_cast<uint32_t>(u[3]) << 24);
}

void put16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

int bmpPaletteBytes(int bitCount)
{
    if (bitCount == 8)
        return 1024;
    if (bitCount == 1)
        return 8;
    return 0;
}

int64_t bmpExaminedRowBytes(int bitCount, int width)
{
    if (bitCount <= 1)
        return (static_cast<int64_t>(width) + 7) / 8;
    if (bitCount == 8)
        return width;
    return 3 * static_cast<int64_t>(width);
}

int bmpStoredRowBytes(int bitCount, int width)
{
    const int64_t bits = static_cast<int64_t>(bitCount) * width;
    return static_cast<int>(((bits + 31) / 32) * 4);
}

void decodeBmpHeaders(const char* b, BmpFileHeader& file, BmpInfoHeader& info)
{
    file.bfType = get16(b + 0);
    file.bfSize = get32(b + 2);
    file.bfReserved1 = get16(b + 6);
    file.bfReserved2 = get16(b + 8);
    file.bfOffBits = get32(b + 10);
    info.biSize = get32(b + 14);
    info.biWidth = static_cast<int32_t>(get32(b + 18));
    info.biHeight = static_cast<int32_t>(get32(b + 22));
    info.biPlanes = get16(b + 26);
    info.biBitCount = get16(b + 28);
    info.biCompression = get32(b + 30);
    info.biSizeImage = get32(b + 34);
    info.biXPelsPerMeter = static_cast<int32_t>(get32(b + 38));
    info.biYPelsPerMeter = static_cast<int32_t>(get32(b + 42));
    info.biClrUsed = get32(b + 46);
    info.biClrImportant = get32(b + 50);
}

QByteArray encodeBmpHeaders(const BmpFileHeader& file, const BmpInfoHeader& info)
{
    QByteArray out;
    out.reserve(kBmpHeaderBytes);
    put16(out, file.bfType);
    put32(out, file.bfSize);
    put16(out, file.bfReserved1);
    put16(out, file.bfReserved2);
    put32(out, file.bfOffBits);
    put32(out, info.biSize);
    put32(out, static_cast<uint32_t>(info.biWidth));
    put32(out, static_cast<uint32_t>(info.biHeight));
    put16(out, info.biPlanes);
    put16(out, info.biBitCount);
    put32(out, info.biCompression);
    put32(out, info.biSizeImage);
    put32(out, static_cast<uint32_t>(info.biXPelsPerMeter));
    put32(out, static_cast<uint32_t>(info.biYPelsPerMeter));
    put32(out, info.biClrUsed);
    put32(out, info.biClrImportant);
    return out;
}

BmpRead readBmp(const QString& path, BmpImage& image, bool readPalette)
{
    QFile src(path);
    if (!src.open(QIODevice::ReadOnly))
        return BmpRead::OpenFailed;
    char head[kBmpHeaderBytes];
    if (src.read(head, kBmpHeaderBytes) != kBmpHeaderBytes)
        return BmpRead::NoHeader;
    decodeBmpHeaders(head, image.file, image.info);

    const BmpInfoHeader& info = image.info;
    const int paletteBytes = bmpPaletteBytes(info.biBitCount);
    if (info.biWidth <= 0 || info.biHeight <= 0)
        return BmpRead::BadHeader;
    if (info.biSizeImage > 0x7FFFFF00u)
        return BmpRead::BadHeader;
    const int64_t rowBytes = info.biSizeImage / static_cast<uint32_t>(info.biHeight);
    if (rowBytes < bmpExaminedRowBytes(info.biBitCount, info.biWidth))
        return BmpRead::BadHeader;
    // The pixel bytes the header promises must lie in the file; nothing is
    // allocated for a size the file cannot hold.
    const int64_t available = src.size() - kBmpHeaderBytes - paletteBytes;
    if (static_cast<int64_t>(info.biSizeImage) > available)
        return BmpRead::ShortPixels;

    if (readPalette) {
        image.palette = src.read(paletteBytes);
        if (image.palette.size() != paletteBytes)
            return BmpRead::ShortPixels;
    } else {
        image.palette.clear();
        if (!src.seek(kBmpHeaderBytes + paletteBytes))
            return BmpRead::ShortPixels;
    }
    image.pixels.resize(static_cast<int>(info.biSizeImage));
    if (src.read(image.pixels.data(), info.biSizeImage) != static_cast<qint64>(info.biSizeImage))
        return BmpRead::ShortPixels;
    return BmpRead::Ok;
}

bool writeBmp(const QString& path, const BmpFileHeader& file, const BmpInfoHeader& info, const QByteArray& palette,
              const QByteArray& pixels)
{
    QSaveFile dst(path);
    if (!dst.open(QIODevice::WriteOnly))
        return false;
    const QByteArray headers = encodeBmpHeaders(file, info);
    if (dst.write(headers) != headers.size() || dst.write(palette) != palette.size() ||
        dst.write(pixels) != pixels.size()) {
        dst.cancelWriting();
        return false;
    }
    return dst.commit();
}

int32_t bmpPelsPerMeter(int dpi)
{
    const float perMetre = static_cast<float>(dpi) * 1000.0f / 25.4f;
    return static_cast<int32_t>(perMetre);
}
