// What a TIFF page's directory says: its tags, and the sizes of its stored data.
#include "imaging/TiffPageLayout.h"

#include <algorithm>

#include "imaging/PageBounds.h"

namespace kovrel {
namespace imaging {
namespace tiff {

namespace {

// Rounds n up to whole units of size (not 0).
std::uint64_t padded(std::uint64_t n, std::uint64_t size)
{
    return timesOrMost((n + size - 1) / size, size);
}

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

PageLayout readPageLayout(TIFF* tif)
{
    PageLayout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkset);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    l.tiled = TIFFIsTiled(tif) != 0;
    return l;
}

bool hasSize(TIFF* tif)
{
    std::uint32_t width = 0, height = 0;
    return TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1 &&
           width != 0 && height != 0;
}

bool readPageStorage(TIFF* tif, const PageLayout& layout, std::uint64_t fileSize, PageStorage& storage)
{
    storage.columns = layout.width;
    storage.rows = layout.height;
    if (layout.tiled) {
        std::uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0)
            return false;
        // Tiles are decoded whole, the parts beyond the page's edge as well.
        storage.columns = padded(storage.columns, tileWidth);
        storage.rows = padded(storage.rows, tileLength);
        storage.strileBytes = TIFFTileSize64(tif);
        storage.storedBytes = timesOrMost(storage.strileBytes, TIFFNumberOfTiles(tif));
    } else {
        storage.strileBytes = TIFFStripSize64(tif);
        storage.storedBytes =
            timesOrMost(TIFFVStripSize64(tif, layout.height), layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1);
    }
    storage.pixels = timesOrMost(storage.columns, storage.rows);
    storage.dataBytes = dataInFile(tif, fileSize);
    return true;
}

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
