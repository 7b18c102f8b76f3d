// The shared TIFF page decoder: RGBA rows top first whatever the file's orientation; stored samples band by band
// from strips and from tiles alike; the reasons it gives when it cannot.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/TiffDecode.h"
#include "imaging/TiffPageLayout.h"
#include "testing/TempDir.h"

namespace tp = kovrel::imaging::tiff;

namespace {

// A page to write: its layout (45 x 29 pixels), in strips of rowsPerStrip rows or in tiles when tileWidth is set.
struct Page {
    tp::PageLayout layout;
    std::uint32_t rowsPerStrip = 7;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
};

Page pageOf(std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric,
            std::uint16_t planar = PLANARCONFIG_CONTIG)
{
    Page p;
    p.layout.width = 45;
    p.layout.height = 29;
    p.layout.samples = samples;
    p.layout.bits = bits;
    p.layout.photometric = photometric;
    p.layout.planar = planar;
    return p;
}

Page tiled(Page p, std::uint32_t width, std::uint32_t length)
{
    p.tileWidth = width;
    p.tileLength = length;
    return p;
}

unsigned sampleOf(std::uint32_t x, std::uint32_t y, int s, int bits)
{
    return (x * 7 + y * 13 + static_cast<unsigned>(s) * 5) & ((1u << bits) - 1);
}

// The packed stored row y of plane p (all samples when contiguous).
std::vector<std::uint8_t> storedRow(const tp::PageLayout& l, std::uint32_t y, int plane)
{
    const int perPixel = l.separate() ? 1 : l.samples;
    std::vector<std::uint8_t> row((l.width * perPixel * l.bits + 7) / 8, 0);
    for (std::uint32_t x = 0; x < l.width; ++x) {
        for (int s = 0; s < perPixel; ++s) {
            const unsigned v = sampleOf(x, y, l.separate() ? plane : s, l.bits);
            const std::uint64_t bit = (static_cast<std::uint64_t>(x) * perPixel + s) * l.bits;
            row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - l.bits - bit % 8));
        }
    }
    return row;
}

// Plane p's tiles; false when libtiff refuses the tile size.
bool writeTiles(TIFF* tif, const Page& p, int plane)
{
    const tp::PageLayout& l = p.layout;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(TIFFTileRowSize64(tif));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
    const std::uint64_t pixelBits = static_cast<std::uint64_t>(l.stride()) * l.bits;
    bool ok = !tile.empty();
    for (std::uint32_t ty = 0; ok && ty < l.height; ty += p.tileLength) {
        for (std::uint32_t tx = 0; ok && tx < l.width; tx += p.tileWidth) {
            std::fill(tile.begin(), tile.end(), 0);
            for (std::uint32_t r = 0; r < p.tileLength && ty + r < l.height; ++r) {
                const std::vector<std::uint8_t> row = storedRow(l, ty + r, plane);
                const std::uint64_t bits = std::min<std::uint64_t>(p.tileWidth, l.width - tx) * pixelBits;
                for (std::uint64_t b = 0; b < bits; ++b) {
                    const std::uint64_t from = tx * pixelBits + b;
                    if ((row[from / 8] >> (7 - from % 8)) & 1u)
                        tile[r * rowBytes + b / 8] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
                }
            }
            ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) >= 0;
        }
    }
    return ok;
}

bool writePage(const std::string& path, const Page& p)
{
    const tp::PageLayout& l = p.layout;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    const int planes = l.separate() ? l.samples : 1;
    bool ok = true;
    if (p.tileWidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileLength);
        for (int plane = 0; ok && plane < planes; ++plane)
            ok = writeTiles(tif, p, plane);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane) {
            for (std::uint32_t y = 0; ok && y < l.height; ++y) {
                std::vector<std::uint8_t> row = storedRow(l, y, plane);
                ok = TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)) >= 0;
            }
        }
    }
    ok = TIFFWriteDirectory(tif) && ok;
    TIFFClose(tif);
    return ok;
}

