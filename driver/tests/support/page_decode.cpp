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

PageImage decode_page(const Page& page, int platform) {
    PageImage image;
    if (platform == 1) {
        image.width = page.wholeW;
        image.height = page.wholeH;
        image.bits = expect_decoded(JbigImage{image.width, image.height, page.rasterH}, page.jbig);
    } else if (platform == 2) {
        EXPECT_FALSE(page.bands.empty());
        if (page.bands.empty()) return image;
        image.width = page.bands.front().width;
        for (const Band& b : page.bands) image.height += b.lines;
        image.bits = decode_z_bands(page, image.width);
    } else {
        image.width = page.xd;
        image.height = page.yd;
        image.bits = expect_decoded(JbigImage{page.xd, page.yd, page.l0, page.mx, page.my, page.order, page.options},
                                    page.jbig);
    }
    if (image.bits.size() != (static_cast<size_t>(image.width) * image.height + 7) / 8) {
        ADD_FAILURE() << "a page of " << image.width << " x " << image.height << " decoded to " << image.bits.size()
                      << " bytes";
        image.bits.clear();
    }
    return image;
}

}  // namespace driver_test
