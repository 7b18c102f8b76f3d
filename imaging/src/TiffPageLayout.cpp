// What a TIFF page's directory says: its tags, and the sizes of its stored data.
#include "imaging/TiffPageLayout.h"

#include <algorithm>

#include <unistd.h>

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

// Ranges kept unmerged before the next merge: as many as are merged, and a few more.
constexpr std::size_t kUnmergedSlack = 1024;

// The most entries a directory may have: libtiff reads none with more.
constexpr std::uint64_t kMaxDirectoryEntries = 4096;

// Entries of a table read from the file at a time.
constexpr std::size_t kTableChunk = 4096;

// An unsigned number of `size` bytes (1 to 8) stored in the file's byte order.
std::uint64_t numberAt(const std::uint8_t* at, std::size_t size, bool bigEndian)
{
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        n |= std::uint64_t(at[bigEndian ? size - 1 - i : i]) << (8 * i);
    return n;
}

// The bytes of a value of an unsigned type that an array of offsets or byte counts may have; 0 for any other.
std::size_t valueSize(std::uint64_t type)
{
    switch (type) {
    case TIFF_BYTE:
        return 1;
    case TIFF_SHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_IFD:
        return 4;
    case TIFF_LONG8:
    case TIFF_IFD8:
        return 8;
    default:
        return 0;
    }
}

// The directory entry of one array of a page's table, its offsets or its byte counts, as the file stores it.
struct ArrayEntry {
    std::uint64_t type = 0;
    std::uint64_t count = 0;
    const std::uint8_t* value = nullptr;  // the values themselves when they fit the entry, else where they lie
};

// The page's table of strips or tiles as its directory gives it.
struct StrileTable {
    int fd = -1;
    bool big = false;  // BigTIFF: 8-byte counts and value fields
    bool bigEndian = false;
    std::vector<std::uint8_t> entries;  // the directory's entries
    ArrayEntry offsets;
    ArrayEntry counts;
    std::string raw;  // both entries as stored, without their tags

    std::size_t field() const { return big ? 8 : 4; }

    // Values [first, first + n) of an array, read from the file or its entry; false when they cannot be read.
    bool values(const ArrayEntry& array, std::uint64_t first, std::size_t n, std::vector<std::uint8_t>& buffer,
                std::uint64_t* out) const
    {
        const std::size_t size = valueSize(array.type);
        const std::uint8_t* from = array.value + first * size;
        if (array.count > field() / size) {
            const std::uint64_t at = numberAt(array.value, field(), bigEndian);
            if (at > static_cast<std::uint64_t>(INT64_MAX) / 2)
                return false;
            buffer.resize(n * size);
            if (pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at + first * size)) !=
                static_cast<ssize_t>(buffer.size()))
                return false;
            from = buffer.data();
        }
        for (std::size_t i = 0; i < n; ++i)
            out[i] = numberAt(from + i * size, size, bigEndian);
        return true;
    }
};

// Reads the entries of the selected directory that give its table of strips or tiles, again from the file; false
// when they cannot be read, or the directory names either array twice or not at all.
bool readStrileTable(TIFF* tif, bool tiled, StrileTable& table)
{
    table.fd = TIFFFileno(tif);
    table.big = TIFFIsBigTIFF(tif) != 0;
    table.bigEndian = TIFFIsBigEndian(tif) != 0;
    const std::uint64_t at = TIFFCurrentDirOffset(tif);
    const std::size_t countSize = table.big ? 8 : 2;
    const std::size_t entrySize = table.big ? 20 : 12;
    std::uint8_t head[8];
    if (table.fd < 0 || at > static_cast<std::uint64_t>(INT64_MAX) / 2 ||
        pread(table.fd, head, countSize, static_cast<off_t>(at)) != static_cast<ssize_t>(countSize))
        return false;
    const std::uint64_t count = numberAt(head, countSize, table.bigEndian);
    if (count == 0 || count > kMaxDirectoryEntries)
        return false;
    table.entries.resize(count * entrySize);
    if (pread(table.fd, table.entries.data(), table.entries.size(), static_cast<off_t>(at + countSize)) !=
        static_cast<ssize_t>(table.entries.size()))
        return false;
    const std::uint64_t offsetsTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const std::uint64_t countsTag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    const std::uint8_t* offsets = nullptr;
    const std::uint8_t* counts = nullptr;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = table.entries.data() + i * entrySize;
        const std::uint64_t tag = numberAt(entry, 2, table.bigEndian);
        const std::uint8_t** to = tag == offsetsTag ? &offsets : tag == countsTag ? &counts : nullptr;
        if (to == nullptr)
            continue;
        if (*to != nullptr)
            return false;
        *to = entry;
    }
    if (offsets == nullptr || counts == nullptr)
        return false;
    for (auto [entry, array] : {std::make_pair(offsets, &table.offsets), std::make_pair(counts, &table.counts)}) {
        array->type = numberAt(entry + 2, 2, table.bigEndian);
        array->count = numberAt(entry + 4, table.big ? 8 : 4, table.bigEndian);
        array->value = entry + (table.big ? 12 : 8);
        table.raw.append(reinterpret_cast<const char*>(entry + 2), entrySize - 2);
    }
    return true;
}