// A written page opened again for reading, with its layout as its directory gives it.
class Reopened {
public:
    explicit Reopened(const std::string& path)
        : m_tif(TIFFOpen(path.c_str(), "r"))
    {
        if (m_tif != nullptr)
            layout = tp::readPageLayout(m_tif);
    }
    ~Reopened()
    {
        if (m_tif != nullptr)
            TIFFClose(m_tif);
    }
    Reopened(const Reopened&) = delete;
    Reopened& operator=(const Reopened&) = delete;
    TIFF* tif() const { return m_tif; }

    tp::PageLayout layout;

private:
    TIFF* m_tif;
};

void quiet(const char*, const char*, va_list) {}

}  // namespace

// Strips and tiles (the page's width no multiple of theirs), contiguous and separate planes: the rows come
// back as stored. (Tiles that start inside a byte are the JPEG tool's test.)
TEST(TiffBands, StripsAndTilesGiveTheStoredRows)
{
    TIFFSetWarningHandler(quiet);
    kovrel_testing::TempDir dir;
    const Page grey = pageOf(1, 8, PHOTOMETRIC_MINISBLACK);
    const Page bw = pageOf(1, 1, PHOTOMETRIC_MINISWHITE);
    const Page four = pageOf(1, 4, PHOTOMETRIC_MINISBLACK);
    const Page rgbPlanes = pageOf(3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
    const std::pair<const char*, Page> cases[] = {
        {"grey strips", grey},
        {"black and white strips", bw},
        {"4-bit strips", four},
        {"RGB strips", pageOf(3, 8, PHOTOMETRIC_RGB)},
        {"RGB planes", rgbPlanes},
        {"16-bit RGB", pageOf(3, 16, PHOTOMETRIC_RGB)},
        {"grey tiles", tiled(grey, 16, 16)},
        {"RGB plane tiles", tiled(rgbPlanes, 32, 16)},
        {"1-bit tiles", tiled(bw, 16, 16)},
        {"4-bit tiles", tiled(four, 32, 16)},
    };
    for (const auto& [name, written] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writePage(dir.file("page.tif"), written));
        Reopened page(dir.file("page.tif"));
        ASSERT_NE(page.tif(), nullptr);
        tp::BandReader bands(page.tif(), page.layout, 1u << 20);
        ASSERT_TRUE(bands.start()) << bands.failure();
        for (std::uint32_t y = 0; y < page.layout.height; ++y) {
            ASSERT_TRUE(bands.load(y)) << bands.failure();
            for (int plane = 0; plane < page.layout.planes(); ++plane) {
                const std::vector<std::uint8_t> expected = storedRow(written.layout, y, plane);
                ASSERT_EQ(std::vector<std::uint8_t>(bands.row(y, plane), bands.row(y, plane) + expected.size()), expected)
                    << "row " << y << " plane " << plane;
            }
        }
    }
}

