// Decodes the coded images of a parsed page with the reference JBIG decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "support/jbig_reference.h"
#include "support/stream_parser.h"

namespace driver_test {

// Decodes `coded`; a failure is reported to the running test.
std::vector<uint8_t> expect_decoded(const JbigImage& image, const std::vector<uint8_t>& coded);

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

}  // namespace driver_test