// The ranges of the page's strips or tiles, each cut at the end of the file. A table of an entry for each of its
// strips or tiles and more than one is read from the file as it stores it (libtiff takes it as it is too, and
// takes long over a large one); any other through libtiff, which may make the strips of a single one, or their
// byte counts where the file has none.
DataRanges dataInFile(TIFF* tif, std::uint64_t fileSize, std::uint64_t striles, const StrileTable* table)
{
    DataRanges ranges;
    ranges.expect(striles);
    auto add = [&](std::uint64_t offset, std::uint64_t count) {
        if (offset < fileSize)
            ranges.add(offset, std::min(count, fileSize - offset));
    };
    if (table != nullptr && striles > 1 && table->offsets.count >= striles && table->counts.count >= striles &&
        valueSize(table->offsets.type) != 0 && valueSize(table->counts.type) != 0) {
        std::vector<std::uint64_t> offsets(kTableChunk), counts(kTableChunk);
        std::vector<std::uint8_t> buffer;
        bool read = true;
        for (std::uint64_t first = 0; read && first < striles && !ranges.tooManyPieces(); first += kTableChunk) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kTableChunk, striles - first));
            read = table->values(table->offsets, first, n, buffer, offsets.data()) &&
                   table->values(table->counts, first, n, buffer, counts.data());
            for (std::size_t i = 0; read && i < n; ++i)
                add(offsets[i], counts[i]);
        }
        if (read)
            return ranges;
        ranges = DataRanges();
        ranges.expect(striles);
    }
    for (std::uint64_t s = 0; s < striles && !ranges.tooManyPieces(); ++s)
        add(TIFFGetStrileOffset(tif, static_cast<std::uint32_t>(s)),
            TIFFGetStrileByteCount(tif, static_cast<std::uint32_t>(s)));
    return ranges;
}

// What makes the page's strips and tiles: the entries of its table, and the fields of its directory that the
// reading of the table goes by (its count of strips or tiles, and the sizes from which libtiff may cut a single
// uncompressed strip). Pages with the same key have the same strips and tiles.
std::string tableKey(TIFF* tif, const PageLayout& layout, const PageStorage& storage, const StrileTable& table)
{
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const std::uint64_t fields[] = {layout.width,
                                    layout.height,
                                    layout.samples,
                                    layout.bits,
                                    layout.photometric,
                                    layout.planar,
                                    layout.compression,
                                    layout.tiled,
                                    rowsPerStrip,
                                    storage.strileBytes,
                                    static_cast<std::uint64_t>(TIFFScanlineSize64(tif)),
                                    storage.striles};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields) + table.raw;
}

}  // namespace

