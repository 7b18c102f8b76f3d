// Bounds on a page of a downloaded TIFF, checked from its directory before anything is decoded.
#include "PageBounds.h"

#include "Limits.h"

#include <algorithm>
#include <limits>

namespace bxdrv {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kMax / a ? kMax : a * b;
}

// Rounds n up to whole units of size (not 0).
std::uint64_t padded(std::uint64_t n, std::uint64_t size)
{
    return times((n + size - 1) / size, size);
}

// What a codec's data can expand to at most, per encoded byte: stored bytes, pixels or rows.
enum class Per { StoredByte, Pixel, Row };
// The most bytes a JPEG pixel is stored in: 4 samples (CMYK) of 12 bits, kept in 16.
constexpr std::uint64_t kMostJpegPixelBytes = 8;
struct Expansion {
    std::uint16_t compression;
    Per unit;
    std::uint64_t most;
};

// Uncompressed data carries its samples byte for byte. PackBits repeats one byte at most 128 times
// for a two-byte run. An LZW code takes at least 9 bits and stands for at most 4096 bytes (every entry
// of its 4096-entry table is one byte longer than an earlier one). Deflate's longest match, 258 bytes,
// takes at least 2 bits (1032 to 1). Huffman-coded JPEG spends at least one bit on every 8 x 8 block of
// its first component (2 bits in sequential mode, 1 for a progressive DC scan): 512 pixels a byte, each
// of at most 4 samples of at most 16 bits. Fax coding (CCITT RLE, Group 3, Group 4) spends at least one
// bit on a row (Group 4: an unchanged row) of one bit a pixel.
// Codecs whose output has no such bound (LZMA, Zstandard, WebP, JBIG, LERC and the rest) are refused.
constexpr Expansion kExpansions[] = {
    {COMPRESSION_NONE, Per::StoredByte, 1},
    {COMPRESSION_PACKBITS, Per::StoredByte, 64},
    {COMPRESSION_LZW, Per::StoredByte, 4096},
    {COMPRESSION_ADOBE_DEFLATE, Per::StoredByte, 1032},
    {COMPRESSION_DEFLATE, Per::StoredByte, 1032},
    {COMPRESSION_JPEG, Per::Pixel, 512},
    {COMPRESSION_OJPEG, Per::Pixel, 512},
    {COMPRESSION_CCITTRLE, Per::Row, 8},
    {COMPRESSION_CCITTRLEW, Per::Row, 8},
    {COMPRESSION_CCITTFAX3, Per::Row, 8},
    {COMPRESSION_CCITTFAX4, Per::Row, 8},
};

// The encoded bytes of the page's strips or tiles, each cut at the end of the file.
std::uint64_t dataInFile(TIFF* tif, std::uint64_t fileSize)
{
    const std::uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t total = 0;
    for (std::uint32_t s = 0; s < striles; ++s) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, s);
        const std::uint64_t count = TIFFGetStrileByteCount(tif, s);
        if (offset < fileSize)
            total += std::min(count, fileSize - offset);
    }
    return total;
}

}  // namespace

bool readPageShape(TIFF* tif, std::uint64_t fileSize, PageShape& shape)
{
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &shape.width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &shape.height) != 1 || shape.width == 0 || shape.height == 0)
        return false;
    std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &shape.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    shape.columns = shape.width;
    shape.rows = shape.height;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0)
            return false;
        // Tiles are decoded whole, the parts beyond the page's edge as well.
        shape.columns = padded(shape.columns, tileWidth);
        shape.rows = padded(shape.rows, tileLength);
        shape.strileBytes = TIFFTileSize64(tif);
        shape.storedBytes = times(shape.strileBytes, TIFFNumberOfTiles(tif));
    } else {
        shape.strileBytes = TIFFStripSize64(tif);
        shape.storedBytes = times(TIFFVStripSize64(tif, shape.height), planar == PLANARCONFIG_SEPARATE ? samples : 1);
    }
    shape.pixels = times(shape.columns, shape.rows);
    shape.dataBytes = dataInFile(tif, fileSize);
    return true;
}

std::string pageRefusal(const PageShape& shape)
{
    const std::string size = std::to_string(shape.width) + " x " + std::to_string(shape.height);
    if (shape.pixels > kMaxPagePixels)
        return size + " is larger than the largest page a device scans";
    for (const Expansion& e : kExpansions) {
        if (e.compression != shape.compression)
            continue;
        const std::uint64_t most = times(shape.dataBytes, e.most);
        // The pixels or rows the data can make, and the bytes they are stored in at most.
        bool fits = shape.storedBytes != 0;
        switch (e.unit) {
        case Per::StoredByte:
            fits = fits && shape.storedBytes <= most;
            break;
        case Per::Pixel:
            fits = fits && shape.pixels <= most && shape.storedBytes <= times(most, kMostJpegPixelBytes);
            break;
        case Per::Row:
            fits = fits && shape.rows <= most && shape.storedBytes <= times(most, (shape.columns + 7) / 8);
            break;
        }
        if (!fits)
            return size + " cannot come from " + std::to_string(shape.dataBytes) + " bytes of compression " +
                   std::to_string(shape.compression);
        return {};
    }
    return size + " in compression " + std::to_string(shape.compression) + ", whose expansion has no bound";
}

}  // namespace bxdrv
