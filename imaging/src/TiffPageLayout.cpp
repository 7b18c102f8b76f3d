// What a TIFF page's directory says: its tags, and the sizes of its stored data.
#include "imaging/TiffPageLayout.h"

#include <algorithm>
#include <functional>
#include <queue>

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

// The next ranges of several sorted lists, the one that begins earliest first: a tournament over the lists whose
// nodes keep the loser of their match, so that when the winner moves on to its next range, that range plays the
// losers on its one path up (without branching on who wins: the winners change at random in interleaved lists).
class EarliestRange {
public:
    using Range = std::pair<std::uint64_t, std::uint64_t>;

    explicit EarliestRange(const std::vector<std::vector<Range>>& lists)
        : m_lists(lists)
        , m_next(lists.size(), 0)
    {
        while (m_leaves < lists.size())
            m_leaves *= 2;
        // Winners of the matches below each node while the tournament is built; the leaves from m_leaves.
        std::vector<std::uint64_t> begin(2 * m_leaves, kDone);
        std::vector<std::size_t> list(2 * m_leaves, 0);
        for (std::size_t l = 0; l < m_leaves; ++l) {
            list[m_leaves + l] = l;
            if (l < lists.size() && !lists[l].empty())
                begin[m_leaves + l] = lists[l].front().first;
        }
        m_loserBegin.assign(m_leaves, kDone);
        m_loserList.assign(m_leaves, 0);
        for (std::size_t node = m_leaves - 1; node > 0; --node) {
            const std::size_t a = 2 * node;
            const std::size_t b = a + 1;
            const bool bWins = begin[b] < begin[a];
            begin[node] = bWins ? begin[b] : begin[a];
            list[node] = bWins ? list[b] : list[a];
            m_loserBegin[node] = bWins ? begin[a] : begin[b];
            m_loserList[node] = bWins ? list[a] : list[b];
        }
        m_begin = begin[1];
        m_list = list[1];
    }

    bool done() const { return m_begin == kDone; }
    // The list whose next range begins earliest, and that range.
    std::size_t list() const { return m_list; }
    const Range& range() const { return m_lists[m_list][m_next[m_list]]; }
    // Moves that list on to its next range.
    void pop()
    {
        const std::vector<Range>& ranges = m_lists[m_list];
        std::uint64_t begin = ++m_next[m_list] < ranges.size() ? ranges[m_next[m_list]].first : kDone;
        std::size_t list = m_list;
        for (std::size_t node = (m_leaves + m_list) / 2; node > 0; node /= 2) {
            const bool loses = m_loserBegin[node] < begin;
            const std::uint64_t otherBegin = m_loserBegin[node];
            const std::size_t otherList = m_loserList[node];
            m_loserBegin[node] = loses ? begin : otherBegin;
            m_loserList[node] = loses ? list : otherList;
            begin = loses ? otherBegin : begin;
            list = loses ? otherList : list;
        }
        m_begin = begin;
        m_list = list;
    }

private:
    // No range begins at the largest offset (each takes a byte at least): it marks a list that has none left.
    static constexpr std::uint64_t kDone = UINT64_MAX;

    const std::vector<std::vector<Range>>& m_lists;
    std::vector<std::size_t> m_next;
    std::size_t m_leaves = 1;
    std::vector<std::uint64_t> m_loserBegin;  // each node's loser: the begin of its next range, and its list
    std::vector<std::size_t> m_loserList;
    std::uint64_t m_begin = kDone;  // the winner
    std::size_t m_list = 0;
};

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

