// The receiver's BMP page files: its header records (14-byte file header, 40-byte information header) over the
// shared BMP codec (imaging/Bmp.h), whole page files read through the shared reader (imaging/BmpFile.h), and written.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct BmpFileHeader {
    uint16_t bfType = 0x4D42;  // "BM"
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

struct BmpInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

constexpr int kBmpFileHeaderBytes = 14;
constexpr int kBmpHeaderBytes = 54;  // file header + information header

// One bitmap as the page routines see it: the headers as read, the palette
// read directly after them (1,024 bytes at 8 bits per pixel, 8 bytes at 1
// bit, none otherwise) and biSizeImage bytes of pixel rows after the palette.
struct BmpImage {
    BmpFileHeader file;
    BmpInfoHeader info;
    QByteArray palette;
    QByteArray pixels;

    // Bytes from one row to the next: biSizeImage / biHeight.
    int rowBytes() const { return info.biHeight > 0 ? static_cast<int>(info.biSizeImage / info.biHeight) : 0; }
};

enum class BmpRead {
    Ok,
    OpenFailed,   // the file cannot be opened
    NoHeader,     // fewer than 54 bytes
    BadHeader,    // sizes that do not fit the rows or the file
    ShortPixels,  // the file ends before biSizeImage pixel bytes
};

// Palette bytes that follow the headers for a bit count.
int bmpPaletteBytes(int bitCount);
// Bytes of one row that the page routines may look at: ceil(width / 8) at 1
// bit, width at 8 bits, 3 x width at any other depth (the routines take
// those as three bytes per pixel).
int64_t bmpExaminedRowBytes(int bitCount, int width);
// Bytes of a row stored with the given bit count, padded to 4 bytes.
int bmpStoredRowBytes(int bitCount, int width);

// Header fields from the first 54 bytes (little-endian).
void decodeBmpHeaders(const char* bytes, BmpFileHeader& file, BmpInfoHeader& info);
// The 54 header bytes of the two headers.
QByteArray encodeBmpHeaders(const BmpFileHeader& file, const BmpInfoHeader& info);

// The headers of path and its length in bytes (-1: not a regular file); false when it cannot be
// opened or ends before the headers.
bool readBmpHeaders(const QString& path, BmpFileHeader& file, BmpInfoHeader& info, int64_t* fileSize);

// Reads path as the page routines do. The header is checked before anything
// else is read: width and height above 0, rows of biSizeImage / biHeight
// bytes that hold what the routines examine, and pixel bytes that fit the
// file. With readPalette false the palette is skipped unread.
BmpRead readBmp(const QString& path, BmpImage& image, bool readPalette = true);

// Writes the headers, the palette and the pixels to path; false on any
// open or write failure (a partial file is removed).
bool writeBmp(const QString& path, const BmpFileHeader& file, const BmpInfoHeader& info, const QByteArray& palette,
              const QByteArray& pixels);

// Pixels per metre of a resolution: dpi x 1000 / 25.4 in single precision, truncated.
int32_t bmpPelsPerMeter(int dpi);
