// BMP pages of the JPEG tool, through the shared BMP file reader: uncompressed rows of 1, 4, 8, 24 or 32
// bits, as this tool and Qt's BMP writer make them, every row checked to be in the file before it is read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/Bmp.h"
#include "imaging/BmpFile.h"
#include "Raster.h"

namespace {

constexpr uint32_t kPlainRows = 0;  // BI_RGB: rows without compression
constexpr uint32_t kMinInfoHeader = 40;
// Stored rows read at a time: the file is read in large calls without a second copy of the page.
constexpr int64_t kRowsPerBlock = 256;

}  // namespace

bool readBmpPage(const std::string& path, Raster& raster, Failure* error)
{
    kovrel::bmp::FileReader file;
    switch (file.open(path)) {
    case kovrel::bmp::FileReader::Opened::CannotOpen:
    case kovrel::bmp::FileReader::Opened::Folder:
        return error->fail("cannot open " + path);
    case kovrel::bmp::FileReader::Opened::NoHeader:
        return error->fail("not a BMP file: " + path);
    case kovrel::bmp::FileReader::Opened::Ok:
        break;
    }
    const kovrel::bmp::Header& info = file.header();
    if (info.type != kovrel::bmp::TypeBM)
        return error->fail("not a BMP file: " + path);
    const int bits = info.bitCount;
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    if (info.headerSize < kMinInfoHeader || info.planes != 1 || info.compression != kPlainRows ||
        !(indexed || bits == 24 || bits == 32))
        return error->fail("BMP of a kind this tool does not read: " + path);
    const int64_t width = info.width;
    const int64_t rows = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    if (!checkPageSize(width, rows, path, error))
        return false;

    // The palette follows the information header; a page whose rows end before the file does not is cut.
    const uint32_t most = indexed ? 1u << bits : 0;
    const uint32_t entries = indexed ? (info.colorsUsed != 0 ? info.colorsUsed : most) : 0;
    const int64_t paletteAt = kovrel::bmp::FileHeaderSize + static_cast<int64_t>(info.headerSize);
    const int64_t stride = (width * bits + 31) / 32 * 4;
    if (entries > most || paletteAt + 4 * static_cast<int64_t>(entries) > info.pixelOffset)
        return error->fail("BMP palette not usable: " + path);
    if (static_cast<int64_t>(info.pixelOffset) + stride * rows > file.size())
        return error->fail("BMP data end before the image does: " + path);
    std::vector<uint8_t> palette(4 * static_cast<size_t>(entries));
    if (!file.readAt(palette.data(), palette.size(), static_cast<uint64_t>(paletteAt)))
        return error->fail("BMP palette cannot be read: " + path);
    bool grey = true;
    for (uint32_t i = 0; i < entries; ++i)
        grey = grey && palette[4 * i] == palette[4 * i + 1] && palette[4 * i + 1] == palette[4 * i + 2];
    grey = indexed && grey;

    raster.allocate(static_cast<int>(width), static_cast<int>(rows), grey ? 1 : 3);
    raster.bilevel = grey && bits == 1;
    raster.dpiX = info.xPelsPerMeter > 0 ? static_cast<int>(info.xPelsPerMeter * 0.0254 + 0.5) : 0;
    raster.dpiY = info.yPelsPerMeter > 0 ? static_cast<int>(info.yPelsPerMeter * 0.0254 + 0.5) : 0;

    // What each palette index becomes: one grey sample or red, green and blue; an index beyond the palette is
    // black, as viewers show it.
    const int channels = grey ? 1 : 3;
    std::vector<uint8_t> colourOf(static_cast<size_t>(most) * channels, 0);
    for (uint32_t i = 0; i < entries; ++i) {
        for (int c = 0; c < channels; ++c)
            colourOf[i * channels + c] = palette[4 * i + (grey ? 0 : 2 - c)];
    }
    // A grey page of one bit a pixel: each stored byte's eight samples at once.
    std::vector<uint8_t> eightOf;
    if (grey && bits == 1) {
        eightOf.resize(256 * 8);
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < 8; ++k)
                eightOf[8 * b + k] = colourOf[(b >> (7 - k)) & 1];
        }
    }

    std::vector<uint8_t> block(static_cast<size_t>(stride * std::min(rows, kRowsPerBlock)));
    for (int64_t first = 0; first < rows; first += kRowsPerBlock) {
        const int64_t count = std::min(kRowsPerBlock, rows - first);
        const bool read = file.readRows(info.pixelOffset + static_cast<uint64_t>(first * stride),
                                        static_cast<uint64_t>(stride), static_cast<uint64_t>(count),
                                        static_cast<size_t>(stride),
                                        [&](uint64_t j) { return block.data() + j * static_cast<uint64_t>(stride); });
        if (!read)
            return error->fail("BMP data end before the image does: " + path);
        for (int64_t j = 0; j < count; ++j) {
            const int64_t r = first + j;
            const uint8_t* row = block.data() + j * stride;
            // Bottom-up unless the height is negative.
            uint8_t* out = raster.row(static_cast<int>(info.height > 0 ? rows - 1 - r : r));
            int64_t x = 0;
            if (!eightOf.empty()) {
                for (; x + 8 <= width; x += 8)
                    std::memcpy(out + x, eightOf.data() + 8 * row[x / 8], 8);
            }
            if (indexed) {
                const unsigned mask = (1u << bits) - 1;
                for (; x < width; ++x) {
                    const int64_t bit = x * bits;
                    const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
                    std::memcpy(out + channels * x, colourOf.data() + channels * index, static_cast<size_t>(channels));
                }
            } else {
                const int step = bits / 8;
                for (; x < width; ++x) {
                    const uint8_t* bgr = row + x * step;
                    out[3 * x] = bgr[2];
                    out[3 * x + 1] = bgr[1];
                    out[3 * x + 2] = bgr[0];
                }
            }
        }
    }
    return true;
}
