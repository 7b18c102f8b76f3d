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
// page directories, TiffPageLayout.h); false when the page has no width or height.
bool readPageShape(TIFF* tif, std::uint64_t fileSize, PageShape& shape);

// Why the page cannot be decoded within bounds: it has more pixels than the largest page a device scans,
// or more than its data can expand to under its compression. Empty when it can be decoded.
std::string pageRefusal(const PageShape& shape);

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
