// Bitmaps and gray pages that the driver tests feed to the filter code.
#include "test_images.h"

#include <random>

namespace driver_test {

// Returns "?" for a value outside the enumerators, so the result is usable as text whatever is
// passed.
std::string pattern_name(Pattern p) {
    switch (p) {
    case Pattern::White: return "White";
    case Pattern::Black: return "Black";
    case Pattern::Noise: return "Noise";
    case Pattern::SparseNoise: return "SparseNoise";
    case Pattern::Stripes: return "Stripes";
    case Pattern::Blocks: return "Blocks";
    case Pattern::Gradient: return "Gradient";
    case Pattern::EdgeColumns: return "EdgeColumns";
    case Pattern::Dots: return "Dots";
    }
    return "?";
}

// The width has to be a multiple of 8: the stride rounds down, so pixel 8 of a 12-pixel line would
// fall into the next line's byte. The same arguments give the same bitmap, as the generator starts
// from the seed.
std::vector<uint8_t> make_bitmap(Pattern p, uint32_t width, uint32_t height, uint32_t seed) {
    const size_t stride = width / 8;
    std::vector<uint8_t> bits(stride * height, 0);
    std::mt19937 rng(seed);
    // Pixel 10 goes to byte 1 of its line, mask 0x80 >> 2 = 0x20.
    auto set = [&](uint32_t x, uint32_t y) { bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8)); };
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            bool on = false;
            switch (p) {
            case Pattern::White: break;
            case Pattern::Black: on = true; break;
            case Pattern::Noise: on = rng() & 1; break;
            case Pattern::SparseNoise: on = rng() % 50 == 0; break;
            case Pattern::Stripes: on = (x / 3) % 2 == 0; break;
            // Rows 14 to 23 of every 24 stay white, as do columns 30 to 39 of every 40.
            case Pattern::Blocks: on = (y % 24) < 14 && (x % 40) < 30 && ((x * 7 + y * 3) % 11) < 6; break;
            case Pattern::Gradient: {
                // The level runs from 0 at the left to at most 15, so at half the width it is 8
                // and 8 of the 16 matrix cells are set; the cell holding 15 stays white.
                const int level = static_cast<int>(16 * static_cast<uint64_t>(x) / (width ? width : 1));
                on = kBayer[y % 4][x % 4] < level;
                break;
            }
            case Pattern::EdgeColumns: on = x == 0 || x + 1 == width; break;
            case Pattern::Dots: on = rng() % 2000 == 0; break;
            }
            if (on) set(x, y);
        }
    }
    return bits;
}

std::vector<uint8_t> make_gray_page(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> gray(static_cast<size_t>(width) * height, 255);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = gray.data() + static_cast<size_t>(y) * width;
        // Eight bands, 0 to 7, so each of the four fills comes twice: at height 800, rows 100 to
        // 199 and 500 to 599 are checkered.
        const uint32_t band = height ? y * 8 / height : 0;
        for (uint32_t x = 0; x < width; ++x) {
            // Only the left and top margins keep the initial 255.
            if (x < width / 16 || y < height / 20) continue;  // blank margins
            switch (band % 4) {
            case 0: line[x] = static_cast<uint8_t>(255 * static_cast<uint64_t>(x) / width); break;
            case 1: line[x] = (x / 64 + y / 64) % 2 ? 0 : 255; break;
            case 2: line[x] = static_cast<uint8_t>(rng() % 256); break;
            // Stripes 7 pixels wide, alternating between 128 and 228.
            default: line[x] = static_cast<uint8_t>(128 + 100 * ((x / 7) % 2)); break;
            }
        }
    }
    return gray;
}

}  // namespace driver_test
