// TIFF writer of scanned pages: single pages and pages of a multi-page file, on the shared page writer
// (imaging/TiffPages.h) with this program's tags and log texts.
#include "SaveImgProcess/TiffHelper.h"

#include <tiffio.h>


#include "Util/ImageFiles.h"
#include "Util/Logger.h"
#include "imaging/TiffPages.h"

namespace tiffpages = kovrel::imaging::tiff;

namespace {

constexpr char kSoftware[] = "kovrel_scanapp";

// A page's tags: compression and rows per strip are the caller's (0 rows: libtiff's default strip size).
tiffpages::PageTags pageTags(int index, int count, const kovrel::ImageInfo& info, uint16_t compression,
                             uint32_t rowsPerStrip)
{
    const bool colour = info.colorMode == kovrel::ColorMode::Color;
    const bool bilevel = info.colorMode == kovrel::ColorMode::BlackWhite;
    tiffpages::PageTags tags;
    tags.width = info.width;
    tags.height = info.height;
    tags.samples = static_cast<uint16_t>(colour ? 3 : 1);
    tags.bits = static_cast<uint16_t>(bilevel ? 1 : 8);
    tags.rowsPerStrip = rowsPerStrip;
    tags.compression = compression;
    tags.photometric = static_cast<uint16_t>(colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    tags.resolution = true;
    tags.xDpi = static_cast<float>(info.resolution.x);
    tags.yDpi = static_cast<float>(info.resolution.y);
    tags.software = kSoftware;
    tags.dateTime = tiffpages::localDateTime();
    tags.pageNumber = count > 1;
    tags.page = static_cast<uint16_t>(index);
    tags.pages = static_cast<uint16_t>(count);
    return tags;
}

// Writes the rows one by one; false at the first row that fails.
bool writeRows(TIFF* tif, unsigned char* data, const kovrel::ImageInfo& info)
{
    if (!tiffpages::writeScanlines(tif, info.height,
                                   [&](uint32_t row) { return data + static_cast<size_t>(row) * info.bytesPerLine; })) {
        KLOG_INFO("Error during save: tiff\n");
        return false;
    }
    return true;
}

// Writes the page's directory (also after a failed row); a page whose
// directory is not written is not in the file.
bool endPage(TIFF* tif)
{
    if (!tiffpages::endPage(tif)) {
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
    tiffpages::setPageTags(tif, pageTags(index, count, info, COMPRESSION_NONE, 0));
    const bool ok = tiffpages::writeUncompressed(tif, data, info.bytesPerLine, info.height);
    if (!ok)
        KLOG_INFO("Error during save: tiff\n");
    return endPage(tif) && ok;
}

bool AddRawBmp2CompressTiff(tiff* tif, int&& index, int&& count, unsigned char* data, const kovrel::ImageInfo& info)
{
    bool ok = true;
    if (info.colorMode == kovrel::ColorMode::Color || info.colorMode == kovrel::ColorMode::Gray) {
        const bool colour = info.colorMode == kovrel::ColorMode::Color;
        tiffpages::PageTags tags = pageTags(index, count, info, colour ? COMPRESSION_JPEG : COMPRESSION_LZW, info.height);
        tags.jpegQuality = colour ? 75 : 0;
        tiffpages::setPageTags(tif, tags);
        const tmsize_t size = static_cast<tmsize_t>(info.bytesPerLine) * info.height;
        if (TIFFWriteEncodedStrip(tif, 0, data, size) < 0) {
            KLOG_INFO("Tiff Encode error");
            ok = false;
        }
    } else {
        tiffpages::setPageTags(tif, pageTags(index, count, info, COMPRESSION_CCITTFAX4, 0));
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
