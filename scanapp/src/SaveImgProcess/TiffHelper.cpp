// TIFF writer of scanned pages on libtiff: single pages and pages of a multi-page file.
#include "SaveImgProcess/TiffHelper.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Util/ImageFiles.h"
#include "Util/Logger.h"

namespace {

constexpr char kSoftware[] = "kovrel_scanapp";

// Sets a page's tags in their fixed order; compression and rows per strip
// are the caller's (0 rows: libtiff's default strip size).
void setPageTags(TIFF* tif, int index, int count, const kovrel::ImageInfo& info, uint16_t compression,
                 uint32_t rowsPerStrip)
{
    const bool colour = info.colorMode == kovrel::ColorMode::Color;
    const bool bilevel = info.colorMode == kovrel::ColorMode::BlackWhite;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(colour ? 3 : 1));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bilevel ? 1 : 8));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip != 0 ? rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_INCH));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(info.resolution.x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(info.resolution.y));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char dateTime[32];
    std::snprintf(dateTime, sizeof dateTime, "%04d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    TIFFSetField(tif, TIFFTAG_DATETIME, dateTime);
    if (count > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(FILETYPE_PAGE));
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index), static_cast<uint16_t>(count));
    }
}

// Writes the rows one by one; false at the first row that fails.
bool writeRows(TIFF* tif, unsigned char* data, const kovrel::ImageInfo& info)
{
    for (uint32_t row = 0; row < info.height; ++row) {
        if (TIFFWriteScanline(tif, data + static_cast<size_t>(row) * info.bytesPerLine, row, 0) < 0) {
            KLOG_INFO("Error during save: tiff\n");
            return false;
        }
    }
    return true;
}

// Writes an uncompressed page strip by strip straight from the bitmap, when
// its rows are as long as the file's: the same bytes in the same places as
// row by row, without libtiff copying every row into its strip buffer first.
// Other bitmaps row by row.
bool writeUncompressed(TIFF* tif, unsigned char* data, const kovrel::ImageInfo& info)
{
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    uint32_t rowsPerStrip = 0;
    if (rowBytes != static_cast<tmsize_t>(info.bytesPerLine) ||
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0)
        return writeRows(tif, data, info);
    uint32_t strip = 0;
    for (uint64_t row = 0; row < info.height; row += rowsPerStrip, ++strip) {
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip, info.height - row);
        if (TIFFWriteRawStrip(tif, strip, data + row * info.bytesPerLine, static_cast<tmsize_t>(rows) * rowBytes) < 0) {
            KLOG_INFO("Error during save: tiff\n");
            return false;
        }
    }
    return true;
}

// Writes the page's directory (also after a failed row); a page whose
// directory is not written is not in the file.
bool endPage(TIFF* tif)
{
    if (TIFFWriteDirectory(tif) == 0) {
        KLOG_INFO("Error during save: tiff\n");
        return false;
    }
    return true;
}

// Opens the TIFF, reads the BMP and adds it as the one page with add().
template <typename AddPage>
bool bmpToTiffFile(const QString& tiffPath, const QString& bmpPath, AddPage add)
{
    const QByteArray tiffName = tiffPath.toUtf8();
    TIFF* tif = TIFFOpen(tiffName.constData(), "w");
    if (tif == nullptr) {
        KLOG_INFO("TIFFOpen Error: %s\n", tiffName.constData());
        return false;
    }
    kovrel::ImageInfo info;
    char* data = ReadBMP(bmpPath, info);
    bool ok = false;
    if (data != nullptr) {
        ok = add(tif, reinterpret_cast<unsigned char*>(data), info);
        if (!ok)
            KLOG_INFO("add %s to tiff error\n", bmpPath.toUtf8().constData());
        delete[] data;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

bool AddRawBmp2Tiff(tiff* tif, int&& index, int&& count, unsigned char* data, const kovrel::ImageInfo& info)
{
    setPageTags(tif, index, count, info, COMPRESSION_NONE, 0);
    const bool ok = writeUncompressed(tif, data, info);
    return endPage(tif) && ok;
}

bool AddRawBmp2CompressTiff(tiff* tif, int&& index, int&& count, unsigned char* data, const kovrel::ImageInfo& info)
{
    bool ok = true;
    if (info.colorMode == kovrel::ColorMode::Color || info.colorMode == kovrel::ColorMode::Gray) {
        const bool colour = info.colorMode == kovrel::ColorMode::Color;
        setPageTags(tif, index, count, info, colour ? COMPRESSION_JPEG : COMPRESSION_LZW, info.height);
        if (colour) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        const tmsize_t size = static_cast<tmsize_t>(info.bytesPerLine) * info.height;
        if (TIFFWriteEncodedStrip(tif, 0, data, size) < 0) {
            KLOG_INFO("Tiff Encode error");
            ok = false;
        }
    } else {
        setPageTags(tif, index, count, info, COMPRESSION_CCITTFAX4, 0);
        ok = writeRows(tif, data, info);
    }
    return endPage(tif) && ok;
}

bool Bmp2Tiff(QString tiffPath, QString bmpPath)
{
    return bmpToTiffFile(tiffPath, bmpPath, [](TIFF* tif, unsigned char* data, const kovrel::ImageInfo& info) {
        return AddRawBmp2Tiff(tif, 0, 0, data, info);
    });
}

bool Bmp2CompressTiff(QString tiffPath, QString bmpPath)
{
    return bmpToTiffFile(tiffPath, bmpPath, [](TIFF* tif, unsigned char* data, const kovrel::ImageInfo& info) {
        return AddRawBmp2CompressTiff(tif, 0, 0, data, info);
    });
}
