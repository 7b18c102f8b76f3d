// Bounds on a TIFF page, checked from its directory before anything is decoded: the largest page (PageBounds.h)
// and what the page's data can expand to under its compression. The mailbox scan driver and the JPEG tool check
// every page with it.
#pragma once

#include <tiffio.h>

#include "imaging/TiffPageLayout.h"

#include <cstdint>
#include <string>

namespace kovrel {
namespace imaging {
namespace tiff {

// What a page's directory says about its decoding: its size and compression, and the sizes of its stored data
// (columns, rows, pixels, storedBytes, strileBytes, dataBytes).
struct PageShape : PageStorage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = COMPRESSION_NONE;
};

// Reads the shape of the page that tif has selected in a file of fileSize bytes (through the shared reader of
// page directories, TiffPageLayout.h); false when the page has no width or height. Its table of strips or tiles
// is read into *fileData when given (once for all the pages that share it).
bool readPageShape(TIFF* tif, std::uint64_t fileSize, PageShape& shape, FileData* fileData = nullptr);

// The fewest encoded bytes the page's pixels can come from under its compression; the largest value for a codec
// without a bound.
std::uint64_t leastDataBytes(const PageShape& shape);

// Why the page cannot be decoded within bounds: it has more pixels than the largest page a device scans, more
// strips and tiles than the file's pages may have together, or more pixels than its data can expand to under its
// compression. Empty when it can be decoded.
std::string pageRefusal(const PageShape& shape);

// Why the pages of a file cannot be decoded within bounds together: each page's pixels need leastDataBytes of
// data, and the pages need leastBytes in all, while their strips and tiles hold fileData, where data that
// several pages (or strips) point at counts once. Pages that share their data make no more than that data can
// expand to once. Empty when they can be decoded.
std::string filePagesRefusal(int pages, std::uint64_t leastBytes, FileData& fileData);

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
