// Bounds on a TIFF page, checked from its directory before anything is decoded.
#include "imaging/TiffPageBounds.h"

#include <algorithm>

#include "imaging/PageBounds.h"

namespace kovrel {
namespace imaging {
namespace tiff {

namespace {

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
    {COMPRESSION_ADOBE_DEFLATE, Per::StoredByte, kDeflateMostPerByte},
    {COMPRESSION_DEFLATE, Per::StoredByte, kDeflateMostPerByte},
    {COMPRESSION_JPEG, Per::Pixel, 512},
    {COMPRESSION_OJPEG, Per::Pixel, 512},
    {COMPRESSION_CCITTRLE, Per::Row, 8},
    {COMPRESSION_CCITTRLEW, Per::Row, 8},
    {COMPRESSION_CCITTFAX3, Per::Row, 8},
    {COMPRESSION_CCITTFAX4, Per::Row, 8},
};

// The codec's expansion, or null for a codec without a bound.
const Expansion* expansionOf(std::uint16_t compression)
{
    for (const Expansion& e : kExpansions) {
        if (e.compression == compression)
            return &e;
    }
    return nullptr;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

}  // namespace

bool readPageShape(TIFF* tif, std::uint64_t fileSize, PageShape& shape, FileData* fileData)
{
    if (!hasSize(tif))
        return false;
    const PageLayout layout = readPageLayout(tif);
    shape.width = layout.width;
    shape.height = layout.height;
    shape.compression = layout.compression;
    return readPageStorage(tif, layout, fileSize, shape, fileData);
}

std::uint64_t leastDataBytes(const PageShape& shape)
{
    const Expansion* e = expansionOf(shape.compression);
    if (e == nullptr || shape.storedBytes == 0)
        return UINT64_MAX;
    // The pixels or rows the page holds, and the bytes they are stored in, each against what a byte can make.
    switch (e->unit) {
    case Per::StoredByte:
        return ceilDiv(shape.storedBytes, e->most);
    case Per::Pixel:
        return std::max(ceilDiv(shape.pixels, e->most),
                        ceilDiv(shape.storedBytes, timesOrMost(e->most, kMostJpegPixelBytes)));
    case Per::Row:
        return std::max(ceilDiv(shape.rows, e->most),
                        ceilDiv(shape.storedBytes, timesOrMost(e->most, (shape.columns + 7) / 8)));
    }
    return UINT64_MAX;
}

std::string pageRefusal(const PageShape& shape)
{
    const std::string size = std::to_string(shape.width) + " x " + std::to_string(shape.height);
    if (shape.pixels > kMaxPagePixels)
        return size + " is larger than the largest page a device scans";
    if (expansionOf(shape.compression) == nullptr)
        return size + " in compression " + std::to_string(shape.compression) + ", whose expansion has no bound";
    if (shape.tooManyStriles)
        return size + " of " + std::to_string(shape.striles) + " strips or tiles, beyond the " +
               std::to_string(kMaxFileStriles) + " the pages of a file may have together";
    if (shape.scattered)
        return size + " whose data lies in more than " + std::to_string(kMaxDataPieces) + " pieces";
    if (leastDataBytes(shape) > shape.dataBytes)
        return size + " cannot come from " + std::to_string(shape.dataBytes) + " bytes of compression " +
               std::to_string(shape.compression);
    return {};
}

std::string filePagesRefusal(int pages, std::uint64_t leastBytes, FileData& fileData)
{
    if (fileData.tooManyStriles())
        return "pages of more than " + std::to_string(kMaxFileStriles) + " strips and tiles together";
    // The pages' data is counted here, once for all of them: it may lie in too many pieces.
    const std::uint64_t distinct = fileData.ranges().bytes();
    if (fileData.ranges().tooManyPieces())
        return "data in more than " + std::to_string(kMaxDataPieces) + " pieces";
    if (leastBytes > distinct)
        return std::to_string(pages) + " pages that cannot come from the " + std::to_string(distinct) +
               " distinct bytes of data their strips and tiles hold together (they need " +
               std::to_string(leastBytes) + ")";
    return {};
}

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
