// CUPS raster files for the tests, written and read with libcupsimage.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

namespace driver_test {

struct RasterPage {
    cups_page_header2_t header;
    std::vector<uint8_t> pixels;  // cupsBytesPerLine x cupsHeight
};

// An 8-bit gray (255 white) page header of the given size in points.
cups_page_header2_t gray_header(uint32_t widthPts, uint32_t heightPts, uint32_t dpiX = 600, uint32_t dpiY = 600);

// A page whose pixels come from `make`, or all white.
RasterPage gray_page(uint32_t widthPts, uint32_t heightPts, uint32_t dpi = 600, uint32_t seed = 0);

// Writes the pages as a CUPS raster stream (version 3) to `path`.
bool write_raster(const std::string& path, const std::vector<RasterPage>& pages);
// The same stream as bytes.
std::vector<uint8_t> raster_bytes(const std::vector<RasterPage>& pages);

// Reads every page of a CUPS raster file.
std::vector<RasterPage> read_raster(const std::string& path);

}  // namespace driver_test
