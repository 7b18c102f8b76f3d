// Bounds on a page of a downloaded TIFF, checked from its directory before anything is decoded.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace bxdrv {

// What a page's directory says about its decoding.
struct PageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t columns = 0;      // decoded, with the padding of partial tiles
    std::uint64_t rows = 0;         // decoded, with the padding of partial tiles
    std::uint64_t pixels = 0;       // columns x rows
    std::uint64_t storedBytes = 0;  // the samples as the page stores them, once decoded; 0 when libtiff cannot say
    std::uint64_t strileBytes = 0;  // one strip or tile decoded: libtiff's working buffer
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint64_t dataBytes = 0;    // encoded bytes of the page's strips or tiles that lie inside the file
};

// Reads the shape of the page that tif has selected in a file of fileSize bytes (through the shared reader of
// page directories, imaging/TiffPageLayout.h); false when the page has no width or height.
bool readPageShape(TIFF* tif, std::uint64_t fileSize, PageShape& shape);

// Why the page cannot be decoded within bounds: it has more pixels than the largest page a device scans,
// or more than its data can expand to under its compression. Empty when it can be decoded.
std::string pageRefusal(const PageShape& shape);

}  // namespace bxdrv
