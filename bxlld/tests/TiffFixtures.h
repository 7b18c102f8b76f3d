// Small TIFF files for the page-splitting tests, written with libtiff and converted with tiffcp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/HeaderTiff.h"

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

// Hand-built TIFF files whose pages claim what a test asks (testing/HeaderTiff.h).
using kovrel_testing::HeaderPage;
using kovrel_testing::headerTiff;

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
