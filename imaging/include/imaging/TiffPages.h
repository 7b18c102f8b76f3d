// The TIFF page writer of every program: one page's tags set and its rows written into a TIFF file open for
// writing (libtiff), the page's directory ended.
//
// Takes a description of the page (size, samples, compression, resolution, the optional page number, software
// and date tags) and its rows; gives whether every row and the directory were written. The caller opens and
// closes the file and calls writePage once per page, in page order.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kovrel {
namespace imaging {
namespace tiff {

struct PageTags {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;      // 1 grey or black and white, 3 RGB
    std::uint16_t bits = 8;         // 1 or 8
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 0;  // 0: libtiff's default strip size for the page
    int jpegQuality = 0;             // with JPEG compression: quality, RGB colour mode; 0: not set
    bool resolution = false;         // XResolution and YResolution in dots per inch
    float xDpi = 0;
    float yDpi = 0;
    bool pageNumber = false;         // NewSubfileType 2 and PageNumber page / pages
    std::uint16_t page = 0;
    std::uint16_t pages = 0;
    std::string software;            // empty: no Software tag
    std::string dateTime;            // empty: no DateTime tag
};

// The local time now as TIFF writes it: "YYYY:MM:DD HH:MM:SS".
std::string localDateTime();

// Sets the page's tags; orientation top left, contiguous planes.
void setPageTags(TIFF* tif, const PageTags& tags);

// Writes rows 0 .. height-1 one by one (row(y) gives each); false at the first row that fails.
bool writeScanlines(TIFF* tif, std::uint32_t height, const std::function<void*(std::uint32_t)>& row);

// Writes an uncompressed page whose rows lie stride bytes apart in data: strip by strip straight from data when
// its rows are as long as the file's (the same bytes as row by row, without libtiff copying every row into its
// strip buffer first), else row by row.
bool writeUncompressed(TIFF* tif, unsigned char* data, std::uint64_t stride, std::uint32_t height);

// Ends the page's directory; false when it cannot be written.
bool endPage(TIFF* tif);

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
