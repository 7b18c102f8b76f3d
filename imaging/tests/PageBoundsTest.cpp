// The bounds on received pages: the largest page, the page images of a file together, a JPEG frame against its data.
#include "imaging/PageBounds.h"

#include "imaging/Bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace kovrel::imaging;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(PageBounds, LargestPageInAnyShapeAndThePageImagesOfAFileTogether)
{
    static_assert(kMaxPagePixels == 15435ull * 21827, "A3 at 1200 dpi and a tenth on each side");
    static_assert(withinLargestPage(1, kMaxPagePixels) && !withinLargestPage(1, kMaxPagePixels + 1), "any shape");
    static_assert(!withinLargestPage(std::numeric_limits<std::int64_t>::max(), 2) && !withinLargestPage(-1, -5) &&
                      !withinLargestPage(0, 1),
                  "no overflow, no page without pixels");
    // 8 GiB together, counted as the BMP files are written: 1000 black-and-white A4 pages at 600 dpi fit (4.4 GB),
    // so do 300 colour A4 pages at 300 dpi (7.8 GB) and 8 of the largest colour pages; 9 of these do not, nor 204
    // of the largest black-and-white ones, nor 25 grey pages a pixel wide of the largest page's pixels, whose
    // rows take a byte each but are written in 4 (8.4 GB in bytes, 33.7 GB as written).
    const struct {
        const char* name;
        std::uint64_t pages, width, height;
        unsigned bits;
        bool within;
    } files[] = {
        {"1000 black-and-white A4 pages at 600 dpi", 1000, 4961, 7016, 1, true},
        {"300 colour A4 pages at 300 dpi", 300, 2480, 3508, 24, true},
        {"8 of the largest colour pages", 8, 15435, 21827, 24, true},
        {"9 of the largest colour pages", 9, 15435, 21827, 24, false},
        {"203 of the largest black-and-white pages", 203, 15435, 21827, 1, true},
        {"204 of the largest black-and-white pages", 204, 15435, 21827, 1, false},
        {"25 grey pages a pixel wide", 25, 1, 336898725, 8, false},
        {"6 grey pages a pixel wide", 6, 1, 336898725, 8, true},
    };
    for (const auto& f : files)
        EXPECT_EQ(fileImagesWithinBounds(f.pages * kovrel::bmp::fileBytes(f.width, f.height, f.bits)), f.within)
            << f.name;
    EXPECT_TRUE(fileImagesWithinBounds(kMaxFileImageBytes));
    EXPECT_FALSE(fileImagesWithinBounds(kMaxFileImageBytes + 1));
}

// Blocks of 8 x 8 samples: a one-scan frame takes 2 bits on each block of every component, a frame of several
// scans a bit on each block of its smallest component, which need not be the first.
TEST(PageBounds, JpegFramesAgainstTheirData)
{
    using C = JpegFrame::Component;
    const struct {
        const char* name;
        JpegFrame frame;
        const char* refusal;  // a part of it; "" for none
    } cases[] = {
        {"grey, one scan, at the bound", {48000, 16, {C{1, 1}}, false, true, 3000}, ""},
        {"grey, one scan, a byte short", {48000, 16, {C{1, 1}}, false, true, 2999}, "cannot come from 2999 bytes"},
        {"4:2:0, one scan, at the bound", {32000, 16, {C{2, 2}, C{1, 1}, C{1, 1}}, false, true, 3000}, ""},
        {"4:2:0, one scan, a column beyond", {32001, 16, {C{2, 2}, C{1, 1}, C{1, 1}}, false, true, 3000},
         "cannot come from"},
        {"first component the smallest, several scans", {256, 256, {C{1, 1}, C{4, 4}}, false, false, 8}, ""},
        {"the same, a byte short", {256, 256, {C{1, 1}, C{4, 4}}, false, false, 7}, "cannot come from 7 bytes"},
        {"arithmetic coding", {16, 16, {C{1, 1}}, true, true, 1000}, "arithmetic coding"},
        {"no height", {16, 0, {C{1, 1}}, false, true, 1000}, "has no pixels"},
        {"larger than the largest page", {65535, 65535, {C{1, 1}}, false, true, kMax}, "larger than the largest page"},
        {"any data at all", {15435, 21827, {C{1, 1}, C{1, 1}, C{1, 1}}, false, true, kMax}, ""},
    };
    for (const auto& c : cases) {
        const std::string refusal = jpegFrameRefusal(c.frame);
        if (*c.refusal == '\0')
            EXPECT_EQ(refusal, "") << c.name;
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    }
}

}  // namespace
