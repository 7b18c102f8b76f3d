// Bitmaps and gray pages that the driver tests feed to the filter code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driver_test {

// Packed bitmaps (width / 8 bytes per line, MSB leftmost) of a kind.
enum class Pattern {
    White,
    Black,
    Noise,        // every pixel random
    SparseNoise,  // about one pixel in fifty set
    Stripes,      // vertical stripes: every line the same
    Blocks,       // text-like blocks with white lines between
    Gradient,     // a gray ramp halftoned by an ordered 4 x 4 matrix
    EdgeColumns,  // pixels only in the first and last columns
    Dots,         // about one pixel in two thousand set: long white runs around single dots
};

std::string pattern_name(Pattern p);
std::vector<uint8_t> make_bitmap(Pattern p, uint32_t width, uint32_t height, uint32_t seed = 1);

// An 8-bit gray page (255 white): gray ramps, black bars and blank margins,
// so that halftoning, blank lines and solid areas all occur.
std::vector<uint8_t> make_gray_page(uint32_t width, uint32_t height, uint32_t seed = 1);

}  // namespace driver_test
