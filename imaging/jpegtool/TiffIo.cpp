// TIFF pages of the JPEG tool through libtiff and the shared page decoder: pages read one at a time as grey,
// black-and-white or RGB (CMYK converted as for CMYK JPEG files); pages written one per directory.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include "imaging/PageBounds.h"
#include "imaging/TiffDecode.h"
#include "imaging/TiffPageBounds.h"
#include "imaging/TiffPageLayout.h"
#include "imaging/TiffPages.h"
#include "Raster.h"

namespace {

// No single allocation inside libtiff may exceed this (a page at the bound, 24-bit, needs less).
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(1) << 30;

// Samples per pixel a page may carry beyond those it is read for (alpha and the like).
constexpr int kMaxExtraSamples = 8;

thread_local std::string g_tiffMessage;

int keepError(TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (g_tiffMessage.empty())
        g_tiffMessage = std::string(module != nullptr ? module : "TIFF") + ": " + text;
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

void quietHandler(const char*, const char*, va_list)
{
}

// Opens a file through open(options) with the tool's limits and message handlers.
template <typename Open>
TIFF* openWithOptions(Open open)
{
    TIFFSetErrorHandler(quietHandler);
    TIFFSetWarningHandler(quietHandler);
    g_tiffMessage.clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    TIFF* tiff = open(options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

TIFF* openTiff(const std::string& path, const char* mode)
{
    return openWithOptions([&](TIFFOpenOptions* options) { return TIFFOpenExt(path.c_str(), mode, options); });
}

// Another handle on the file that tiff has open, from its start: the same file, whatever its path names now.
TIFF* openAgain(TIFF* tiff, const std::string& path, const char* mode)
{
    // The copy shares the file position, which libtiff expects at the start when it opens a file.
    const int fd = dup(TIFFFileno(tiff));
    if (fd < 0)
        return nullptr;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return nullptr;
    }
    TIFF* again =
        openWithOptions([&](TIFFOpenOptions* options) { return TIFFFdOpenExt(fd, path.c_str(), mode, options); });
    if (again == nullptr)
        close(fd);
    return again;
}

// Reading a file's directories without their tables of strips and tiles (libtiff's deferred loading), so that the
// check reads a table only when it asks for it: once, however many pages share it.
constexpr const char* kDirectoriesOnly = "rD";

// Closes the file when it goes out of scope.
struct TiffHandle {
    TIFF* tiff;
    ~TiffHandle()
    {
        if (tiff != nullptr)
            TIFFClose(tiff);
    }
};

bool tiffFailure(Failure* error, const std::string& fallback)
{
    return error->fail(g_tiffMessage.empty() ? fallback : g_tiffMessage);
}

int dpiOf(float resolution, uint16_t unit)
{
    if (!(resolution > 0) || resolution > 1e6f)
        return 0;
    if (unit == RESUNIT_CENTIMETER)
        return static_cast<int>(resolution * 2.54f + 0.5f);
    if (unit == RESUNIT_INCH)
        return static_cast<int>(resolution + 0.5f);
    return 0;
}

// What one directory holds, as far as reading its pixels goes.
using Layout = kovrel::imaging::tiff::PageLayout;

Layout layoutOf(TIFF* tiff)
{
    return kovrel::imaging::tiff::readPageLayout(tiff);
}

// Whether the page can be read band by band as decoded samples: grey, palette,
// RGB and CMYK in unsigned samples, upright. Anything else (YCbCr, old-style
// JPEG, turned pages ...) goes through libtiff's RGBA reader.
bool readsDirectly(const Layout& l)
{
    if (l.format != SAMPLEFORMAT_UINT || l.orientation != ORIENTATION_TOPLEFT ||
        l.compression == COMPRESSION_OJPEG)
        return false;
    const bool wide = l.bits == 8 || l.bits == 16;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        return wide || ((l.bits == 1 || l.bits == 2 || l.bits == 4) && l.samples == 1);
    case PHOTOMETRIC_PALETTE:
        return (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8) && l.samples == 1;
    case PHOTOMETRIC_RGB:
        return wide && l.samples >= 3;
    case PHOTOMETRIC_SEPARATED:
        return wide && l.samples >= 4 && l.inkset == INKSET_CMYK;
    default:
        return false;
    }
}

// Sample i of a row of samples `bits` wide (1, 2, 4, 8 or 16, in the host's order).
inline unsigned sampleAt(const uint8_t* row, uint64_t i, int bits)
{
    switch (bits) {
    case 8:
        return row[i];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    default: {
        const uint64_t bit = i * bits;
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    }
}

// A sample scaled to 8 bits.
inline uint8_t to8(unsigned value, int bits)
{
    if (bits == 8)
        return static_cast<uint8_t>(value);
    if (bits == 16)
        return static_cast<uint8_t>(value >> 8);
    return static_cast<uint8_t>(value * 255 / ((1u << bits) - 1));
}

// A palette as 8-bit entries (maps written with 8-bit values are taken as they are).
bool paletteOf(TIFF* tiff, int bits, std::vector<uint8_t>& rgb, Failure* error)
{
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue))
        return error->fail("TIFF palette missing");
    const int entries = 1 << bits;
    bool wide = false;
    for (int i = 0; i < entries; ++i)
        wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    rgb.resize(3 * entries);
    for (int i = 0; i < entries; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(wide ? red[i] >> 8 : red[i]);
        rgb[3 * i + 1] = static_cast<uint8_t>(wide ? green[i] >> 8 : green[i]);
        rgb[3 * i + 2] = static_cast<uint8_t>(wide ? blue[i] >> 8 : blue[i]);
    }
    return true;
}

// CMYK to RGB as for CMYK JPEG files: each colour is (255 - ink) x (255 - black) / 255.
inline void cmykToRgb(unsigned c, unsigned m, unsigned y, unsigned k, uint8_t* rgb)
{
    const unsigned white = 255 - k;
    rgb[0] = static_cast<uint8_t>((255 - c) * white / 255);
    rgb[1] = static_cast<uint8_t>((255 - m) * white / 255);
    rgb[2] = static_cast<uint8_t>((255 - y) * white / 255);
}

// Why the shared band reader failed, in this tool's words.
bool bandFailure(const kovrel::imaging::tiff::BandReader& bands, Failure* error)
{
    return bands.preferLibtiffMessage() ? tiffFailure(error, bands.failure()) : error->fail(bands.failure());
}

// The decoder's buffers that the pages of a file reuse one after the other.
using DecodeBuffers = kovrel::imaging::tiff::DecodeBuffers;

bool readDirectly(TIFF* tiff, const Layout& l, Raster& raster, DecodeBuffers& buffers, Failure* error)
{
    std::vector<uint8_t> palette;
    if (l.photometric == PHOTOMETRIC_PALETTE && !paletteOf(tiff, l.bits, palette, error))
        return false;
    kovrel::imaging::tiff::BandReader bands(tiff, l, static_cast<uint64_t>(kMaxLibtiffAllocation), &buffers);
    if (!bands.start())
        return bandFailure(bands, error);
    raster.allocate(static_cast<int>(l.width), static_cast<int>(l.height), l.grey() ? 1 : 3);
    raster.bilevel = l.grey() && l.bits == 1;
    const int stride = l.stride();
    const bool separate = l.separate();
    const uint8_t* planes[4] = {};
    for (uint32_t y = 0; y < l.height; ++y) {
        if (!bands.load(y))
            return bandFailure(bands, error);
        for (int p = 0; p < l.planes(); ++p)
            planes[p] = bands.row(y, p);
        // Sample s of pixel x, scaled to 8 bits or raw.
        auto raw = [&](uint32_t x, int s) {
            return separate ? sampleAt(planes[s], x, l.bits) : sampleAt(planes[0], uint64_t(x) * stride + s, l.bits);
        };
        uint8_t* out = raster.row(static_cast<int>(y));
        for (uint32_t x = 0; x < l.width; ++x) {
            switch (l.photometric) {
            case PHOTOMETRIC_MINISBLACK:
                out[x] = to8(raw(x, 0), l.bits);
                break;
            case PHOTOMETRIC_MINISWHITE:
                out[x] = static_cast<uint8_t>(255 - to8(raw(x, 0), l.bits));
                break;
            case PHOTOMETRIC_PALETTE:
                std::memcpy(out + 3 * x, palette.data() + 3 * raw(x, 0), 3);
                break;
            case PHOTOMETRIC_RGB:
                for (int s = 0; s < 3; ++s)
                    out[3 * x + s] = to8(raw(x, s), l.bits);
                break;
            default:
                cmykToRgb(to8(raw(x, 0), l.bits), to8(raw(x, 1), l.bits), to8(raw(x, 2), l.bits),
                          to8(raw(x, 3), l.bits), out + 3 * x);
                break;
            }
        }
    }
    return true;
}

// A black-and-white page: one sample of one bit, grey. Any orientation, and signed samples, which for one bit
// libtiff's RGBA reader takes as unsigned too.
bool isBilevel(const Layout& l)
{
    return l.grey() && l.bits == 1 && l.samples == 1 && l.format != SAMPLEFORMAT_IEEEFP &&
           l.compression != COMPRESSION_OJPEG;
}

// How a page is turned upright, as libtiff's RGBA reader does: by flips alone, also for the orientations of
// swapped rows and columns.
struct Flips {
    bool horizontal = false;
    bool vertical = false;
};

Flips flipsOf(uint16_t orientation)
{
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return {true, false};
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return {true, true};
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return {false, true};
    default:
        return {};
    }
}