void DataRanges::add(std::uint64_t offset, std::uint64_t count)
{
    if (count == 0 || m_tooMany)
        return;
    const std::uint64_t end = offset + std::min(count, UINT64_MAX - offset);
    // In the file's order after merged ranges alone: joined to the last one or kept after it, without sorting.
    if (m_merged == m_ranges.size() && (m_ranges.empty() || offset >= m_ranges.back().first)) {
        if (!m_ranges.empty() && offset <= m_ranges.back().second) {
            m_ranges.back().second = std::max(m_ranges.back().second, end);
            return;
        }
        m_ranges.emplace_back(offset, end);
        if (++m_merged > kMaxDataPieces)
            dropAll();
        return;
    }
    m_ranges.emplace_back(offset, end);
    if (m_ranges.size() >= 2 * m_merged + kUnmergedSlack)
        merge();
}

void DataRanges::add(const DataRanges& other)
{
    if (other.m_tooMany) {
        dropAll();
        return;
    }
    if (m_tooMany || other.m_ranges.empty())
        return;
    if (other.m_merged == other.m_ranges.size() && !m_ranges.empty())
        merge();
    const bool between = other.m_merged == other.m_ranges.size() && !m_ranges.empty() &&
                         other.m_ranges.front().first <= m_ranges.back().second;
    if (!between) {
        for (const auto& r : other.m_ranges)
            add(r.first, r.second - r.first);
        return;
    }
    // Merged ranges that fall between this set's: both merged in one pass, given up past the bound.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> both;
    both.reserve(std::min<std::size_t>(m_ranges.size() + other.m_ranges.size(), kMaxDataPieces + 1));
    auto mine = m_ranges.cbegin();
    auto theirs = other.m_ranges.cbegin();
    while (mine != m_ranges.cend() || theirs != other.m_ranges.cend()) {
        const bool takeMine = theirs == other.m_ranges.cend() || (mine != m_ranges.cend() && *mine < *theirs);
        const auto& next = takeMine ? *mine++ : *theirs++;
        if (!both.empty() && next.first <= both.back().second) {
            both.back().second = std::max(both.back().second, next.second);
        } else if (both.size() == kMaxDataPieces) {
            dropAll();
            return;
        } else {
            both.push_back(next);
        }
    }
    m_ranges.swap(both);
    m_merged = m_ranges.size();
}

void DataRanges::add(DataRanges&& other)
{
    if (m_ranges.empty() && !m_tooMany)
        *this = std::move(other);
    else
        add(static_cast<const DataRanges&>(other));
}

void DataRanges::expect(std::uint64_t ranges)
{
    m_ranges.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(ranges, kMaxDataPieces + 1)));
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
    if (m_merged == m_ranges.size())
        return;
    // The merged ones are sorted already: the others sorted and merged in.
    const auto unmerged = m_ranges.begin() + static_cast<std::ptrdiff_t>(m_merged);
    std::sort(unmerged, m_ranges.end());
    std::inplace_merge(m_ranges.begin(), unmerged, m_ranges.end());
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
    if (kept > kMaxDataPieces)
        dropAll();
}

void DataRanges::dropAll()
{
    m_tooMany = true;
    m_ranges.clear();
    m_ranges.shrink_to_fit();
    m_merged = 0;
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
                     FileData* fileData)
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
    storage.striles = layout.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    StrileTable table;
    const bool known = readStrileTable(tif, layout.tiled, table);
    std::string key;
    if (fileData != nullptr && known) {
        key = tableKey(tif, layout, storage, table);
        const auto read = fileData->m_tables.find(key);
        if (read != fileData->m_tables.end()) {
            storage.dataBytes = read->second.dataBytes;
            storage.scattered = read->second.scattered;
            return true;
        }
    }
    const std::uint64_t readBefore = fileData != nullptr ? fileData->m_striles : 0;
    if (storage.striles > kMaxFileStriles - readBefore) {
        storage.tooManyStriles = true;
        if (fileData != nullptr)
            fileData->m_tooManyStriles = true;
        return true;
    }
    DataRanges data = dataInFile(tif, fileSize, storage.striles, known ? &table : nullptr);
    storage.dataBytes = data.bytes();
    storage.scattered = data.tooManyPieces();
    if (fileData != nullptr) {
        fileData->m_striles += storage.striles;
        fileData->m_ranges.add(std::move(data));
        if (!key.empty())
            fileData->m_tables.emplace(std::move(key), FileData::Read{storage.dataBytes, storage.scattered});
    }
    return true;
}

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
