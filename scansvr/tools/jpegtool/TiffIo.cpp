// TIFF pages of the JPEG tool through libtiff: every page read as grey, black-and-white or RGB; pages written one per directory.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "Raster.h"

namespace {

// Reads each directory of a TIFF into a Raster and writes rasters back, one directory each. For
// reading, libtiff decodes a page to RGBA, of which one or three channels are kept; for writing,
// black-and-white rows are packed to bits and other rows are passed on as they are. libtiff
// reports errors through a process-wide callback, which stores the text per thread for the
// functions here to hand out. The handlers therefore go in before a file is opened.
thread_local std::string g_tiffMessage;

void tiffError(const char* module, const char* format, va_list args)
{
    char text[512];
    // Text beyond 511 characters is cut off; the result is still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    g_tiffMessage = std::string(module != nullptr ? module : "TIFF") + ": " + text;
}

// Takes the place of libtiff's default handler, which prints warnings to stderr.
void tiffWarning(const char*, const char*, va_list)
{
}

void installHandlers()
{
    TIFFSetErrorHandler(tiffError);
    TIFFSetWarningHandler(tiffWarning);
}

int dpiOf(float resolution, uint16_t unit)
{
    if (resolution <= 0)
        return 0;
    // For example 118.11 dots per centimetre: 118.11 * 2.54 + 0.5 = 300.4994, cut to 300 dpi.
    if (unit == RESUNIT_CENTIMETER)
        return static_cast<int>(resolution * 2.54f + 0.5f);
    if (unit == RESUNIT_INCH)
        return static_cast<int>(resolution + 0.5f);
    // Without an absolute unit the resolution tags give only an aspect ratio, so the dpi is
    // unknown.
    return 0;
}

bool readPage(TIFF* tiff, Raster& raster, std::string* error)
{
    // TIFFGetField leaves a variable alone when its tag is absent, so these starting values are
    // the fallbacks: a missing width or height stays 0 and is refused below, a missing resolution
    // becomes dpi 0.
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
    float xres = 0, yres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    if (width == 0 || height == 0 || width > 100000 || height > 100000) {
        *error = "TIFF page size not usable";
        return false;
    }
    std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
    // Top-left orientation delivers row 0 first, as Raster keeps it; libtiff's default is
    // bottom-left. The final 0 lets decoding go on after an error in the data, so a damaged page
    // may come back in part.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        *error = g_tiffMessage.empty() ? "TIFF page cannot be read" : g_tiffMessage;
        return false;
    }
    // Palette pages also have one sample but can hold colours, so the photometric tag is tested
    // too; they become RGB.
    const bool grey = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    raster.width = static_cast<int>(width);
    raster.height = static_cast<int>(height);
    raster.channels = grey ? 1 : 3;
    raster.bilevel = grey && bits == 1;
    raster.dpiX = dpiOf(xres, unit);
    raster.dpiY = dpiOf(yres, unit);
    raster.data.resize(raster.rowBytes() * raster.height);
    for (size_t i = 0; i < rgba.size(); ++i) {
        const uint32_t pixel = rgba[i];
        if (grey) {
            // libtiff has already mapped both grey kinds to 0 for black and made red, green and
            // blue equal, so one channel is enough.
            raster.data[i] = static_cast<uint8_t>(TIFFGetR(pixel));
        } else {
            raster.data[3 * i] = static_cast<uint8_t>(TIFFGetR(pixel));
            raster.data[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(pixel));
            raster.data[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(pixel));
        }
    }
    return true;
}

bool writePage(TIFF* tiff, const Raster& raster, uint16_t page, uint16_t pages, std::string* error)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(raster.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(raster.height));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Page numbers count from 0.
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, pages);
    if (raster.dpiX > 0 && raster.dpiY > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(raster.dpiX));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(raster.dpiY));
    }
    std::vector<uint8_t> line;
    if (raster.bilevel) {
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(raster.height));
        // Rounded up to whole bytes: 1001 pixels need 1008 / 8 = 126.
        line.resize((static_cast<size_t>(raster.width) + 7) / 8);
    } else {
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, raster.channels);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, raster.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // Comes after width, samples and bits, because libtiff derives the strip size from the
        // bytes in a row.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    }
    for (int y = 0; y < raster.height; ++y) {
        const uint8_t* row = raster.row(y);
        void* out = const_cast<uint8_t*>(row);
        if (raster.bilevel) {
            // Min-is-white: a set bit is black.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < raster.width; ++x) {
                // Splits at 128 like writeBmpRaster but with the opposite bit value. A black pixel
                // at x = 10 sets mask 0x20 in byte 1.
                if (row[x] < 128)
                    line[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
            out = line.data();
        }
        if (TIFFWriteScanline(tiff, out, static_cast<uint32_t>(y), 0) < 0) {
            *error = g_tiffMessage.empty() ? "TIFF write failed" : g_tiffMessage;
            return false;
        }
    }
    // Ends this page; the tags set by the next writePage call go into a new directory.
    if (!TIFFWriteDirectory(tiff)) {
        *error = g_tiffMessage.empty() ? "TIFF write failed" : g_tiffMessage;
        return false;
    }
    return true;
}

}  // namespace

bool readTiff(const std::string& path, std::vector<Raster>& pages, std::string* error)
{
    installHandlers();
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        *error = g_tiffMessage.empty() ? "cannot open " + path : g_tiffMessage;
        return false;
    }
    bool ok = true;
    // TIFFOpen has already loaded the first directory, so a page is read before moving on. Pages
    // read before a failure stay in the vector.
    do {
        Raster page;
        ok = readPage(tiff, page, error);
        if (ok)
            pages.push_back(std::move(page));
    } while (ok && TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return ok;
}

bool writeTiff(const std::string& path, const std::vector<Raster>& pages, std::string* error)
{
    installHandlers();
    // The page number tag holds 16-bit values, hence the upper limit.
    if (pages.empty() || pages.size() > 65535) {
        *error = "no pages to write";
        return false;
    }
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        *error = "cannot create " + path;
        return false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < pages.size(); ++i)
        ok = writePage(tiff, pages[i], static_cast<uint16_t>(i), static_cast<uint16_t>(pages.size()), error);
    // Closed after a failure too. The partial file is left to the caller; writeInPlace in main.cpp
    // removes it.
    TIFFClose(tiff);
    return ok;
}
