// Small TIFF files for the page-splitting tests, written with libtiff and converted with tiffcp.
#include "TiffFixtures.h"

#include <tiffio.h>

#include <algorithm>
#include <fstream>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace bxtest {

// The pattern changes from pixel to pixel and with the seed, so a shifted row, a swapped channel
// or a mixed-up page shows in a comparison. With seed 1 the pixel at x 1, y 2 is red 42, green 15,
// blue 198.
TestPage colourPage(std::uint32_t w, std::uint32_t h, unsigned seed)
{
    TestPage p;
    p.width = w;
    p.height = h;
    p.rows.resize(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The index is widened to size_t before it is multiplied, so a large page does not
            // wrap at 32 bits.
            std::uint8_t* px = &p.rows[(static_cast<std::size_t>(y) * w + x) * 3];
            px[0] = static_cast<std::uint8_t>(x * 2 + seed * 40);  // red
            px[1] = static_cast<std::uint8_t>(y * 4 + seed * 7);   // green
            // The subtraction is unsigned and wraps once x + y passes 200 + seed; the cast keeps
            // the low 8 bits. At x 250, y 0, seed 0 it gives 206.
            px[2] = static_cast<std::uint8_t>(200 - x - y + seed); // blue
        }
    }
    return p;
}

// One byte a pixel without row padding; bits keeps its default of 8. The value runs on across row
// ends, so rows of most widths differ: with seed 1 it starts 11, 14, 17.
TestPage greyPage(std::uint32_t w, std::uint32_t h, unsigned seed)
{
    TestPage p;
    p.width = w;
    p.height = h;
    p.samples = 1;
    p.rows.resize(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < p.rows.size(); ++i)
        p.rows[i] = static_cast<std::uint8_t>(i * 3 + seed * 11);
    return p;
}

