// Decoding a TIFF page's pixels: whole through libtiff's RGBA reader, or its stored samples band by band.
#include "imaging/TiffDecode.h"

#include <algorithm>
#include <cstring>

namespace kovrel {
namespace imaging {
namespace tiff {

std::string rgbaRefusal(TIFF* tif)
{
    char message[1024] = {};
    return TIFFRGBAImageOK(tif, message) ? std::string() : std::string(message);
}

bool readRgbaRows(TIFF* tif, std::uint32_t width, std::uint32_t height,
                  const std::function<void(std::uint32_t y, const std::uint32_t* pixels)>& row,
                  DecodeBuffers* buffers)
{
    std::vector<std::uint32_t> own;
    std::vector<std::uint32_t>& raster = buffers != nullptr ? buffers->rgba : own;
    // Cleared as a new one would be: a strip or tile that cannot be read leaves its pixels so.
    raster.assign(static_cast<std::size_t>(width) * height, 0);
    // Not stopped by a strip or tile that cannot be read: the rest of the page is still worth having.
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return false;
    for (std::uint32_t y = 0; y < height; ++y)
        row(y, raster.data() + static_cast<std::size_t>(y) * width);
    return true;
}

BandReader::BandReader(TIFF* tif, const PageLayout& layout, std::uint64_t mostBytes, DecodeBuffers* buffers)
    : m_tif(tif)
    , m_l(layout)
    , m_mostBytes(mostBytes)
    , m_buffers(buffers != nullptr ? *buffers : m_own)
{
}

bool BandReader::fail(const char* why, bool preferLibtiff)
{
    m_failure = why;
    m_preferLibtiff = preferLibtiff;
    return false;
}

bool BandReader::start()
{
    m_planeRowBytes = (static_cast<std::uint64_t>(m_l.width) * m_l.stride() * m_l.bits + 7) / 8;
    std::uint32_t rows = 0;
    if (m_l.tiled) {
        TIFFGetField(m_tif, TIFFTAG_TILEWIDTH, &m_tileWidth);
        TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &rows);
        if (m_tileWidth == 0 || rows == 0)
            return fail("TIFF tiles of no size", true);
        m_tileRowBytes = TIFFTileRowSize64(m_tif);
        const std::uint64_t tileBytes = TIFFTileSize64(m_tif);
        if (m_tileRowBytes == 0 || tileBytes < m_tileRowBytes * rows || tileBytes > m_mostBytes)
            return fail("TIFF tiles not usable", true);
        m_buffers.tile.resize(tileBytes);
    } else {
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &rows);
    }
    m_bandRows = std::max<std::uint32_t>(1, std::min(rows, m_l.height));
    // The bound holds for all planes together, not for each one.
    const std::uint64_t bandBytes = m_planeRowBytes * m_bandRows;
    if (m_planeRowBytes == 0 || bandBytes * static_cast<std::uint64_t>(m_l.planes()) > m_mostBytes)
        return fail("TIFF strips not usable", false);
    // What a page reads of a band is decoded first: the buffers are taken as they are, only their size set.
    const auto planes = static_cast<std::size_t>(m_l.planes());
    if (m_buffers.planes.size() < planes)
        m_buffers.planes.resize(planes);
    for (std::size_t p = 0; p < planes; ++p)
        m_buffers.planes[p].resize(bandBytes);
    return true;
}

bool BandReader::load(std::uint32_t y)
{
    const std::uint32_t first = y - y % m_bandRows;
    if (m_loaded && first == m_first)
        return true;
    m_loaded = false;
    const std::uint32_t rows = std::min(m_bandRows, m_l.height - first);
    for (int p = 0; p < m_l.planes(); ++p) {
        if (!(m_l.tiled ? loadTiles(first, rows, p) : loadStrip(first, rows, p)))
            return false;
    }
    m_first = first;
    m_loaded = true;
    return true;
}

bool BandReader::loadStrip(std::uint32_t first, std::uint32_t rows, int plane)
{
    const std::uint32_t strip = TIFFComputeStrip(m_tif, first, static_cast<std::uint16_t>(plane));
    std::vector<std::uint8_t>& buffer = m_buffers.planes[static_cast<std::size_t>(plane)];
    const tmsize_t got = TIFFReadEncodedStrip(m_tif, strip, buffer.data(), static_cast<tmsize_t>(buffer.size()));
    if (got < 0 || static_cast<std::uint64_t>(got) < m_planeRowBytes * rows)
        return fail("TIFF strip cannot be read", true);
    return true;
}

bool BandReader::loadTiles(std::uint32_t first, std::uint32_t rows, int plane)
{
    const std::uint64_t pixelBits = static_cast<std::uint64_t>(m_l.stride()) * m_l.bits;
    std::vector<std::uint8_t>& band = m_buffers.planes[static_cast<std::size_t>(plane)];
    std::vector<std::uint8_t>& tile = m_buffers.tile;
    for (std::uint32_t x = 0; x < m_l.width; x += m_tileWidth) {
        const tmsize_t got = TIFFReadTile(m_tif, tile.data(), x, first, 0, static_cast<std::uint16_t>(plane));
        if (got < 0 || static_cast<std::uint64_t>(got) < m_tileRowBytes * rows)
            return fail("TIFF tile cannot be read", true);
        const std::uint64_t firstBit = x * pixelBits;
        if (firstBit % 8 == 0) {
            const std::uint64_t offset = firstBit / 8;
            const std::uint64_t bytes = std::min<std::uint64_t>(m_tileRowBytes, m_planeRowBytes - offset);
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + r * m_planeRowBytes + offset, tile.data() + r * m_tileRowBytes, bytes);
        } else {
            // A tile width that is not a multiple of 16 (libtiff reads such files with a
            // warning): below 8 bits a tile can start inside a byte, so its bits are placed one by one.
            const std::uint64_t bits = std::min<std::uint64_t>(m_tileWidth, m_l.width - x) * pixelBits;
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint8_t* from = tile.data() + r * m_tileRowBytes;
                std::uint8_t* to = band.data() + r * m_planeRowBytes;
                for (std::uint64_t b = 0; b < bits; ++b) {
                    const std::uint64_t at = firstBit + b;
                    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
                    if ((from[b / 8] >> (7 - b % 8)) & 1u)
                        to[at / 8] |= mask;
                    else
                        to[at / 8] &= static_cast<std::uint8_t>(~mask);
                }
            }
        }
    }
    return true;
}

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