// Buffers beyond the bound are refused before they are made; a strip whose data is damaged is reported,
// with libtiff's own message preferred.
TEST(TiffBands, RefusalsAndDamageAreReported)
{
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(quiet);
    kovrel_testing::TempDir dir;
    Page rgb = pageOf(3, 8, PHOTOMETRIC_RGB);
    rgb.rowsPerStrip = 29;  // one strip of 45 x 29 x 3 = 3915 bytes
    // A bound one byte short, what start() says with it, and a bound that holds a tile and the band of 29 rows.
    struct Refusal {
        Page page;
        std::uint64_t most;
        std::uint64_t enough;
        const char* failure;
        bool preferLibtiff;
    };
    const Refusal cases[] = {
        {rgb, 3914, 3915, "TIFF strips not usable", false},
        {tiled(rgb, 32, 32), 32 * 32 * 3 - 1, 32 * 135, "TIFF tiles not usable", true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.failure);
        ASSERT_TRUE(writePage(dir.file("page.tif"), c.page));
        Reopened page(dir.file("page.tif"));
        ASSERT_NE(page.tif(), nullptr);
        tp::BandReader refused(page.tif(), page.layout, c.most);
        EXPECT_FALSE(refused.start());
        EXPECT_STREQ(refused.failure(), c.failure);
        EXPECT_EQ(refused.preferLibtiffMessage(), c.preferLibtiff);
        tp::BandReader enough(page.tif(), page.layout, c.enough);
        EXPECT_TRUE(enough.start()) << enough.failure();
    }

    // LZW data overwritten in the middle of the first strip.
    Page lzw = rgb;
    lzw.layout.compression = COMPRESSION_LZW;
    const std::string path = dir.file("damaged.tif");
    ASSERT_TRUE(writePage(path, lzw));
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    {
        Reopened page(path);
        ASSERT_NE(page.tif(), nullptr);
        offset = TIFFGetStrileOffset(page.tif(), 0);
        count = TIFFGetStrileByteCount(page.tif(), 0);
    }
    std::string bytes = kovrel_testing::readFile(path);
    ASSERT_GT(count, 40u);
    for (std::uint64_t i = offset + 10; i < offset + count - 10; ++i)
        bytes[i] = '\xFF';
    ASSERT_TRUE(kovrel_testing::writeFile(path, bytes));
    Reopened damaged(path);
    ASSERT_NE(damaged.tif(), nullptr);
    tp::BandReader bands(damaged.tif(), damaged.layout, 1u << 20);
    ASSERT_TRUE(bands.start());
    EXPECT_FALSE(bands.load(0));
    EXPECT_STREQ(bands.failure(), "TIFF strip cannot be read");
    EXPECT_TRUE(bands.preferLibtiffMessage());
}

// Rows come top first, also from a file stored bottom row first; they are libtiff's own RGBA pixels.
TEST(TiffRgba, RowsComeTopFirstWhateverTheOrientation)
{
    kovrel_testing::TempDir dir;
    for (std::uint16_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
        SCOPED_TRACE(orientation);
        Page rgb = pageOf(3, 8, PHOTOMETRIC_RGB);
        rgb.layout.orientation = orientation;
        ASSERT_TRUE(writePage(dir.file("page.tif"), rgb));
        Reopened page(dir.file("page.tif"));
        ASSERT_NE(page.tif(), nullptr);
        const std::uint32_t width = page.layout.width;
        const std::uint32_t height = page.layout.height;
        EXPECT_EQ(tp::rgbaRefusal(page.tif()), "");
        // libtiff's own reader gives row 0 at the bottom of the page.
        std::vector<std::uint32_t> bottomUp(static_cast<std::size_t>(width) * height);
        ASSERT_TRUE(TIFFReadRGBAImage(page.tif(), width, height, bottomUp.data(), 0));
        std::vector<std::uint32_t> rows;
        std::uint32_t next = 0;
        ASSERT_TRUE(tp::readRgbaRows(page.tif(), width, height, [&](std::uint32_t y, const std::uint32_t* pixels) {
            EXPECT_EQ(y, next++);
            rows.insert(rows.begin(), pixels, pixels + width);  // each row before the ones above it
        }));
        EXPECT_EQ(next, height);
        EXPECT_EQ(rows, bottomUp);
        // The top row of the page: the last stored row when the file is stored bottom row first.
        const std::uint32_t topStored = orientation == ORIENTATION_TOPLEFT ? 0 : height - 1;
        EXPECT_EQ(TIFFGetR(rows[static_cast<std::size_t>(height - 1) * width]), sampleOf(0, topStored, 0, 8));
    }

    // A layout the RGBA reader cannot show gives its reason and no row.
    ASSERT_TRUE(writePage(dir.file("inks.tif"), pageOf(5, 16, PHOTOMETRIC_SEPARATED)));
    Reopened inks(dir.file("inks.tif"));
    ASSERT_NE(inks.tif(), nullptr);
    TIFFSetField(inks.tif(), TIFFTAG_INKSET, INKSET_MULTIINK);
    EXPECT_NE(tp::rgbaRefusal(inks.tif()), "");
    TIFFSetErrorHandler(quiet);
    bool called = false;
    EXPECT_FALSE(tp::readRgbaRows(inks.tif(), inks.layout.width, inks.layout.height,
                                  [&called](std::uint32_t, const std::uint32_t*) { called = true; }));
    EXPECT_FALSE(called);
}
