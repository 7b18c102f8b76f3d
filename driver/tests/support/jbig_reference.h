// The independent JBIG1 coder of the tests (jbigkit's libjbig): decodes our
// coded data and codes bitmaps for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driver_test {

// Image values for a 20-byte BIH (one plane, one layer).
struct JbigImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t l0 = 0;
    uint8_t mx = 0;
    uint8_t my = 0;
    uint8_t order = 0;
    uint8_t options = 0x48;  // LRLTWO | TPBON: what our coder does
};

// Builds the 20-byte BIH of `image`.
std::vector<uint8_t> make_bih(const JbigImage& image);

// Decodes BIH + coded stripes with libjbig. Returns false (with a reason in
// *error) when jbigkit rejects the data or the image is not complete.
bool decode_jbig(const JbigImage& image, const std::vector<uint8_t>& coded, std::vector<uint8_t>* bitmap,
                 std::string* error);

// Codes a bitmap with libjbig (two-line template, TPBON, no DP, one layer,
// stripes of l0 lines); returns the stripes without the BIH.
std::vector<uint8_t> encode_with_jbigkit(const std::vector<uint8_t>& bitmap, uint32_t width, uint32_t height,
                                         uint32_t l0);

}  // namespace driver_test
