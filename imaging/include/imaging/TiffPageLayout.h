// What a TIFF page's directory says, read in one place for every program that reads TIFF pages (the JPEG tool,
// the mailbox scan driver): the layout of its samples, and the sizes of its stored data.
//
// Takes a libtiff handle on the chosen directory (and the file's size); gives the tags as read (defaults where
// the file has none) and sizes computed without decoding or allocating anything of the page.
#pragma once

#include <tiffio.h>

#include <cstdint>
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

// Byte ranges of a file, each byte counted once however many strips or tiles point at it: the strips of one page
// or of several pages may share their data in whole or in part, in any order. Ranges are merged as they come, so
// that data stored in one piece (as every genuine file stores each page) takes one entry; a file whose data lies
// in more separate pieces than kMaxDataPieces (PageBounds.h) is marked and not followed further.
class DataRanges {
public:
    // The range of count bytes from offset (count 0: nothing).
    void add(std::uint64_t offset, std::uint64_t count);
    void add(const DataRanges& other);
    // The bytes that at least one range covers.
    std::uint64_t bytes();
    // Whether the ranges lay in more separate pieces than the bound.
    bool tooManyPieces() const { return m_tooMany; }

private:
    void merge();

    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;  // [begin, end)
    std::size_t m_merged = 0;                                      // the first ones are sorted and apart
    bool m_tooMany = false;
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
};

// The storage of the selected directory of a file of fileSize bytes; false when its tiles have no size. Sizes
// that overflow 64 bits are held at the largest value. The ranges of the page's strips or tiles are added to
// *fileData when given, so that the data of a file's pages can be counted once.
bool readPageStorage(TIFF* tif, const PageLayout& layout, std::uint64_t fileSize, PageStorage& storage,
                     DataRanges* fileData = nullptr);

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
