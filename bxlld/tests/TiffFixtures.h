// Small TIFF files for the page-splitting tests, written with libtiff and converted with tiffcp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bxtest {

struct TestPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 3;       // 3 RGB, 1 grey or bilevel
    std::uint16_t bits = 8;          // 8, or 1 for bilevel
    std::uint32_t rowsPerStrip = 0;  // 0: one strip
    std::vector<std::uint8_t> rows;  // packed rows, top first
    int missingStrip = -1;           // a strip left unwritten (decoding it fails)
};

// Rows of a page with a pattern that differs per page (seed).
TestPage colourPage(std::uint32_t w, std::uint32_t h, unsigned seed);
TestPage greyPage(std::uint32_t w, std::uint32_t h, unsigned seed);
TestPage monoPage(std::uint32_t w, std::uint32_t h, unsigned seed);

// Writes an uncompressed multi-page TIFF; false on failure.
bool writeTiff(const std::string& path, const std::vector<TestPage>& pages);
// Writes a one-page TIFF (RGB, or grey for samples 1) whose header claims width x height in strips
// of rowsPerStrip rows (0: one strip) and holds one tiny strip.
bool writeHugeHeader(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint16_t samples = 3,
                     std::uint32_t rowsPerStrip = 0);
// Writes, byte by byte, a TIFF of count 1 x 1 grey pages that all share one strip.
bool writeManyPages(const std::string& path, std::uint32_t count);

// One page of a hand-built TIFF: a directory that claims width x height and a few bytes of data.
struct HeaderPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 3;      // 3 RGB, 1 grey or bilevel
    std::uint16_t bits = 8;
    std::uint16_t compression = 1;  // the TIFF code: 1 none, 4 G4, 5 LZW, 7 JPEG, 8 Deflate ...
    std::uint32_t rowsPerStrip = 0;                     // 0: one strip; more strips all point at the data
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(16, 0);  // the strip's bytes
    std::uint32_t declaredBytes = 0;                    // the strip byte count written; 0: the data's size
};
// The bytes of a little-endian TIFF of these pages, each directory written out field by field.
std::vector<std::uint8_t> headerTiff(const std::vector<HeaderPage>& pages);

// A page as a device sends it, its rows made while it is written: white with a black frame 8 pixels wide.
struct DocumentPage {
    enum Kind { Colour, Grey, Mono };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Kind kind = Colour;
    std::uint16_t compression = 1;  // the TIFF code; colour JPEG is YCbCr, 2 x 2 subsampled
    bool blank = false;             // all white, without the frame: as compressible as a page gets
    std::uint32_t rowsPerStrip = 0; // 0: 64 rows, or the whole page for fax codes
};
// Writes a multi-page TIFF of these pages with libtiff; false on failure.
bool writeDocument(const std::string& path, const std::vector<DocumentPage>& pages);

// Recompresses with tiffcp ("lzw", "jpeg", "g4", ...); false on failure.
bool tiffcp(const std::string& in, const std::string& out, const std::string& compression);

// Every page of a TIFF decoded by tiff2rgba into rows of red, green, blue bytes, top row first.
std::vector<std::vector<std::uint8_t>> referenceRgb(const std::string& path, std::string* why);

// The width and height of every page as tiffinfo reports them, as "<width>x<height>".
std::vector<std::string> tiffinfoSizes(const std::string& path, std::string* why);

// Whole file as bytes.
std::vector<std::uint8_t> fileBytes(const std::string& path);

}  // namespace bxtest
