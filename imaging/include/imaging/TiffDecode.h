// Decoding a TIFF page's pixels, the one decoder of the programs that read TIFF pages (the JPEG tool, the
// mailbox scan driver), on libtiff alone.
//
// Takes a libtiff handle on the page's directory and the page's layout (TiffPageLayout.h). Gives the page
// in one of two forms, after what the caller does with it:
// - whole, as RGBA pixels through libtiff's RGBA reader (any layout that reader can show), handed over a
//   row at a time, top row first; a strip or tile that cannot be read does not stop the rest of the page;
// - its stored samples decoded band by band (one strip, or one row of tiles), each plane apart, for a
//   caller that converts the samples itself.
// The caller checks the page's size against its own bounds first; the buffers here are the page's RGBA
// raster, or one band per plane and one tile. A caller that decodes the pages of a file one after the other hands
// the same DecodeBuffers to each, so that every page reuses the memory of the page before it.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/TiffPageLayout.h"

namespace kovrel {
namespace imaging {
namespace tiff {

// The decoder's buffers, kept from one page to the next: a page takes them as the page before left them, grown
// when it needs more, instead of memory taken from the system and given back again at every page.
struct DecodeBuffers {
    std::vector<std::vector<std::uint8_t>> planes;  // a band of each plane
    std::vector<std::uint8_t> tile;
    std::vector<std::uint32_t> rgba;  // a page of RGBA pixels
};

// Why libtiff's RGBA reader cannot show the page; empty when it can.
std::string rgbaRefusal(TIFF* tif);

// Reads the page of width x height pixels through libtiff's RGBA reader and hands each row to `row`, top
// row first (TIFFGetR and its kin take a pixel apart). False when the reader refuses the page (libtiff's
// error handler has the reason); no row is handed over then. The page is held in buffers->rgba when given.
bool readRgbaRows(TIFF* tif, std::uint32_t width, std::uint32_t height,
                  const std::function<void(std::uint32_t y, const std::uint32_t* pixels)>& row,
                  DecodeBuffers* buffers = nullptr);

// The decoded stored samples of a page, a band at a time.
class BandReader {
public:
    // mostBytes bounds a tile and the bands of all planes together. The bands and the tile are held in *buffers
    // when given, else in the reader's own.
    BandReader(TIFF* tif, const PageLayout& layout, std::uint64_t mostBytes, DecodeBuffers* buffers = nullptr);
    BandReader(const BandReader&) = delete;
    BandReader& operator=(const BandReader&) = delete;

    // Sizes the buffers from the directory; false when its strips or tiles cannot be held (see failure()).
    bool start();
    // Decodes the band holding row y, unless it is the one decoded last; false when it cannot be read.
    bool load(std::uint32_t y);
    // The bytes of row y (of the band loaded last) in plane p: width x samples of the plane, packed.
    const std::uint8_t* row(std::uint32_t y, int plane) const
    {
        return m_buffers.planes[static_cast<std::size_t>(plane)].data() + (y - m_first) * m_planeRowBytes;
    }

    // Why start or load failed, and whether libtiff's own error message, where it gave one, says it better.
    const char* failure() const { return m_failure; }
    bool preferLibtiffMessage() const { return m_preferLibtiff; }

private:
    bool fail(const char* why, bool preferLibtiff);
    bool loadStrip(std::uint32_t first, std::uint32_t rows, int plane);
    bool loadTiles(std::uint32_t first, std::uint32_t rows, int plane);

    TIFF* m_tif;
    const PageLayout& m_l;
    std::uint64_t m_mostBytes;
    std::uint64_t m_planeRowBytes = 0;
    std::uint32_t m_bandRows = 1;
    std::uint32_t m_tileWidth = 0;
    std::uint64_t m_tileRowBytes = 0;
    DecodeBuffers m_own;
    DecodeBuffers& m_buffers;
    std::uint32_t m_first = 0;
    bool m_loaded = false;
    const char* m_failure = "";
    bool m_preferLibtiff = false;
};

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
