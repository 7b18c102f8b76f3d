// Hand-built TIFF files whose directories claim what a test asks.
#include "testing/HeaderTiff.h"

namespace kovrel_testing {

// Writes the pages one after another into a growing buffer: a page's data, its arrays of bit
// depths, offsets and byte counts, then its directory. Because a directory's position is known
// only once all that precedes it is written, the link to it is patched in afterwards. Values
// claimed by a page go into its directory without being checked against its data.
std::vector<std::uint8_t> headerTiff(const std::vector<HeaderPage>& pages)
{
    // The last four bytes are the offset of the first directory. They stay 0 until the first page
    // patches them, and for good when there are no pages.
    std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
    LittleEndian le{bytes};
    auto set32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::size_t nextLink = 4;  // where the offset of the next directory goes
    std::vector<std::uint32_t> dataOf;  // where each page's data starts
    struct Table {
        std::uint32_t strips, offsets, counts;  // the strips, and the values of the two entries
    };
    std::vector<Table> tables;  // each page's table of strips or tiles
    for (const HeaderPage& p : pages) {
        const bool tiled = p.tileWidth != 0 && p.tileLength != 0;
        // Given strips without a strip height share the rows out evenly.
        const auto given = static_cast<std::uint32_t>(p.striles.size());
        // Rounds up, so 10 rows over 3 given strips make 4 rows a strip (4, 4 and 2).
        const std::uint32_t rps = p.rowsPerStrip != 0 ? p.rowsPerStrip
                                  : given > 1        ? (p.height + given - 1) / given
                                                     : p.height;
        const std::uint32_t across = tiled ? (p.width + p.tileWidth - 1) / p.tileWidth : 1;
        const std::uint32_t down = tiled ? (p.height + p.tileLength - 1) / p.tileLength : 1;
        // Rounds up without adding to the height first, so a claimed height near the 32-bit limit
        // can't wrap: 10 rows at 4 a strip give 9 / 4 + 1 = 3. Height 0 is handled apart, since
        // the strip height may then be 0 as well.
        std::uint32_t strips = tiled ? across * down : p.height == 0 ? 1 : (p.height - 1) / rps + 1;
        if (!p.striles.empty())
            strips = static_cast<std::uint32_t>(p.striles.size());
        // At this point tables and dataOf hold the earlier pages only, so an index naming this
        // page or a later one counts as not given, and the page writes its own.
        const bool ownTable = p.sharedTable < 0 || static_cast<std::size_t>(p.sharedTable) >= tables.size();
        const bool own = ownTable && (p.sharedData < 0 || static_cast<std::size_t>(p.sharedData) >= dataOf.size());
        const auto dataAt = own        ? static_cast<std::uint32_t>(bytes.size())
                            : ownTable ? dataOf[static_cast<std::size_t>(p.sharedData)]
                                       : dataOf[static_cast<std::size_t>(p.sharedTable)];
        // Recorded for a sharing page too, so that a later page may name it and still reach the
        // bytes it resolved to.
        dataOf.push_back(dataAt);
        const std::uint32_t count = p.declaredBytes != 0 ? p.declaredBytes : static_cast<std::uint32_t>(p.data.size());
        if (own)
            bytes.insert(bytes.end(), p.data.begin(), p.data.end());
        // TIFF wants directories on even offsets. All that follows is written in units of two or
        // four bytes, so this one pad byte is enough.
        if (bytes.size() % 2 != 0)
            bytes.push_back(0);
        // Arrays that do not fit a directory entry's four bytes go before the directory.
        const auto bitsAt = static_cast<std::uint32_t>(bytes.size());
        // Three 16-bit depths take six bytes, more than an entry's four, so the entry then holds
        // their offset instead.
        if (p.samples > 2)
            for (std::uint16_t s = 0; s < p.samples; ++s)
                le.put16(p.bits);
        const auto offsetsAt = static_cast<std::uint32_t>(bytes.size());
        // A strip or tile of no bytes lies at offset 0, as libtiff writes one that was never written.
        auto offsetOf = [&](std::uint32_t s) {
            return p.striles.empty() ? dataAt : p.striles[s].second == 0 ? 0 : dataAt + p.striles[s].first;
        };
        auto countOf = [&](std::uint32_t s) { return p.striles.empty() ? count : p.striles[s].second; };
        if (strips > 1 && ownTable) {
            for (std::uint32_t s = 0; s < strips; ++s)
                le.put32(offsetOf(s));
            for (std::uint32_t s = 0; s < strips; ++s)
                le.put32(countOf(s));
        }
        // A single strip has its offset and byte count in the entries themselves; more strips need
        // arrays, with the counts right behind the offsets. Three strips with offsetsAt 100 put
        // the counts at 112.
        Table table{strips, strips > 1 ? offsetsAt : offsetOf(0), strips > 1 ? offsetsAt + 4 * strips : countOf(0)};
        // The strip count comes along with the two values, so the entries match the arrays they
        // point at, whatever this page's own size would give.
        if (!ownTable)
            table = tables[static_cast<std::size_t>(p.sharedTable)];
        tables.push_back(table);
        set32(nextLink, static_cast<std::uint32_t>(bytes.size()));
        const std::uint16_t photometric = p.samples == 3 ? 2 : p.bits == 1 ? 0 : 1;
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;  // a SHORT value sits in the low half
        };
        // In the order of their tags, as readers expect them.
        std::vector<Entry> entries = {
            {256, 4, 1, p.width},
            {257, 4, 1, p.height},
            {258, 3, p.samples, p.samples > 2 ? bitsAt : p.bits},
            {259, 3, 1, p.compression},
            {262, 3, 1, photometric},
        };
        if (!tiled)
            entries.push_back({273, 4, table.strips, table.offsets});
        if (p.orientation != 1)
            entries.push_back({274, 3, 1, p.orientation});
        entries.push_back({277, 3, 1, p.samples});
        if (!tiled) {
            entries.push_back({278, 4, 1, rps});
            entries.push_back({279, 4, table.strips, table.counts});
        }
        entries.push_back({284, 3, 1, 1});
        if (tiled) {
            entries.push_back({322, 4, 1, p.tileWidth});
            entries.push_back({323, 4, 1, p.tileLength});
            entries.push_back({324, 4, table.strips, table.offsets});
            entries.push_back({325, 4, table.strips, table.counts});
        }
        le.put16(static_cast<std::uint32_t>(entries.size()));
        for (const Entry& e : entries) {
            le.put16(e.tag);
            le.put16(e.type);
            le.put32(e.count);
            le.put32(e.value);
        }
        // The four zero bytes written next end the chain of directories, unless another page
        // follows and patches its own offset over them.
        nextLink = bytes.size();
        le.put32(0);
    }
    return bytes;
}

