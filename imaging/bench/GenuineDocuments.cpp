// The genuine documents of the imaging benchmarks, written with the library's TIFF page writer.
#include "GenuineDocuments.h"

#include <tiffio.h>

#include <cstdint>
#include <random>

#include "imaging/TiffPages.h"

namespace kovrel_bench {

namespace {

namespace tp = kovrel::imaging::tiff;

// Glyphs of 5 x 7 dots in cells of 6 x 9, lines 14 dots apart, a dot a hundredth of an inch; half an inch of margin.
constexpr unsigned kGlyphColumns = 5;
constexpr unsigned kGlyphRows = 7;
constexpr unsigned kCellColumns = 6;
constexpr unsigned kLineRows = 14;
constexpr unsigned kDotsPerInch = 100;

// The rows of one scanned page: lines of print between the margins, and on colour pages a picture above them.
class ScannedPage {
public:
    ScannedPage(std::uint32_t width, std::uint32_t height, int dpi, bool colour, std::mt19937& random)
        : m_width(width)
        , m_height(height)
        , m_dot(static_cast<unsigned>(dpi) / kDotsPerInch)
        , m_margin(static_cast<unsigned>(dpi) / 2)
        , m_colour(colour)
        , m_random(random)
        , m_row(colour ? std::size_t(width) * 3 : (width + 7) / 8)
        , m_glyphs((width - 2 * m_margin) / (kCellColumns * m_dot))
    {
    }

    // Row y: white paper, black print (a set bit in black and white, min-is-white), colour in RGB.
    void* row(std::uint32_t y)
    {
        for (std::size_t i = 0; i < m_row.size(); ++i)
            m_row[i] = m_colour ? kPaper[i % 3] : 0;
        if (y < m_margin || y >= m_height - m_margin)
            return m_row.data();
        if (m_colour && y < m_height / 3)
            picture(y);
        else
            print(y - m_margin);
        return m_row.data();
    }

private:
    static constexpr std::uint8_t kPaper[3] = {245, 243, 238};
    static constexpr std::uint8_t kInk[3] = {24, 28, 70};

    // A line of glyphs, new ones at the top of each line: a quarter of their dots inked, one in eight a space.
    void print(std::uint32_t y)
    {
        const unsigned line = y % (kLineRows * m_dot);
        if (line == 0) {
            for (std::uint64_t& g : m_glyphs)
                g = m_random() % 8 == 0 ? 0 : dots() & dots();
        }
        const unsigned dotRow = line / m_dot;
        if (dotRow >= kGlyphRows)
            return;
        for (std::size_t g = 0; g < m_glyphs.size(); ++g) {
            for (unsigned dot = 0; dot < kGlyphColumns; ++dot) {
                if (((m_glyphs[g] >> (dotRow * kGlyphColumns + dot)) & 1) == 0)
                    continue;
                const std::uint32_t x0 = m_margin + static_cast<std::uint32_t>(g * kCellColumns + dot) * m_dot;
                for (std::uint32_t x = x0; x < x0 + m_dot; ++x)
                    ink(x);
            }
        }
    }

    // Half of a glyph's dots, at random.
    std::uint64_t dots() { return std::uint64_t(m_random()) << 32 | m_random(); }

    void ink(std::uint32_t x)
    {
        if (m_colour) {
            for (int c = 0; c < 3; ++c)
                m_row[3 * std::size_t(x) + c] = kInk[c];
        } else {
            m_row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }

    // A photograph: smooth shades with a little grain.
    void picture(std::uint32_t y)
    {
        for (std::uint32_t x = m_margin; x < m_width - m_margin; ++x) {
            const unsigned grain = m_random() % 4;
            m_row[3 * std::size_t(x)] = static_cast<std::uint8_t>((x * 255 / m_width + grain) % 256);
            m_row[3 * std::size_t(x) + 1] = static_cast<std::uint8_t>((y * 255 / m_height + grain) % 256);
            m_row[3 * std::size_t(x) + 2] = static_cast<std::uint8_t>(((x + y) * 127 / m_width + grain) % 256);
        }
    }

    std::uint32_t m_width;
    std::uint32_t m_height;
    unsigned m_dot;
    unsigned m_margin;
    bool m_colour;
    std::mt19937& m_random;
    std::vector<std::uint8_t> m_row;
    std::vector<std::uint64_t> m_glyphs;
};

// A document of pages of width x height at dpi: black and white in Group 4, a strip a page, or colour in JPEG.
std::string scan(const std::string& path, int pages, std::uint32_t width, std::uint32_t height, int dpi, bool colour)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return {};
    std::mt19937 random(7);
    for (int p = 0; p < pages; ++p) {
        tp::PageTags tags;
        tags.width = width;
        tags.height = height;
        tags.samples = colour ? 3 : 1;
        tags.bits = colour ? 8 : 1;
        tags.photometric = colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISWHITE;
        tags.compression = colour ? COMPRESSION_JPEG : COMPRESSION_CCITTFAX4;
        tags.rowsPerStrip = colour ? 16 : height;
        tags.jpegQuality = colour ? 80 : 0;
        tags.resolution = true;
        tags.xDpi = tags.yDpi = static_cast<float>(dpi);
        tags.pageNumber = true;
        tags.page = static_cast<std::uint16_t>(p);
        tags.pages = static_cast<std::uint16_t>(pages);
        tp::setPageTags(tif, tags);
        ScannedPage page(width, height, dpi, colour, random);
        if (!tp::writeScanlines(tif, height, [&](std::uint32_t y) { return page.row(y); }) || !tp::endPage(tif)) {
            TIFFClose(tif);
            return {};
        }
    }
    TIFFClose(tif);
    return path;
}

}  // namespace

std::vector<Document> makeGenuineDocuments(const std::string& folder)
{
    std::vector<Document> documents;
    auto add = [&](const std::string& name, const std::string& file, int pages, std::uint32_t width,
                   std::uint32_t height, int dpi, bool colour) {
        documents.push_back({name, scan(folder + "/" + file, pages, width, height, dpi, colour)});
    };
    for (int pages : {10, 24, 100})
        add(std::to_string(pages) + " A4 pages black and white, 600 dpi, Group 4", "a4bw" + std::to_string(pages) + ".tif",
            pages, 4960, 7016, 600, false);
    add("24 Letter pages colour, 300 dpi, JPEG", "lettercolour.tif", 24, 2550, 3300, 300, true);
    add("1 A3 page black and white, 1200 dpi, Group 4", "a3bw.tif", 1, 14032, 19843, 1200, false);
    return documents;
}

}  // namespace kovrel_bench
