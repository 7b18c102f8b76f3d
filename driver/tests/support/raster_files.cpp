// CUPS raster files for the tests, written and read with libcupsimage.
#include "raster_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "test_images.h"
#include "testing/TempDir.h"

namespace driver_test {

// Builds 8-bit gray CUPS raster pages in memory and moves them to and from files through
// libcupsimage. gray_page() joins a header from gray_header() with its pixels, write_raster()
// streams a list of such pages into a file, and read_raster() turns a file back into the same kind
// of list. raster_bytes() writes through a temporary folder to get the stream as bytes. The
// header's cupsBytesPerLine x cupsHeight sets how many pixel bytes belong to a page.
cups_page_header2_t gray_header(uint32_t widthPts, uint32_t heightPts, uint32_t dpiX, uint32_t dpiY) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.MediaClass, "PwgRaster");
    h.HWResolution[0] = dpiX;
    h.HWResolution[1] = dpiY;
    h.PageSize[0] = widthPts;
    h.PageSize[1] = heightPts;
    h.ImagingBoundingBox[2] = widthPts;
    h.ImagingBoundingBox[3] = heightPts;
    h.NumCopies = 1;
    // The division drops part pixels: 595 points at 600 dpi give 357000 / 72 = 4958 pixels.
    h.cupsWidth = widthPts * dpiX / 72;
    h.cupsHeight = heightPts * dpiY / 72;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = h.cupsWidth;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_W;
    h.cupsNumColors = 1;
    return h;
}

RasterPage gray_page(uint32_t widthPts, uint32_t heightPts, uint32_t dpi, uint32_t seed) {
    RasterPage page;
    page.header = gray_header(widthPts, heightPts, dpi, dpi);
    // Seed 0 is kept for the white page, so it never reaches make_gray_page().
    if (seed == 0)
        page.pixels.assign(static_cast<size_t>(page.header.cupsBytesPerLine) * page.header.cupsHeight, 255);
    else
        page.pixels = make_gray_page(page.header.cupsBytesPerLine, page.header.cupsHeight, seed);
    return page;
}

bool write_raster(const std::string& path, const std::vector<RasterPage>& pages) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    bool ok = ras != nullptr;
    for (const RasterPage& page : pages) {
        if (!ok) break;
        cups_page_header2_t h = page.header;
        ok = cupsRasterWriteHeader2(ras, &h) != 0;
        const size_t bytes = static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight;
        // The smaller of the two sizes keeps the write inside page.pixels when the header claims
        // more; a page without pixel bytes is a header alone.
        if (ok && bytes > 0)
            ok = cupsRasterWritePixels(ras, const_cast<unsigned char*>(page.pixels.data()),
                                       static_cast<unsigned>(std::min(bytes, page.pixels.size()))) != 0;
    }
    // cupsRasterClose() leaves the descriptor open, so it is closed separately, after the stream.
    if (ras) cupsRasterClose(ras);
    close(fd);
    return ok;
}

std::vector<uint8_t> raster_bytes(const std::vector<RasterPage>& pages) {
    kovrel_testing::TempDir dir("driver-raster");
    const std::string path = dir.file("pages.ras");
    if (!write_raster(path, pages)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<RasterPage> read_raster(const std::string& path) {
    std::vector<RasterPage> pages;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pages;
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterPage page;
    while (ras && cupsRasterReadHeader2(ras, &page.header)) {
        // The same page object serves every round, so its buffer is sized anew for each header. A
        // page whose pixels cannot be read is dropped, and the pages before it are still returned.
        page.pixels.assign(static_cast<size_t>(page.header.cupsBytesPerLine) * page.header.cupsHeight, 0);
        if (!page.pixels.empty() &&
            !cupsRasterReadPixels(ras, page.pixels.data(), static_cast<unsigned>(page.pixels.size())))
            break;
        pages.push_back(page);
    }
    if (ras) cupsRasterClose(ras);
    close(fd);
    return pages;
}

}  // namespace driver_test
