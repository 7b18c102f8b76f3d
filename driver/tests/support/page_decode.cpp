// Decodes the coded images of a parsed page with the reference JBIG decoder.
#include "support/page_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace driver_test {

std::vector<uint8_t> expect_decoded(const JbigImage& image, const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> bits;
    std::string error;
    EXPECT_TRUE(decode_jbig(image, coded, &bits, &error)) << error << " (" << coded.size() << " bytes)";
    return bits;
}

std::vector<uint8_t> decode_z_bands(const Page& page, uint32_t widthBits) {
    std::vector<uint8_t> all;
    for (const Band& b : page.bands) {
        const std::vector<uint8_t> bits =
            expect_decoded(JbigImage{widthBits, b.lines, b.l0, b.mx, b.my, b.order, b.options}, b.data);
        all.insert(all.end(), bits.begin(), bits.end());
    }
    return all;
}

}  // namespace driver_test
