// The TIFF page writer: tags, rows and the directory of one page on libtiff.
#include "imaging/TiffPages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kovrel {
namespace imaging {
namespace tiff {

// Writes one page of a TIFF through libtiff: tags first, then pixel rows, then the directory that
// completes the page. The tags must be set before any rows, because libtiff derives scanline and
// strip sizes from them. Rows go either through the codec one at a time or, when the memory layout
// matches the file's, as whole raw strips. The TIFF handle carries all state between the calls.
std::string localDateTime()
{
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // Room for any int in each of the six fields; a date takes 19 characters.
    char text[80];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as "2024:03", with the colons
    // TIFF requires in dates.
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void setPageTags(TIFF* tif, const PageTags& t)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    // The default strip size follows width, samples, bits and the codec, all set above.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip != 0 ? t.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    if (t.resolution) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(RESUNIT_INCH));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xDpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.yDpi);
    }
    if (!t.software.empty())
        TIFFSetField(tif, TIFFTAG_SOFTWARE, t.software.c_str());
    if (!t.dateTime.empty())
        TIFFSetField(tif, TIFFTAG_DATETIME, t.dateTime.c_str());
    if (t.pageNumber) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(FILETYPE_PAGE));
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, t.page, t.pages);
    }
    // The codec's own settings come after the photometric interpretation they depend on.
    if (t.compression == COMPRESSION_JPEG && t.jpegQuality > 0) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, t.jpegQuality);
        // With a YCbCr photometric, libtiff then takes RGB rows and converts them itself.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
}

bool writeScanlines(TIFF* tif, std::uint32_t height, const std::function<void*(std::uint32_t)>& row)
{
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFWriteScanline(tif, row(y), y, 0) < 0)
            return false;
    }
    return true;
}

bool writeUncompressed(TIFF* tif, unsigned char* data, std::uint64_t stride, std::uint32_t height)
{
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::uint32_t rowsPerStrip = 0;
    // Raw strips bypass the codec and need rows packed without padding. Ten 24-bit pixels make 30
    // bytes, so a stride of 32 goes row by row instead.
    if (rowBytes != static_cast<tmsize_t>(stride) || TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 ||
        rowsPerStrip == 0)
        return writeScanlines(tif, height, [&](std::uint32_t y) { return data + y * stride; });
    std::uint32_t strip = 0;
    // With 100 rows and 40 per strip, the strips hold 40, 40 and 20 rows. The 64-bit counter
    // cannot wrap when rowsPerStrip is near the 32-bit limit.
    for (std::uint64_t row = 0; row < height; row += rowsPerStrip, ++strip) {
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, height - row);
        if (TIFFWriteRawStrip(tif, strip, data + row * stride, static_cast<tmsize_t>(rows) * rowBytes) < 0)
            return false;
    }
    return true;
}

// libtiff starts an empty directory afterwards, so the next page needs its tags set again.
bool endPage(TIFF* tif)
{
    return TIFFWriteDirectory(tif) != 0;
}

}  // namespace tiff
}  // namespace imaging
}  // namespace kovrel
