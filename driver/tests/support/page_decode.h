// Decodes the coded images of a parsed page with the reference JBIG decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/jbig_reference.h"
#include "support/stream_parser.h"

namespace driver_test {

// Decodes `coded`; a failure is reported to the running test.
std::vector<uint8_t> expect_decoded(const JbigImage& image, const std::vector<uint8_t>& coded);

// Decodes with jbigkit's jbgtopbm program (BIE file `dir`/page.jbg in, PBM
// out) and returns the PBM's rows; a failure is reported to the running test.
std::vector<uint8_t> decode_with_jbgtopbm(const std::string& dir, const JbigImage& img, const std::vector<uint8_t>& data);

// Decodes every band of a platform-Z page (`widthBits` wide) and joins them.
std::vector<uint8_t> decode_z_bands(const Page& page, uint32_t widthBits);

// The 1-bit image of a page of any dialect (platform 1 C, 2 Z, 3 M) at the
// size its commands give: rows from the top, 1 a printed dot, the first
// pixel in the most significant bit. A failure is reported to the running
// test and leaves the bits empty.
struct PageImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    bool dot(uint32_t x, uint32_t y) const { return (bits[(y * width + x) / 8] >> (7 - (y * width + x) % 8)) & 1; }
};
PageImage decode_page(const Page& page, int platform);

// Where the one bar of a page image lies (see make_poster_bars_pdf): its
// rows' middle as a share of the page height, its first and last column as
// shares of the page width, and its length in bar units (120 points of the
// poster sheet each, at 600 dots per inch). An image without a bar gives -1
// and 0 units.
struct Bar {
    double middle = -1;
    double left = -1;
    double right = -1;
    double units = 0;
};
Bar find_bar(const PageImage& page);

// Checks the printer data of the make_poster_bars_pdf document printed with
// Poster=2, two-sided and in 2 copies: 12 sheet sides, numbered in order, 2
// copies each, every one decoding; the bar of page n on four sides each, the
// back sides (even numbers) turned by half a turn for the two-sided print.
// Failures are reported to the running test.
void expect_poster_sheets(const ParsedStream& stream, int platform);

}  // namespace driver_test
