// The shared TIFF page decoder: RGBA rows top first whatever the file's orientation; stored samples band by band
// from strips and from tiles alike; the reasons it gives when it cannot.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/TiffDecode.h"
#include "imaging/TiffPageLayout.h"
#include "testing/TempDir.h"

namespace tp = kovrel::imaging::tiff;

namespace {

// One page of the layout given, its rows of samples from `sample(x, y, s)`; tiles when tileWidth is not 0.
struct Page {
    std::uint32_t width = 45;
    std::uint32_t height = 29;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 7;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
};

unsigned sampleOf(std::uint32_t x, std::uint32_t y, int s, int bits)
{
    return (x * 7 + y * 13 + static_cast<unsigned>(s) * 5) & ((1u << bits) - 1);
}

// The packed stored row y of plane p (all samples when contiguous).
std::vector<std::uint8_t> storedRow(const Page& p, std::uint32_t y, int plane)
{
    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    const int perPixel = separate ? 1 : p.samples;
    std::vector<std::uint8_t> row((p.width * perPixel * p.bits + 7) / 8, 0);
    for (std::uint32_t x = 0; x < p.width; ++x) {
        for (int s = 0; s < perPixel; ++s) {
            const unsigned v = sampleOf(x, y, separate ? plane : s, p.bits);
            const std::uint64_t bit = (static_cast<std::uint64_t>(x) * perPixel + s) * p.bits;
            row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - p.bits - bit % 8));
        }
    }
    return row;
}

bool writePage(const std::string& path, const Page& p)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    const int planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
    bool ok = true;
    if (p.tileWidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileLength);
        const std::uint64_t rowBytes = static_cast<std::uint64_t>(TIFFTileRowSize64(tif));
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
        if (tile.empty()) {
            TIFFClose(tif);
            return false;
        }
        const int perPixel = planes > 1 ? 1 : p.samples;
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t ty = 0; ty < p.height; ty += p.tileLength) {
                for (std::uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0; r < p.tileLength && ty + r < p.height; ++r) {
                        const std::vector<std::uint8_t> row = storedRow(p, ty + r, plane);
                        for (std::uint64_t b = 0; b < static_cast<std::uint64_t>(p.tileWidth) * perPixel * p.bits; ++b) {
                            const std::uint64_t from = static_cast<std::uint64_t>(tx) * perPixel * p.bits + b;
                            if (from >= static_cast<std::uint64_t>(p.width) * perPixel * p.bits)
                                break;
                            if ((row[from / 8] >> (7 - from % 8)) & 1u)
                                tile[r * rowBytes + b / 8] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
                        }
                    }
                    ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) >= 0;
                }
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t y = 0; y < p.height; ++y) {
                std::vector<std::uint8_t> row = storedRow(p, y, plane);
                ok = ok && TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
            }
        }
    }
    ok = TIFFWriteDirectory(tif) && ok;
    TIFFClose(tif);
    return ok;
}

void quiet(const char*, const char*, va_list) {}

}  // namespace