// Sets every third pixel along each row, moved by one from row to row and from seed to seed.
// Padding bits at the end of a row stay 0, so the rows can be compared byte for byte with a
// decoder's output.
TestPage monoPage(std::uint32_t w, std::uint32_t h, unsigned seed)
{
    TestPage p;
    p.width = w;
    p.height = h;
    p.samples = 1;
    p.bits = 1;
    // Rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes.
    const std::uint32_t line = (w + 7) / 8;
    p.rows.assign(static_cast<std::size_t>(line) * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((x + y + seed) % 3 == 0)
                p.rows[y * line + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return p;
}

// Each page becomes one directory. After a failed write, ok stays false and the short circuits
// skip the later writes, but the file is still closed. The rows of a page must hold height full
// rows in the layout its samples and bits describe.
bool writeTiff(const std::string& path, const std::vector<TestPage>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (const TestPage& p : pages) {
        const std::uint32_t rps = p.rowsPerStrip == 0 ? p.height : p.rowsPerStrip;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     p.samples == 3 ? PHOTOMETRIC_RGB : p.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Bytes per row, matching the layouts of the page makers above: a width of 10 gives 30 for
        // colour, 2 for bilevel and 10 for grey.
        const std::size_t line = p.samples == 3 ? p.width * 3u : p.bits == 1 ? (p.width + 7) / 8 : p.width;
        std::uint32_t strip = 0;
        for (std::uint32_t y = 0; y < p.height; y += rps, ++strip) {
            // The last strip may be shorter: 20 rows in strips of 7 are written as 7, 7 and 6.
            const std::uint32_t n = std::min(rps, p.height - y);
            // The loop header still advances strip and y, so the strips after the gap keep their
            // own numbers. The default of -1 matches no strip.
            if (static_cast<int>(strip) == p.missingStrip)
                continue;
            // The page is const and libtiff takes a pointer to writable data, so the strip is
            // copied out first.
            std::vector<std::uint8_t> data(p.rows.begin() + static_cast<long>(y * line),
                                           p.rows.begin() + static_cast<long>((y + n) * line));
            ok = ok && TIFFWriteEncodedStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
        }
        // Closes the current page and starts an empty directory, which is why every tag is set
        // again for each page.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Makes a page that is huge on paper but tiny on disk, so size checks can be tested without
// producing the raster. Only strip 0 gets data, however many strips the header implies.
bool writeHugeHeader(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                     std::uint32_t rowsPerStrip)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip == 0 ? height : rowsPerStrip);
    std::uint8_t tiny[16] = {0};
    // The raw call stores the 16 bytes as they are, without encoding them or requiring a full
    // strip.
    const bool ok = TIFFWriteRawStrip(tif, 0, tiny, sizeof tiny) >= 0 && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

using kovrel_testing::LittleEndian;

// Building the bytes by hand keeps a page at 102 bytes: a 2-byte entry count, 8 entries of 12
// bytes and a 4-byte pointer to the next directory. 65537 pages come to about 6.7 MB.
bool writeManyPages(const std::string& path, std::uint32_t count)
{
    std::vector<std::uint8_t> bytes;
    LittleEndian le{bytes};
    // Little-endian header, the strip (one byte) at 8, the first directory at 12.
    bytes = {'I', 'I', 42, 0};
    le.put32(12);
    // Written as 32 bits, this puts the sample byte at offset 8 and fills up to offset 12 with
    // zeros.
    le.put32(0x80);
    for (std::uint32_t i = 0; i < count; ++i) {
        le.put16(8);
        // Each row is tag, type and value, in the ascending tag order TIFF asks for. Type 3 is a
        // 16-bit and type 4 a 32-bit number. Tag 273 points every page at the one strip at offset
        // 8.
        const std::uint32_t entries[8][3] = {
            {256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 8}, {278, 4, 1}, {279, 4, 1},
        };
        for (const auto& e : entries) {
            le.put16(e[0]);
            le.put16(e[1]);
            le.put32(1);
            // A 16-bit value sits at the start of the 4-byte value field, so two zero bytes fill
            // the rest.
            if (e[1] == 3) {
                le.put16(e[2]);
                le.put16(0);
            } else {
                le.put32(e[2]);
            }
        }
        // The next directory starts right after this pointer.
        le.put32(i + 1 < count ? static_cast<std::uint32_t>(bytes.size()) + 4 : 0);
    }
    // If the path cannot be opened, the stream is in a failed state, the write does nothing and
    // the result is false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

namespace {

// Whether pixel x, y of a document page is black: part of its frame, unless it is blank.
bool documentFrame(const DocumentPage& page, std::uint32_t x, std::uint32_t y)
{
    // Adding 8 to x and y instead of subtracting it from the size avoids unsigned wrap-around on
    // pages narrower than 8. With a width of 100 the frame covers x 0 to 7 and 92 to 99.
    return !page.blank && (x < 8 || y < 8 || x + 8 >= page.width || y + 8 >= page.height);
}

// The rows of one strip of a document page, from row y on, packed as the page stores them.
std::vector<std::uint8_t> documentRows(const DocumentPage& p, std::uint32_t y, std::uint32_t rows)
{
    const std::size_t line = p.kind == DocumentPage::Colour ? p.width * 3u
                             : p.kind == DocumentPage::Grey ? p.width
                                                            : (p.width + 7) / 8;
    // The page starts out white, which is 0 bits for min-is-white mono and 0xff for grey and
    // colour; the loop then only draws black.
    std::vector<std::uint8_t> data(line * rows, p.kind == DocumentPage::Mono ? 0x00 : 0xff);
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* row = data.data() + r * line;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // r counts within the strip, y + r within the page, so the top and bottom of the frame
            // appear only in the strips that hold those rows.
            if (!documentFrame(p, x, y + r))
                continue;
            if (p.kind == DocumentPage::Colour)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
            else if (p.kind == DocumentPage::Grey)
                row[x] = 0;
            else
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // 1 is black (min-is-white)
        }
    }
    return data;
}

}  // namespace

// Makes and writes one strip at a time, so memory follows the strip size and not the page size.
// The first failure ends the strip loop and keeps further strips and directories from being
// written.
bool writeDocument(const std::string& path, const std::vector<DocumentPage>& pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    bool ok = true;
    for (const DocumentPage& p : pages) {
        const bool colour = p.kind == DocumentPage::Colour;
        const bool fax = p.compression == COMPRESSION_CCITTFAX3 || p.compression == COMPRESSION_CCITTFAX4 ||
                         p.compression == COMPRESSION_CCITTRLE;
        // Fax pages are one strip, as scanners write them; JPEG strips hold whole 16-row blocks.
        const std::uint32_t rps = p.rowsPerStrip != 0 ? p.rowsPerStrip : fax ? p.height : 64;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.kind == DocumentPage::Mono ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Set before the colour tags: JPEGCOLORMODE belongs to the JPEG codec, and libtiff accepts
        // it only once that codec is chosen.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        if (colour && p.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            // The file stores YCbCr, but the rows made here are RGB; this mode has the codec
            // convert them.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         colour ? PHOTOMETRIC_RGB : p.kind == DocumentPage::Grey ? PHOTOMETRIC_MINISBLACK
                                                                                  : PHOTOMETRIC_MINISWHITE);
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::uint32_t strip = 0;
        for (std::uint32_t y = 0; ok && y < p.height; y += rps, ++strip) {
            std::vector<std::uint8_t> data = documentRows(p, y, std::min(rps, p.height - y));
            ok = TIFFWriteEncodedStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

bool tiffcp(const std::string& in, const std::string& out, const std::string& compression)
{
    // JPEG strips hold whole 16-row blocks.
    if (compression == "jpeg")
        return kovrel_testing::runProgram({"tiffcp", "-c", compression, "-r", "16", in, out}) == 0;
    // Without -r the strip size is left to the tool. Only exit code 0 counts as success.
    return kovrel_testing::runProgram({"tiffcp", "-c", compression, in, out}) == 0;
}

// On failure the result is empty and why holds the reason; on success why is left untouched.
std::vector<std::vector<std::uint8_t>> referenceRgb(const std::string& path, std::string* why)
{
    std::vector<std::vector<std::uint8_t>> pages;
    kovrel_testing::TempDir tmp("bxdrv-rgba");
    const std::string out = tmp.file("rgb.tif");
    std::string text;
    // -n drops the alpha channel, so the output has three bytes a pixel, as the page buffers below
    // assume.
    if (kovrel_testing::runProgram({"tiff2rgba", "-c", "none", "-n", path, out}, &text) != 0) {
        *why = "tiff2rgba failed: " + text;
        return pages;
    }
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    if (tif == nullptr) {
        *why = "cannot read tiff2rgba's output";
        return pages;
    }
    // Opening the file has already loaded the first directory, so the page is read before the next
    // one is asked for.
    do {
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<std::uint8_t> page(static_cast<std::size_t>(w) * h * 3);
        for (std::uint32_t y = 0; y < h; ++y)
            TIFFReadScanline(tif, page.data() + static_cast<std::size_t>(y) * w * 3, y, 0);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

std::vector<std::string> tiffinfoSizes(const std::string& path, std::string* why)
{
    std::vector<std::string> sizes;
    std::string text;
    if (kovrel_testing::runProgram({"tiffinfo", path}, &text) != 0) {
        *why = "tiffinfo failed: " + text;
        return sizes;
    }
    // One line per page: "  Image Width: 20 Image Length: 30"
    static const std::string width = "Image Width: ";
    static const std::string length = " Image Length: ";
    for (std::size_t at = text.find(width); at != std::string::npos; at = text.find(width, at + 1)) {
        const std::size_t w = at + width.size();
        const std::size_t l = text.find(length, w);
        // A list cut short here is noticed by callers that compare its size with the page count.
        if (l == std::string::npos)
            break;
        const std::size_t h = l + length.size();
        // "20 Image Length: 30" becomes "20x30". If the digits end the text, the search returns
        // npos and substr stops at the end.
        sizes.push_back(text.substr(w, l - w) + "x" + text.substr(h, text.find_first_not_of("0123456789", h) - h));
    }
    return sizes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The stream-buffer
// iterators skip no whitespace, so binary data arrives complete.
std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bxtest
