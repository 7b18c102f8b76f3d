// Decodes the coded images of a parsed page with the reference JBIG decoder.
#include "support/page_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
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

Bar find_bar(const PageImage& page) {
    Bar bar;
    if (page.bits.empty()) return bar;
    // Rows that are more than a tenth black belong to the bar.
    uint32_t first = page.height;
    uint32_t last = 0;
    for (uint32_t y = 0; y < page.height; y += 4) {
        uint32_t dots = 0;
        for (uint32_t x = 0; x < page.width; x += 4) dots += page.dot(x, y);
        if (dots * 10 > page.width / 4) {
            first = std::min(first, y);
            last = std::max(last, y);
        }
    }
    if (first > last) return bar;
    const uint32_t row = (first + last) / 2;
    uint32_t from = page.width;
    uint32_t to = 0;
    for (uint32_t x = 0; x < page.width; ++x) {
        if (page.dot(x, row)) {
            from = std::min(from, x);
            to = std::max(to, x);
        }
    }
    bar.middle = static_cast<double>(row) / page.height;
    bar.left = static_cast<double>(from) / page.width;
    bar.right = static_cast<double>(to + 1) / page.width;
    bar.units = (to + 1 - from) / (120.0 * 600 / 72);
    return bar;
}

}  // namespace driver_test
