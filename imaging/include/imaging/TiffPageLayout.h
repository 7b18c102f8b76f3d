// What a TIFF page's directory says, read in one place for every program that reads TIFF pages (the JPEG tool,
// the mailbox scan driver): the layout of its samples, and the sizes of its stored data.
//
// Takes a libtiff handle on the chosen directory (and the file's size); gives the tags as read (defaults where
// the file has none) and sizes computed without decoding or allocating anything of the page. A large table of
// strips or tiles is read from the handle's file descriptor as the file stores it, a chunk at a time.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kovrel {
namespace imaging {
namespace tiff {

struct PageLayout {
    std::uint32_t width = 0;   // 0 when the file gives none
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t inkset = INKSET_CMYK;
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;

    // Samples the page needs from each pixel: grey and palette 1, RGB 3, CMYK 4.
    int used() const
    {
        if (photometric == PHOTOMETRIC_RGB)
            return 3;
        if (photometric == PHOTOMETRIC_SEPARATED)
            return 4;
        return 1;
    }
    bool grey() const { return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE; }
    bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
    int planes() const { return separate() ? used() : 1; }
    // Samples one plane holds per pixel.
    int stride() const { return separate() ? 1 : samples; }
};

// The tags of the selected directory.
PageLayout readPageLayout(TIFF* tif);
// Whether the directory names both a width and a height, neither 0.
bool hasSize(TIFF* tif);

// Byte ranges of a page, each byte counted once however many strips or tiles point at it: the strips of a page may
// share their data in whole or in part, in any order. Ranges are merged as they come, so that data stored in one
// piece (as every genuine file stores each page) takes one entry, and ranges that come in the order of the file cost
// no sorting; a page whose data lies in more separate pieces than kMaxDataPieces (PageBounds.h) is marked and not
// followed further.
class DataRanges {
public:
    // The range of count bytes from offset (count 0: nothing).
    void add(std::uint64_t offset, std::uint64_t count);
    // Makes room for this many ranges at once (a page's strips or tiles, kMaxFileStriles at most), so that they
    // are not copied as they come: the set never takes more room than a range for each add.
    void expect(std::uint64_t ranges);
    // The bytes that at least one range covers.
    std::uint64_t bytes();
    // Whether the ranges lay in more separate pieces than the bound.
    bool tooManyPieces() const { return m_tooMany; }

private:
    friend class FileRanges;
    void merge();
    // Marks the ranges as too many pieces and lets them go.
    void dropAll();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;  // [begin, end)
    std::size_t m_merged = 0;                                      // the first ones are sorted and apart
    bool m_tooMany = false;
};

// The data of a file's pages, each byte counted once however the pages share or interleave it, and the separate
// pieces it lies in once each page is added: beyond kMaxDataPieces after any page, the file is marked, as a file
// whose pages' data lay in too many pieces by then (a later page that joins pieces does not take that back). Each
// page's ranges are kept as the page gave them, merged (16 bytes a piece of the page), and counted together once,
// in one pass over them in the file's order: the cost grows with the ranges, not with the pages times the ranges.
class FileRanges {
public:
    // The ranges of the next page.
    void add(DataRanges&& page);
    // The bytes that at least one page's range covers (0 once marked).
    std::uint64_t bytes();
    // Whether the pages' data lay in more separate pieces than the bound after some page.
    bool tooManyPieces();

private:
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    void count();
    // Counts in one pass over the pages' ranges in the file's order; false when the pieces went beyond the bound.
    bool sweep();

    std::vector<std::vector<Range>> m_pages;  // each page's ranges, sorted and apart
    bool m_counted = true;
    bool m_tooMany = false;
    std::uint64_t m_bytes = 0;
};

// What decoding the page takes, as its directory says.
struct PageStorage {
    std::uint64_t columns = 0;      // decoded, with the padding of partial tiles
    std::uint64_t rows = 0;         // decoded, with the padding of partial tiles
    std::uint64_t pixels = 0;       // columns x rows
    std::uint64_t storedBytes = 0;  // the samples as the page stores them, once decoded; 0 when libtiff cannot say
    std::uint64_t strileBytes = 0;  // one strip or tile decoded: libtiff's working buffer
    std::uint64_t dataBytes = 0;    // encoded bytes of the page's strips or tiles inside the file, each once
    bool scattered = false;         // its data lies in more separate pieces than kMaxDataPieces
    std::uint64_t striles = 0;      // its strips or tiles
    // Its table of strips or tiles was not read (dataBytes 0): with the tables read before it, the file's pages
    // have more strips and tiles than kMaxFileStriles (PageBounds.h).
    bool tooManyStriles = false;
};

// The tables of strips or tiles of a file's pages and the data they point at, each table read once: several pages'
// directories may point at one table, and pages whose directories give the same table (the same entries for its
// offsets and byte counts) and the same layout have the same strips and tiles, so a later one takes what the first
// one read. The tables read hold kMaxFileStriles strips and tiles at most together: the table of a page that would
// go beyond is not read, and the file is marked. The check of a file thus reads no more of it than its directories
// and that many entries, however many pages share a table.
class FileData {
public:
    // The data of the tables read, each byte once.
    FileRanges& ranges() { return m_ranges; }
    // Whether a page's table was not read for the bound.
    bool tooManyStriles() const { return m_tooManyStriles; }

private:
    friend bool readPageStorage(TIFF*, const PageLayout&, std::uint64_t, PageStorage&, FileData*);
    struct Read {
        std::uint64_t dataBytes;
        bool scattered;
    };
    FileRanges m_ranges;
    std::map<std::string, Read> m_tables;  // by the page's layout and its table's directory entries
    std::uint64_t m_striles = 0;            // in the tables read
    bool m_tooManyStriles = false;
};

// The storage of the selected directory of a file of fileSize bytes; false when its tiles have no size. Sizes
// that overflow 64 bits are held at the largest value. A page of more strips or tiles than kMaxFileStriles has its
// table left unread. With fileData, the page's table is read only when no page before it gave the same one and
// the file's bound leaves room for it, and the ranges of its strips or tiles are added to the file's, so that
// the data of a file's pages is counted once.
bool readPageStorage(TIFF* tif, const PageLayout& layout, std::uint64_t fileSize, PageStorage& storage,
                     FileData* fileData = nullptr);

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
