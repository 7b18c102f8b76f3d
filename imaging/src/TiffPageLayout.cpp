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

// The ranges of the page's strips or tiles, each cut at the end of the file.
DataRanges dataInFile(TIFF* tif, std::uint64_t fileSize)
{
    const std::uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    DataRanges ranges;
    for (std::uint32_t s = 0; s < striles && !ranges.tooManyPieces(); ++s) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, s);
        const std::uint64_t count = TIFFGetStrileByteCount(tif, s);
        if (offset < fileSize)
            ranges.add(offset, std::min(count, fileSize - offset));
    }
    return ranges;
}

// Ranges kept unmerged before the next merge: as many as are merged, and a few more.
constexpr std::size_t kUnmergedSlack = 1024;

}  // namespace

void DataRanges::add(std::uint64_t offset, std::uint64_t count)
{
    if (count == 0 || m_tooMany)
        return;
    m_ranges.emplace_back(offset, offset + std::min(count, UINT64_MAX - offset));
    if (m_ranges.size() >= 2 * m_merged + kUnmergedSlack)
        merge();
}

void DataRanges::add(const DataRanges& other)
{
    for (const auto& r : other.m_ranges)
        add(r.first, r.second - r.first);
    m_tooMany = m_tooMany || other.m_tooMany;
}

std::uint64_t DataRanges::bytes()
{
    merge();
    std::uint64_t total = 0;
    for (const auto& r : m_ranges)
        total += r.second - r.first;
    return total;
}

void DataRanges::merge()
{
    std::sort(m_ranges.begin(), m_ranges.end());
    std::size_t kept = 0;
    for (const auto& r : m_ranges) {
        // Ranges that overlap or touch become one.
        if (kept > 0 && r.first <= m_ranges[kept - 1].second)
            m_ranges[kept - 1].second = std::max(m_ranges[kept - 1].second, r.second);
        else
            m_ranges[kept++] = r;
    }
    m_ranges.resize(kept);
    m_merged = kept;
    if (kept > kMaxDataPieces) {
        m_tooMany = true;
        m_ranges.clear();
        m_ranges.shrink_to_fit();
        m_merged = 0;
    }
}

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

bool readPageStorage(TIFF* tif, const PageLayout& layout, std::uint64_t fileSize, PageStorage& storage,
                     DataRanges* fileData)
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
    DataRanges data = dataInFile(tif, fileSize);
    storage.dataBytes = data.bytes();
    storage.scattered = data.tooManyPieces();
    if (fileData != nullptr)
        fileData->add(data);
    return true;
}

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