void DataRanges::expect(std::uint64_t ranges)
{
    m_ranges.reserve(static_cast<std::size_t>(std::min(ranges, kMaxFileStriles)));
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

void FileRanges::add(DataRanges&& page)
{
    page.merge();
    m_counted = false;
    if (page.m_tooMany) {
        m_tooMany = true;
        m_pages.clear();
    }
    if (m_tooMany || page.m_ranges.empty())
        return;
    // A page's set has room for each of its strips: what merged away is given back.
    if (page.m_ranges.size() < page.m_ranges.capacity() / 2)
        page.m_ranges.shrink_to_fit();
    m_pages.push_back(std::move(page.m_ranges));
}

std::uint64_t FileRanges::bytes()
{
    count();
    return m_bytes;
}

bool FileRanges::tooManyPieces()
{
    count();
    return m_tooMany;
}

void FileRanges::count()
{
    if (m_counted)
        return;
    m_counted = true;
    m_bytes = 0;
    // Pages whose data come one after the other, apart (as a genuine file stores them): the pieces are each
    // page's, and only grow from page to page.
    bool apart = true;
    std::uint64_t pieces = 0;
    for (std::size_t p = 0; p < m_pages.size(); ++p) {
        apart = apart && (p == 0 || m_pages[p].front().first > m_pages[p - 1].back().second);
        pieces += m_pages[p].size();
        for (const Range& r : m_pages[p])
            m_bytes += r.second - r.first;
    }
    if (apart ? pieces > kMaxDataPieces : !sweep()) {
        m_tooMany = true;
        m_bytes = 0;
    }
    if (m_tooMany)
        m_pages.clear();
}

bool FileRanges::sweep()
{
    // The file's offsets fall into segments between the begins and ends of all ranges. A segment is covered
    // first by the earliest page with a range over it, or by none (a gap). After page k, the pieces of data are
    // the runs of segments covered by pages up to k; a segment covered first by page p begins such a run for the
    // pages from p on, up to the page that first covers the segment before it.
    const std::size_t pages = m_pages.size();
    EarliestRange begins(m_pages);
    using End = std::pair<std::uint64_t, std::size_t>;  // the end of a range being crossed, its page
    std::priority_queue<End, std::vector<End>, std::greater<End>> ends;
    std::vector<std::uint64_t> covering((pages + 63) / 64, 0);  // the pages whose range is being crossed
    std::vector<std::int64_t> runs(pages + 1, 0);               // runs begun at each page, less those ended
    std::uint64_t at = begins.range().first;
    std::size_t before = pages;  // the first page over the segment before `at`; pages: none
    m_bytes = 0;
    // The segment from `at` to `to`, covered first by page `first` (pages: none).
    auto segment = [&](std::uint64_t to, std::size_t first) {
        if (first < before) {
            ++runs[first];
            --runs[before];
        }
        if (first < pages)
            m_bytes += to - at;
        before = first;
        at = to;
    };
    auto cross = [&](std::size_t page, std::uint64_t end) {
        covering[page / 64] |= std::uint64_t(1) << (page % 64);
        ends.emplace(end, page);
    };
    for (;;) {
        for (; !ends.empty() && ends.top().first == at; ends.pop())
            covering[ends.top().second / 64] &= ~(std::uint64_t(1) << (ends.top().second % 64));
        if (ends.empty()) {
            if (begins.done())
                break;
            if (begins.range().first > at)
                segment(begins.range().first, pages);
            // A range that no other one overlaps is its page's alone, as every range of a genuine file is.
            const Range range = begins.range();
            const std::size_t page = begins.list();
            begins.pop();
            if (begins.done() || begins.range().first >= range.second) {
                segment(range.second, page);
                continue;
            }
            cross(page, range.second);
        }
        for (; !begins.done() && begins.range().first == at; begins.pop())
            cross(begins.list(), begins.range().second);
        std::size_t first = pages;
        for (std::size_t w = 0; w < covering.size() && first == pages; ++w) {
            if (covering[w] != 0)
                first = w * 64 + static_cast<std::size_t>(__builtin_ctzll(covering[w]));
        }
        segment(begins.done() ? ends.top().first : std::min(begins.range().first, ends.top().first), first);
    }
    std::int64_t pieces = 0;
    for (std::size_t p = 0; p < pages; ++p) {
        pieces += runs[p];
        if (pieces > static_cast<std::int64_t>(kMaxDataPieces))
            return false;
    }
    return true;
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