// Strips and tiles (the page's width no multiple of theirs), contiguous and separate planes: the rows come
// back as stored. (Tiles that start inside a byte are the JPEG tool's test.)
TEST(TiffBands, StripsAndTilesGiveTheStoredRows)
{
    TIFFSetWarningHandler(quiet);
    kovrel_testing::TempDir dir;
    auto tiled = [](Page p, std::uint32_t w, std::uint32_t l) {
        p.tileWidth = w;
        p.tileLength = l;
        return p;
    };
    Page grey;
    Page bw = grey;
    bw.bits = 1;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    Page four = grey;
    four.bits = 4;
    Page rgb = grey;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    Page rgbPlanes = rgb;
    rgbPlanes.planar = PLANARCONFIG_SEPARATE;
    Page wide = rgb;
    wide.bits = 16;
    const struct {
        const char* name;
        Page page;
    } cases[] = {
        {"grey strips", grey},           {"black and white strips", bw}, {"4-bit strips", four},
        {"RGB strips", rgb},             {"RGB planes", rgbPlanes},      {"16-bit RGB", wide},
        {"grey tiles", tiled(grey, 16, 16)}, {"RGB plane tiles", tiled(rgbPlanes, 32, 16)},
        {"1-bit tiles", tiled(bw, 16, 16)}, {"4-bit tiles", tiled(four, 32, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("page.tif");
        ASSERT_TRUE(writePage(path, c.page));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const tp::PageLayout layout = tp::readPageLayout(tif);
        tp::BandReader bands(tif, layout, 1u << 20);
        ASSERT_TRUE(bands.start()) << bands.failure();
        for (std::uint32_t y = 0; y < c.page.height; ++y) {
            ASSERT_TRUE(bands.load(y)) << bands.failure();
            for (int plane = 0; plane < layout.planes(); ++plane) {
                const std::vector<std::uint8_t> expected = storedRow(c.page, y, plane);
                ASSERT_EQ(std::vector<std::uint8_t>(bands.row(y, plane), bands.row(y, plane) + expected.size()), expected)
                    << "row " << y << " plane " << plane;
            }
        }
        TIFFClose(tif);
    }
}

// Buffers beyond the bound are refused before they are made; a strip whose data is damaged is reported,
// with libtiff's own message preferred.
TEST(TiffBands, RefusalsAndDamageAreReported)
{
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(quiet);
    kovrel_testing::TempDir dir;
    Page rgb;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.rowsPerStrip = 29;  // one strip of 45 x 29 x 3 = 3915 bytes
    Page tiles = rgb;
    tiles.tileWidth = 32;
    tiles.tileLength = 32;  // 3072 bytes a tile
    const struct {
        const char* name;
        Page page;
        std::uint64_t most;
        const char* failure;
        bool preferLibtiff;
        std::uint64_t enough;  // for a tile and the band of 29 rows
    } cases[] = {
        {"band above the bound", rgb, 3914, "TIFF strips not usable", false, 3915},
        {"tile above the bound", tiles, 3071, "TIFF tiles not usable", true, 32 * 135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("page.tif");
        ASSERT_TRUE(writePage(path, c.page));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const tp::PageLayout layout = tp::readPageLayout(tif);
        tp::BandReader bands(tif, layout, c.most);
        EXPECT_FALSE(bands.start());
        EXPECT_STREQ(bands.failure(), c.failure);
        EXPECT_EQ(bands.preferLibtiffMessage(), c.preferLibtiff);
        tp::BandReader enough(tif, layout, c.enough);
        EXPECT_TRUE(enough.start()) << enough.failure();
        TIFFClose(tif);
    }

    // LZW data overwritten in the middle of the first strip.
    Page lzw = rgb;
    lzw.compression = COMPRESSION_LZW;
    const std::string path = dir.file("damaged.tif");
    ASSERT_TRUE(writePage(path, lzw));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const std::uint64_t offset = TIFFGetStrileOffset(tif, 0);
    const std::uint64_t count = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    std::string bytes = kovrel_testing::readFile(path);
    ASSERT_GT(count, 40u);
    for (std::uint64_t i = offset + 10; i < offset + count - 10; ++i)
        bytes[i] = '\xFF';
    ASSERT_TRUE(kovrel_testing::writeFile(path, bytes));
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const tp::PageLayout layout = tp::readPageLayout(tif);
    tp::BandReader bands(tif, layout, 1u << 20);
    ASSERT_TRUE(bands.start());
    EXPECT_FALSE(bands.load(0));
    EXPECT_STREQ(bands.failure(), "TIFF strip cannot be read");
    EXPECT_TRUE(bands.preferLibtiffMessage());
    TIFFClose(tif);
}

// Rows come top first, also from a file stored bottom row first; they are libtiff's own RGBA pixels.
TEST(TiffRgba, RowsComeTopFirstWhateverTheOrientation)
{
    kovrel_testing::TempDir dir;
    for (std::uint16_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
        SCOPED_TRACE(orientation);
        Page rgb;
        rgb.samples = 3;
        rgb.photometric = PHOTOMETRIC_RGB;
        rgb.orientation = orientation;
        const std::string path = dir.file("page.tif");
        ASSERT_TRUE(writePage(path, rgb));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(tp::rgbaRefusal(tif), "");
        // libtiff's own reader gives row 0 at the bottom of the page.
        std::vector<std::uint32_t> bottomUp(static_cast<std::size_t>(rgb.width) * rgb.height);
        ASSERT_TRUE(TIFFReadRGBAImage(tif, rgb.width, rgb.height, bottomUp.data(), 0));
        std::vector<std::uint32_t> rows;
        std::uint32_t next = 0;
        ASSERT_TRUE(tp::readRgbaRows(tif, rgb.width, rgb.height, [&](std::uint32_t y, const std::uint32_t* pixels) {
            EXPECT_EQ(y, next++);
            rows.insert(rows.begin(), pixels, pixels + rgb.width);  // each row before the ones above it
        }));
        EXPECT_EQ(next, rgb.height);
        EXPECT_EQ(rows, bottomUp);
        // The top row of the page as stored: last stored row when the file is stored bottom row first.
        const std::uint32_t topStored = orientation == ORIENTATION_TOPLEFT ? 0 : rgb.height - 1;
        EXPECT_EQ(TIFFGetR(rows[static_cast<std::size_t>(rgb.height - 1) * rgb.width]), sampleOf(0, topStored, 0, 8));
        TIFFClose(tif);
    }

    // A layout the RGBA reader cannot show gives its reason and no row.
    Page wide;
    wide.bits = 16;
    wide.samples = 5;
    wide.photometric = PHOTOMETRIC_SEPARATED;
    const std::string path = dir.file("ink.tif");
    ASSERT_TRUE(writePage(path, wide));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
    EXPECT_NE(tp::rgbaRefusal(tif), "");
    TIFFSetErrorHandler(quiet);
    bool called = false;
    EXPECT_FALSE(tp::readRgbaRows(tif, wide.width, wide.height, [&called](std::uint32_t, const std::uint32_t*) { called = true; }));
    EXPECT_FALSE(called);
    TIFFClose(tif);
}
