// The test's own model of what the printer should receive for a gray page:
// cropping, rotation and an ordered dither, written independently of the
// filter's code over the printers' 600 dpi screen (HT_TABLE_600 of the
// shared halftone tables).
#pragma once

#include <cstdint>
#include <vector>

namespace driver_test {

// Crops a raster page (bytesPerLine x lines) to width x height as the
// printer page: the middle part of wider lines, lines from the top, white
// where the raster is smaller.
std::vector<uint8_t> crop_page(const std::vector<uint8_t>& raster, uint32_t bytesPerLine, uint32_t lines,
                               uint32_t width, uint32_t height);

// Turns a gray image by 180 degrees, or by 90 degrees clockwise (the
// caller exchanges width and height after the quarter turn).
std::vector<uint8_t> turn_180(const std::vector<uint8_t>& gray);
std::vector<uint8_t> turn_90(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height);

// One bit per pixel, 1 where gray < threshold (inverted with `negative`),
// with the 600 dpi screen or another 16 x 16 screen.
std::vector<uint8_t> dither_1bit(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height,
                                 bool negative = false, const uint8_t* screen16 = nullptr);
// Two bits per pixel (levels 0-3 of 255 - gray - threshold).
std::vector<uint8_t> dither_2bit(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height);

// Number of set bits.
uint64_t count_bits(const std::vector<uint8_t>& bits);

}  // namespace driver_test