// A black-and-white page band by band into packed rows, a bit a pixel: never expanded further.
bool readBilevel(TIFF* tiff, const Layout& l, Raster& raster, DecodeBuffers& buffers, Failure* error)
{
    kovrel::imaging::tiff::BandReader bands(tiff, l, static_cast<uint64_t>(kMaxLibtiffAllocation), &buffers);
    if (!bands.start())
        return bandFailure(bands, error);
    raster.allocatePacked(static_cast<int>(l.width), static_cast<int>(l.height));
    const Flips flips = flipsOf(l.orientation);
    // Packed rows keep white as a set bit; min-is-white pages store black so.
    const uint8_t flip = l.photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
    const size_t bytes = raster.rowBytes();
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (l.width % 8 == 0 ? 8 : l.width % 8));
    for (uint32_t y = 0; y < l.height; ++y) {
        if (!bands.load(y))
            return bandFailure(bands, error);
        const uint8_t* from = bands.row(y, 0);
        uint8_t* to = raster.row(static_cast<int>(flips.vertical ? l.height - 1 - y : y));
        if (!flips.horizontal) {
            for (size_t i = 0; i < bytes; ++i)
                to[i] = static_cast<uint8_t>(from[i] ^ flip);
        } else {
            for (uint32_t x = 0; x < l.width; ++x) {
                if (sampleAt(from, l.width - 1 - x, 1) != (flip & 1u))
                    to[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
        to[bytes - 1] &= lastMask;
    }
    return true;
}

bool readThroughRgba(TIFF* tiff, const Layout& l, Raster& raster, DecodeBuffers& buffers, Failure* error)
{
    const std::string refusal = kovrel::imaging::tiff::rgbaRefusal(tiff);
    if (!refusal.empty())
        return error->fail("TIFF: " + refusal);
    const bool grey = l.samples == 1 && l.grey();
    auto row = [&](uint32_t y, const uint32_t* pixels) {
        if (y == 0) {
            raster.allocate(static_cast<int>(l.width), static_cast<int>(l.height), grey ? 1 : 3);
            raster.bilevel = grey && l.bits == 1;
        }
        uint8_t* out = raster.row(static_cast<int>(y));
        for (uint32_t x = 0; x < l.width; ++x) {
            if (grey) {
                out[x] = static_cast<uint8_t>(TIFFGetR(pixels[x]));
            } else {
                out[3 * x] = static_cast<uint8_t>(TIFFGetR(pixels[x]));
                out[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(pixels[x]));
                out[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(pixels[x]));
            }
        }
    };
    return kovrel::imaging::tiff::readRgbaRows(tiff, l.width, l.height, row, &buffers) ||
           tiffFailure(error, "TIFF page cannot be read");
}

// Reads the selected page, whose directory checkPage has let through, into raster through the decoder's buffers;
// both may hold a page read before, whose memory the page reuses.
bool readPage(TIFF* tiff, Raster& raster, DecodeBuffers& buffers, Failure* error)
{
    const Layout l = layoutOf(tiff);
    bool ok = false;
    if (isBilevel(l))
        ok = readBilevel(tiff, l, raster, buffers, error);
    else if (readsDirectly(l))
        ok = readDirectly(tiff, l, raster, buffers, error);
    else
        ok = readThroughRgba(tiff, l, raster, buffers, error);
    if (!ok) {
        raster.data.clear();
        return false;
    }
    uint16_t unit = RESUNIT_INCH;
    float xres = 0, yres = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    raster.dpiX = dpiOf(xres, unit);
    raster.dpiY = dpiOf(yres, unit);
    return true;
}

// The number of directories, refused above the page bound.
bool pagesOf(TIFF* tiff, const std::string& path, int* pages, Failure* error)
{
    const tdir_t count = TIFFNumberOfDirectories(tiff);
    if (count == 0)
        return tiffFailure(error, "TIFF without pages: " + path);
    if (count > static_cast<tdir_t>(kovrel::imaging::kMaxPagesPerFile))
        return error->refuse("TIFF of more than " + std::to_string(kovrel::imaging::kMaxPagesPerFile) +
                             " pages: " + path);
    *pages = static_cast<int>(count);
    return true;
}

// Bits a pixel of the page image a page makes (readPage): black and white 1, grey 8, colour 24.
unsigned imageBits(const Layout& l)
{
    if (isBilevel(l))
        return 1;
    return l.grey() && (readsDirectly(l) || l.samples == 1) ? 8 : 24;
}

// a + b, or the largest value where that does not fit 64 bits.
uint64_t sumOrMost(uint64_t a, uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// What the checked pages of a file make together: the bytes of their page images as written (bmpFileBytes), the
// fewest bytes of data their pixels can come from, and the ranges of data their strips and tiles hold (each byte
// once).
struct PagesTotal {
    uint64_t imageBytes = 0;
    uint64_t leastDataBytes = 0;
    kovrel::imaging::tiff::FileData data;
    std::vector<PlannedPage> planned;
};

// Whether the selected page may be decoded: its size, the samples it carries and what its data can expand to,
// from its directory alone. The page is added to *total.
bool checkPage(TIFF* tiff, uint64_t fileSize, const std::string& path, PagesTotal* total, Failure* error)
{
    const Layout l = layoutOf(tiff);
    if (!checkPageSize(l.width, l.height, path, error))
        return false;
    // Extra samples beyond a few are never read, but would size every buffer of the page.
    if (l.samples > l.used() + kMaxExtraSamples)
        return error->refuse("TIFF page of " + std::to_string(l.samples) + " samples per pixel: " + path);
    kovrel::imaging::tiff::PageShape shape;
    if (!kovrel::imaging::tiff::readPageShape(tiff, fileSize, shape, &total->data))
        return error->fail("TIFF page of no size: " + path);
    const std::string refusal = kovrel::imaging::tiff::pageRefusal(shape);
    if (!refusal.empty())
        return error->refuse("TIFF page of " + refusal + ": " + path);
    const PlannedPage planned{static_cast<int>(l.width), static_cast<int>(l.height), static_cast<int>(imageBits(l))};
    total->imageBytes = sumOrMost(total->imageBytes, bmpFileBytes(planned));
    total->leastDataBytes = sumOrMost(total->leastDataBytes, kovrel::imaging::tiff::leastDataBytes(shape));
    total->planned.push_back(planned);
    return true;
}

// The size of the open file: the strips and tiles of its pages are cut at its end.
bool fileSizeOf(TIFF* tiff, const std::string& path, uint64_t* size, Failure* error)
{
    struct stat info;
    if (fstat(TIFFFileno(tiff), &info) != 0)
        return error->fail("cannot read " + path);
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

// Checks every page's directory before any page is decoded (checkPage), and the pages together: their page
// images, and their data counted once where pages share it. The page images the pages make are put in *planned.
// tiff reads directories only (kDirectoriesOnly) and is left on the last page.
bool checkPages(TIFF* tiff, int pages, const std::string& path, std::vector<PlannedPage>* planned, Failure* error)
{
    uint64_t fileSize = 0;
    if (!fileSizeOf(tiff, path, &fileSize, error))
        return false;
    PagesTotal total;
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !TIFFReadDirectory(tiff))
            return tiffFailure(error, "TIFF page " + std::to_string(i + 1) + " cannot be read: " + path);
        if (!checkPage(tiff, fileSize, path, &total, error))
            return false;
    }
    if (!kovrel::imaging::fileImagesWithinBounds(total.imageBytes))
        return error->refuse("TIFF of " + std::to_string(pages) + " pages making " +
                             std::to_string(total.imageBytes) + " bytes of page images together, more than the " +
                             std::to_string(kovrel::imaging::kMaxFileImageBytes) + " of one file: " + path);
    const std::string refusal = kovrel::imaging::tiff::filePagesRefusal(pages, total.leastDataBytes, total.data);
    if (!refusal.empty())
        return error->refuse("TIFF of " + refusal + ": " + path);
    *planned = std::move(total.planned);
    return true;
}

bool writePage(TIFF* tiff, const Raster& raster, uint16_t page, uint16_t pages, Failure* error)
{
    kovrel::imaging::tiff::PageTags tags;
    tags.width = static_cast<uint32_t>(raster.width);
    tags.height = static_cast<uint32_t>(raster.height);
    tags.pageNumber = true;
    tags.page = page;
    tags.pages = pages;
    tags.resolution = raster.dpiX > 0 && raster.dpiY > 0;
    tags.xDpi = static_cast<float>(raster.dpiX);
    tags.yDpi = static_cast<float>(raster.dpiY);
    std::vector<uint8_t> line;
    if (raster.bilevel) {
        tags.samples = 1;
        tags.bits = 1;
        tags.photometric = PHOTOMETRIC_MINISWHITE;
        tags.compression = COMPRESSION_CCITTFAX4;
        tags.rowsPerStrip = static_cast<uint32_t>(raster.height);
        line.resize((static_cast<size_t>(raster.width) + 7) / 8);
    } else {
        tags.samples = static_cast<uint16_t>(raster.channels);
        tags.bits = 8;
        tags.photometric = raster.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        tags.compression = COMPRESSION_ADOBE_DEFLATE;
    }
    kovrel::imaging::tiff::setPageTags(tiff, tags);
    const bool rows = kovrel::imaging::tiff::writeScanlines(tiff, tags.height, [&](uint32_t y) -> void* {
        const uint8_t* row = raster.row(static_cast<int>(y));
        if (!raster.bilevel)
            return const_cast<uint8_t*>(row);
        // Min-is-white: a set bit is black.
        if (raster.packed) {
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = static_cast<uint8_t>(~row[i]);
            return line.data();
        }
        std::fill(line.begin(), line.end(), 0);
        for (int x = 0; x < raster.width; ++x) {
            if (row[x] < 128)
                line[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        return line.data();
    });
    if (!rows || !kovrel::imaging::tiff::endPage(tiff))
        return tiffFailure(error, "TIFF write failed");
    return true;
}

}  // namespace

bool countTiffPages(const std::string& path, int* pages, Failure* error)
{
    TiffHandle file{openTiff(path, kDirectoriesOnly)};
    if (file.tiff == nullptr)
        return tiffFailure(error, "cannot open " + path);
    return pagesOf(file.tiff, path, pages, error);
}

bool readTiff(const std::string& path, const PageSink& sink, Failure* error, const PlanCheck& plan)
{
    int pages = 0;
    TiffHandle file{nullptr};
    {
        TiffHandle directories{openTiff(path, kDirectoriesOnly)};
        if (directories.tiff == nullptr)
            return tiffFailure(error, "cannot open " + path);
        std::vector<PlannedPage> planned;
        if (!pagesOf(directories.tiff, path, &pages, error) ||
            !checkPages(directories.tiff, pages, path, &planned, error))
            return false;
        if (plan && !plan(planned))
            return false;
        // The pages are decoded from the file the check read, with libtiff's usual reading of their tables.
        file.tiff = openAgain(directories.tiff, path, "r");
        if (file.tiff == nullptr)
            return tiffFailure(error, "cannot open " + path);
    }
    // One page in memory at a time, each in the memory of the one before.
    Raster page;
    DecodeBuffers buffers;
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !TIFFReadDirectory(file.tiff))
            return tiffFailure(error, "TIFF page " + std::to_string(i + 1) + " cannot be read: " + path);
        if (!readPage(file.tiff, page, buffers, error))
            return false;
        if (!sink(page, i, pages))
            break;
    }
    return error->text.empty();
}

bool readFirstTiffPage(const std::string& path, Raster& raster, Failure* error)
{
    TiffHandle file{openTiff(path, "r")};
    if (file.tiff == nullptr)
        return tiffFailure(error, "cannot open " + path);
    uint64_t fileSize = 0;
    PagesTotal total;
    DecodeBuffers buffers;
    return fileSizeOf(file.tiff, path, &fileSize, error) && checkPage(file.tiff, fileSize, path, &total, error) &&
           readPage(file.tiff, raster, buffers, error);
}

TiffWriter::~TiffWriter()
{
    if (m_tiff != nullptr)
        TIFFClose(static_cast<TIFF*>(m_tiff));
}

bool TiffWriter::open(const std::string& path, Failure* error)
{
    m_tiff = openTiff(path, "w");
    if (m_tiff == nullptr)
        return error->fail("cannot create " + path);
    return true;
}

uint64_t TiffWriter::pageBound(const Raster& raster)
{
    const uint64_t pixels = static_cast<uint64_t>(raster.width) * static_cast<uint64_t>(raster.height);
    const uint64_t rows = static_cast<uint64_t>(raster.height);
    constexpr uint64_t kDirectory = 64 * 1024;
    if (raster.bilevel)
        return pixels + kDirectory;
    // Each strip (a row at least) a deflate stream of its own, with its entries in the strip tables.
    const uint64_t samples = pixels * static_cast<uint64_t>(raster.channels);
    return samples + samples / 1024 + 32 * rows + kDirectory;
}

bool TiffWriter::add(const Raster& raster, int index, int count, Failure* error)
{
    if (m_tiff == nullptr || index < 0 || count > 65535 || index >= count)
        return error->fail("no pages to write");
    return writePage(static_cast<TIFF*>(m_tiff), raster, static_cast<uint16_t>(index), static_cast<uint16_t>(count),
                     error);
}

bool TiffWriter::close(Failure* error)
{
    if (m_tiff == nullptr)
        return error->fail("no pages to write");
    // Closing writes what is still buffered: a failure there is a failed write.
    g_tiffMessage.clear();
    TIFFClose(static_cast<TIFF*>(m_tiff));
    m_tiff = nullptr;
    return g_tiffMessage.empty() || error->fail(g_tiffMessage);
}
