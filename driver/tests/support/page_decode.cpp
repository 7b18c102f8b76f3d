// Decodes the coded images of a parsed page with the reference JBIG decoder.
#include "support/page_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace driver_test {

// Turns the coded images of a parsed page into one bitmap, and finds and checks the bar that the
// poster test prints on each sheet side. decode_page picks the size and coding values by platform
// and has libjbig decode them; find_bar measures the bitmap, and expect_poster_sheets compares
// those measures with the expected sheet order. Decoding failures are added to the running test,
// and the code then goes on with what it has.
std::vector<uint8_t> expect_decoded(const JbigImage& image, const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> bits;
    std::string error;
    EXPECT_TRUE(decode_jbig(image, coded, &bits, &error)) << error << " (" << coded.size() << " bytes)";
    return bits;
}

std::vector<uint8_t> decode_with_jbgtopbm(const std::string& dir, const JbigImage& img, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bie = make_bih(img);
    bie.insert(bie.end(), data.begin(), data.end());
    const std::string in = dir + "/page.jbg", out = dir + "/page.pbm";
    kovrel_testing::writeFile(in, std::string(bie.begin(), bie.end()));
    std::string log;
    EXPECT_EQ(kovrel_testing::runProgram({"jbgtopbm", in, out}, &log), 0) << log;
    const std::string pbm = kovrel_testing::readFile(out);
    // "P4", width, height, one white space, then the rows.
    size_t at = 0;
    // The loop stops on the white space that ends the third field. For "P4\n16 2\n" that is index
    // 7, and the rows begin at 8. Just one character is skipped there, since a row byte may itself
    // have the value of a white space.
    int fields = 0;
    while (fields < 3 && at < pbm.size()) {
        while (at < pbm.size() && isspace(static_cast<unsigned char>(pbm[at]))) ++at;
        if (pbm[at] == '#') {
            while (at < pbm.size() && pbm[at] != '\n') ++at;
            continue;
        }
        while (at < pbm.size() && !isspace(static_cast<unsigned char>(pbm[at]))) ++at;
        ++fields;
    }
    if (at >= pbm.size()) return {};
    return std::vector<uint8_t>(pbm.begin() + static_cast<long>(at) + 1, pbm.end());
}

std::vector<uint8_t> decode_z_bands(const Page& page, uint32_t widthBits) {
    std::vector<uint8_t> all;
    for (const Band& b : page.bands) {
        const std::vector<uint8_t> bits =
            expect_decoded(JbigImage{widthBits, b.lines, b.l0, b.mx, b.my, b.order, b.options}, b.data);
        // Each band is a JBIG image of its own; libjbig starts every row on a new byte, so the
        // bands' rows can simply follow each other.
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
    // PageImage::dot counts bits without padding between rows, while libjbig fills each row to
    // whole bytes. The two agree when the width is a multiple of 8: 4960 x 7016 gives 4349920
    // bytes both ways. A 12 x 4 image decodes to 8 bytes, not 6, and is reported here.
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
    // Every fourth row and column is enough to find the bar. At a width of 4960 a row has 1240
    // samples and needs at least 125 black ones.
    for (uint32_t y = 0; y < page.height; y += 4) {
        uint32_t dots = 0;
        for (uint32_t x = 0; x < page.width; x += 4) dots += page.dot(x, y);
        if (dots * 10 > page.width / 4) {
            first = std::min(first, y);
            last = std::max(last, y);
        }
    }
    // No row qualified, so both still have their starting values.
    if (first > last) return bar;
    // The middle row is then read at every column, which gives the ends of the bar to the dot.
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
    // One unit is 120 * 600 / 72 = 1000 dots, so a bar from column 200 to 2199 has 2 units.
    bar.units = (to + 1 - from) / (120.0 * 600 / 72);
    return bar;
}

void expect_poster_sheets(const ParsedStream& stream, int platform) {
    ASSERT_EQ(stream.pages.size(), 12u);
    for (size_t i = 0; i < stream.pages.size(); ++i) {
        SCOPED_TRACE("sheet side " + std::to_string(i + 1));
        const Page& page = stream.pages[i];
        if (platform == 3) {
            EXPECT_EQ(page.param(0x0004), 2u) << "2 copies";
        } else {
            EXPECT_EQ(page.pageNum, i + 1);
            EXPECT_EQ(page.copies, 2);
        }
        const Bar bar = find_bar(decode_page(page, platform));
        // Four sides follow each other for each document page: i = 0 to 3 expect 1 unit, 4 to 7
        // expect 2 and 8 to 11 expect 3.
        EXPECT_NEAR(bar.units, static_cast<double>(i / 4 + 1), 0.1);
        // The bar is drawn near the top left of its quarter; the half turn of a back side moves it
        // to the bottom right.
        if (i % 2 == 0) {
            EXPECT_LT(bar.middle, 0.2);
            EXPECT_LT(bar.left, 0.1);
        } else {
            EXPECT_GT(bar.middle, 0.8);
            EXPECT_GT(bar.right, 0.9);
        }
    }
}

}  // namespace driver_test