// Fills in one template page and copies it, then gives the first page the data and each page its
// own list of strips for headerTiff to write out as a table.
std::vector<HeaderPage> interleavedTables(std::uint32_t pages, std::uint32_t strips)
{
    HeaderPage page;
    page.width = 1;
    page.height = strips;
    page.samples = 1;
    page.bits = 1;
    page.compression = 4;
    page.rowsPerStrip = 1;
    page.data.clear();
    page.sharedData = 0;
    std::vector<HeaderPage> all(pages, page);
    // Without pages there is no front() to hold the data.
    if (pages == 0)
        return all;
    all.front().sharedData = -1;
    // Two bytes for each strip of each page: the one it claims and the gap after it. With 2 pages
    // of 3 strips that is 12 bytes, and the last strip lies at 10.
    all.front().data.assign(2 * std::size_t(strips) * pages, 0xFF);
    // With 2 pages of 3 strips, page 0 gets offsets 0, 4 and 8, and page 1 gets 2, 6 and 10.
    for (std::uint32_t p = 0; p < pages; ++p) {
        all[p].striles.reserve(strips);
        for (std::uint32_t s = 0; s < strips; ++s)
            all[p].striles.push_back({2 * (s * pages + p), 1});
    }
    return all;
}

}  // namespace kovrel_testing
