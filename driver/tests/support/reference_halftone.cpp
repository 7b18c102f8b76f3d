// The test's own model of what the printer should receive for a gray page.
#include "reference_halftone.h"

#include <algorithm>
#include <cstring>

#include "common/HalftoneTables.h"

namespace driver_test {

// Works out the bits expected for a gray page, held as one byte per pixel, row after row.
// crop_page() fits a raster to the page, the turn functions rotate it, and the dither functions
// pack it into one or two bits per pixel. The steps share no state, so the caller hands each
// result on with its width and height, which must match the vector.
std::vector<uint8_t> crop_page(const std::vector<uint8_t>& raster, uint32_t bytesPerLine, uint32_t lines,
                               uint32_t width, uint32_t height) {
    std::vector<uint8_t> page(static_cast<size_t>(width) * height, 255);
    // A line of 1000 bytes on a page 900 wide loses 50 at each side; with an odd excess the right
    // side loses one more.
    const uint32_t skip = bytesPerLine > width ? (bytesPerLine - width) / 2 : 0;
    const uint32_t copy = std::min(bytesPerLine, width);
    for (uint32_t y = 0; y < std::min(lines, height); ++y)
        std::memcpy(page.data() + static_cast<size_t>(y) * width, raster.data() + static_cast<size_t>(y) * bytesPerLine + skip,
                    copy);
    return page;
}

// Reading all pixels backwards reverses both the rows and the pixels within them, which is a half
// turn, so no width is needed.
std::vector<uint8_t> turn_180(const std::vector<uint8_t>& gray) { return std::vector<uint8_t>(gray.rbegin(), gray.rend()); }

std::vector<uint8_t> turn_90(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height) {
    // New image: height pixels per line, width lines; new (r, c) = old
    // (height - 1 - c, r).
    std::vector<uint8_t> out(gray.size());
    // An image 3 wide and 2 high with the rows a b c and d e f becomes the three rows d a, e b and
    // f c.
    for (uint32_t r = 0; r < width; ++r)
        for (uint32_t c = 0; c < height; ++c)
            out[static_cast<size_t>(r) * height + c] = gray[static_cast<size_t>(height - 1 - c) * width + r];
    return out;
}

std::vector<uint8_t> dither_1bit(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height, bool negative,
                                 const uint8_t* screen16) {
    const uint8_t* screen = screen16 ? screen16 : &HT_TABLE_600[0][0];
    // Rows follow each other without padding, so width x height has to be a multiple of 8.
    std::vector<uint8_t> bits(static_cast<size_t>(width) * height / 8, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // A gray equal to its threshold stays off, so white (255) is off at any threshold
            // unless negative.
            bool on = gray[static_cast<size_t>(y) * width + x] < screen[(y % 16) * 16 + x % 16];
            if (negative) on = !on;
            if (on) {
                const size_t bit = static_cast<size_t>(y) * width + x;
                bits[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
            }
        }
    return bits;
}

std::vector<uint8_t> dither_2bit(const std::vector<uint8_t>& gray, uint32_t width, uint32_t height) {
    std::vector<uint8_t> bits(static_cast<size_t>(width) * height / 4, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const int g = gray[static_cast<size_t>(y) * width + x];
            // Black skips the threshold and gets level 3 everywhere. Gray 100 over threshold 120
            // gives 255 - 100 - 120 = 35, which is level 2.
            int index = g == 0 ? 255 : 255 - g - HT_TABLE_600[y % 16][x % 16];
            if (index < 0) index = 0;
            const unsigned level = index == 0 ? 0 : index < 24 ? 1 : index < 64 ? 2 : 3;
            const size_t pixel = static_cast<size_t>(y) * width + x;
            // The first pixel of a byte takes the top two bits; pixel 5 is shifted by 2 x (3 - 1)
            // = 4.
            bits[pixel / 4] |= static_cast<uint8_t>(level << (2 * (3 - pixel % 4)));
        }
    return bits;
}

uint64_t count_bits(const std::vector<uint8_t>& bits) {
    uint64_t n = 0;
    for (uint8_t b : bits) n += static_cast<uint64_t>(__builtin_popcount(b));
    return n;
}

}  // namespace driver_test
