// Background removal, margin whitening, smoothing, fading correction and inversion.
#include <gtest/gtest.h>

#include <vector>

#include "CImageEffect.h"
#include "EffectTestSupport.h"

using effect_testing::pageInfo;

namespace {
// Checks the clean-up operations of CImageEffect on pages small enough to work out by hand. A test
// builds a raw pixel buffer and a matching pageInfo (bits per pixel, width, rows, bytes per row),
// runs the operation in place and compares the bytes. The greyPage helper turns runs of {count,
// level} into a single row of grey pixels. Refused arguments are tested beside the results.
std::vector<uint8_t> greyPage(std::initializer_list<std::pair<int, uint8_t>> runs)
{
    std::vector<uint8_t> p;
    for (const auto& r : runs)
        p.insert(p.end(), r.first, r.second);
    return p;
}
}  // namespace

TEST(RemoveBackground, AutomaticLevelChoice)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        std::vector<uint8_t> expect;
    };
    // The expected page shows which level was taken as background. With 300 white pixels, 500 at
    // 128 and 20 black, the 128s turn white; with 500 white against 300 at 128 nothing changes.
    // Black can win too: 600 zeros outweigh 400 pixels at 200 and are whitened.
    const Case cases[] = {
        {"light background, dark text", greyPage({{1000, 230}, {50, 40}}), greyPage({{1000, 255}, {50, 40}})},
        {"all white", greyPage({{1050, 255}}), greyPage({{1050, 255}})},
        {"black outweighs the second candidate", greyPage({{600, 0}, {400, 200}}),
         greyPage({{600, 255}, {400, 200}})},
        {"white outweighs a grey candidate", greyPage({{500, 255}, {300, 128}}), greyPage({{500, 255}, {300, 128}})},
        {"grey candidate outweighs white", greyPage({{300, 255}, {500, 128}, {20, 0}}),
         greyPage({{300, 255}, {500, 255}, {20, 0}})},
        {"too few pixels of any level", greyPage({{8, 100}, {8, 30}}), greyPage({{8, 100}, {8, 30}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageEffect e;
        // A copy, because the call changes the page in place and the case table is const.
        std::vector<uint8_t> page = c.page;
        const UINT32 w = static_cast<UINT32>(page.size());
        ImageInfo info = pageInfo(8, w, 1, w);
        ASSERT_EQ(e.RemoveBackGround(info, page.data(), 1, 0, 0, 0), ERROR_None);
        EXPECT_EQ(page, c.expect);
    }

    // Colour pages are judged on (11 R + 16 G + 5 B) / 32 and whitened whole.
    CImageEffect e;
    std::vector<uint8_t> colour;
    // Weighs (2200 + 3520 + 900) / 32, about 206, against (220 + 480 + 1000) / 32, about 53, for
    // the 20 pixels below. Byte 300 is the first byte of pixel 100, the first dark one, and has to
    // stay 20.
    for (int i = 0; i < 100; ++i)
        colour.insert(colour.end(), {200, 220, 180});
    for (int i = 0; i < 20; ++i)
        colour.insert(colour.end(), {20, 30, 200});
    ImageInfo ci = pageInfo(24, 120, 1, 360);
    ASSERT_EQ(e.RemoveBackGround(ci, colour.data(), 1, 0, 0, 0), ERROR_None);
    EXPECT_EQ(colour[0], 255);
    EXPECT_EQ(colour[2], 255);
    EXPECT_EQ(colour[300], 20);
}

TEST(RemoveBackground, GivenColourAndChannelDropOut)
{
    CImageEffect e;
    std::vector<uint8_t> px = {10, 20, 30, 10, 20, 31, 11, 20, 30, 0, 0, 0};
    ImageInfo info = pageInfo(24, 4, 1, 12);
    // The first byte of the pixel is the lowest byte of the colour value.
    const int given = 10 + 20 * 256 + 30 * 65536;
    ASSERT_EQ(e.RemoveBackGround(info, px.data(), 0, given, 0, 0), ERROR_None);
    EXPECT_EQ(px, (std::vector<uint8_t>{255, 255, 255, 10, 20, 31, 11, 20, 30, 0, 0, 0}));
    // With tolerance 2 the pixel (11, 21, 29) is whitened although its differences add up to 3, so
    // the limit holds per channel. The last pixel is 3 off in one channel and stays.
    std::vector<uint8_t> tol = {10, 20, 30, 10, 20, 31, 11, 21, 29, 13, 20, 30};
    ASSERT_EQ(e.RemoveBackGround(info, tol.data(), 0, given, 2, 0), ERROR_None);
    EXPECT_EQ(tol, (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 255, 13, 20, 30}));

    std::vector<uint8_t> drop = {10, 20, 30, 40, 50, 60};
    ImageInfo di = pageInfo(24, 2, 1, 6);
    ASSERT_EQ(e.RemoveBackGround(di, drop.data(), 0, 0, 0, 2), ERROR_None);
    EXPECT_EQ(drop, (std::vector<uint8_t>{10, 0, 30, 40, 0, 60}));
    // Works on the result of the call before, where the second channel is already 0, so it shows
    // that 5 clears the first and third.
    ASSERT_EQ(e.RemoveBackGround(di, drop.data(), 0, 0, 0, 5), ERROR_None);
    EXPECT_EQ(drop, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));

    std::vector<uint8_t> grey = {9, 10, 11, 12};
    ImageInfo gi = pageInfo(8, 4, 1, 4);
    // Levels 9 to 11 lie within 1 of the given 10. The drop-out value 7 has no visible effect on a
    // grey page.
    ASSERT_EQ(e.RemoveBackGround(gi, grey.data(), 0, 10, 1, 7), ERROR_None);
    EXPECT_EQ(grey, (std::vector<uint8_t>{255, 255, 255, 12}));
    EXPECT_EQ(e.RemoveBackGround(gi, nullptr, 1, 0, 0, 0), ERROR_NULL_Point);
}

TEST(EdgeErase, MarginsInBandsAndPages)
{
    CImageEffect e;
    {   // A 100-row band starting at page row 150 of 1000 rows, top 200, bottom 100.
        std::vector<uint8_t> band(100 * 10, 0);
        ImageInfo info = pageInfo(8, 10, 100, 10);
        ASSERT_EQ(e.ImgEdgeErase(band.data(), info, St_EdgeEraseLen{0, 0, 200, 100}, 150, 1000), ERROR_None);
        // The top margin covers page rows 0 to 199, and band row y is page row 150 + y, so rows 0
        // to 49 turn white. The bottom margin starts at page row 900, far below the band.
        for (int y = 0; y < 100; ++y)
            EXPECT_EQ(band[y * 10], y < 50 ? 255 : 0) << y;
    }
    {   // A band wholly in the top margin becomes white; side margins untouched.
        std::vector<uint8_t> band(20 * 10, 0);
        ImageInfo info = pageInfo(8, 10, 20, 10);
        ASSERT_EQ(e.ImgEdgeErase(band.data(), info, St_EdgeEraseLen{2, 2, 100, 0}, 10, 1000), ERROR_None);
        EXPECT_EQ(band, std::vector<uint8_t>(200, 255));
    }
    {   // A whole 24-bit page: top 1, bottom 2, left 1, right 2 pixels.
        std::vector<uint8_t> page(6 * 5 * 3, 0);
        ImageInfo info = pageInfo(24, 5, 6, 15);
        ASSERT_EQ(e.ImgEdgeErase(page.data(), info, St_EdgeEraseLen{1, 2, 1, 2}, 0, 6), ERROR_None);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 5; ++x) {
                // Bottom 2 of 6 rows starts at y = 4 and right 2 of 5 pixels at x = 3, which
                // leaves rows 1 to 3 of columns 1 and 2 black.
                const bool white = y < 1 || y >= 4 || x < 1 || x >= 3;
                EXPECT_EQ(page[y * 15 + x * 3 + 1], white ? 255 : 0) << x << "," << y;
            }
    }
    {   // Margins wider than the page stay within each row.
        // The 8 bytes behind the 12-byte page are a guard: a margin of 9 written past a 4-pixel
        // row would whiten them.
        std::vector<uint8_t> page(3 * 4 + 8, 0);
        ImageInfo info = pageInfo(8, 4, 3, 4);
        ASSERT_EQ(e.ImgEdgeErase(page.data(), info, St_EdgeEraseLen{9, 9, 0, 0}, 0, 3), ERROR_None);
        EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 12), std::vector<uint8_t>(12, 255));
        EXPECT_EQ(std::vector<uint8_t>(page.begin() + 12, page.end()), std::vector<uint8_t>(8, 0));
    }
    ImageInfo info = pageInfo(8, 1, 1, 1);
    EXPECT_EQ(e.ImgEdgeErase(nullptr, info, St_EdgeEraseLen{1, 1, 1, 1}, 0, 1), ERROR_NULL_Point);
}

TEST(Smoothing, KernelsReadEarlierResults)
{
    CImageEffect e;
    std::vector<uint8_t> row = {0, 0, 0, 90, 0, 0, 0};
    ImageInfo info = pageInfo(8, 7, 1, 7);
    ASSERT_EQ(e.Denoise(row.data(), 7, info, 2), ERROR_None);
    // The values fit weights 1 2 3 2 1 over 9, worked from left to right in place: 2 * 90 / 9 =
    // 20, then (2 * 20 + 3 * 90) / 9 = 34, then (20 + 2 * 34) / 9 = 9. The two pixels at either
    // end lack neighbours and stay.
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 20, 34, 9, 0, 0}));

    std::vector<uint8_t> three = {0, 40, 80, 0};
    ImageInfo ti = pageInfo(8, 4, 1, 4);
    ASSERT_EQ(e.Denoise(three.data(), 4, ti, 3), ERROR_None);
    EXPECT_EQ(three, (std::vector<uint8_t>{0, 40, 50, 0}));  // (0+80+80)/4, then (40+160+0)/4

    // Channels are smoothed separately on colour pages.
    std::vector<uint8_t> colour = {0, 100, 9, 90, 100, 9, 0, 100, 9};
    ImageInfo ci = pageInfo(24, 3, 1, 9);
    ASSERT_EQ(e.Descreen(colour.data(), 9, ci), ERROR_None);  // 5 taps on 3 pixels: nothing
    ASSERT_EQ(e.Denoise(colour.data(), 9, ci, 3), ERROR_None);
    // The middle pixel's first channel becomes (0 + 2 * 90 + 0) / 4 = 45. The constant 100 and 9
    // would change if bytes of neighbouring channels were mixed in.
    EXPECT_EQ(colour, (std::vector<uint8_t>{0, 100, 9, 45, 100, 9, 0, 100, 9}));

    EXPECT_EQ(e.Denoise(row.data(), 7, info, 0), ERROR_ParameterInvalid);
    EXPECT_EQ(e.Denoise(row.data(), 7, info, 4), ERROR_ParameterInvalid);
    EXPECT_EQ(e.Denoise(nullptr, 7, info, 2), ERROR_NULL_Point);
}

TEST(Fading, GreyStaysAndColourSpreads)
{
    for (int level : {1, 2, 3}) {
        CImageEffect e;
        std::vector<uint8_t> px = {50, 50, 50, 200, 200, 200, 180, 120, 100};
        ImageInfo info = pageInfo(24, 3, 1, 9);
        ASSERT_EQ(e.CorrectFading(px.data(), 9, info, level), ERROR_None);
        // Grey pixels must bypass the contrast step as well: the level 1 factor of 1.1 around 127
        // would turn 50 into about 42.
        EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 6),
                  (std::vector<uint8_t>{50, 50, 50, 200, 200, 200}));
        // The difference is 80 before the call, so it has to grow at each level.
        EXPECT_GT(px[6] - px[8], 80) << level;  // more saturated and more contrast
    }
    // The formula worked by hand for (180, 120, 100) at level 1.
    {
        CImageEffect e;
        std::vector<uint8_t> px = {180, 120, 100};
        ImageInfo info = pageInfo(24, 1, 1, 3);
        ASSERT_EQ(e.CorrectFading(px.data(), 3, info, 1), ERROR_None);
        const double hi = 180 / 255.0, lo = 100 / 255.0, l = (hi + lo) / 2;
        const double s = (hi - lo) / (2 - hi - lo);
        const double a = 1 / 0.65 - 1;
        // Moves a channel away from the lightness 255 * l = 140 by the factor a, then stretches it
        // by 1.1 around 127. 180 becomes 201.5 and then 208.99, stored as 208; the whole pixel
        // gives (208, 107, 73).
        auto f = [&](double c) {
            double v = 127 + (c + (c - 255 * l) * a - 127) * 1.1;
            return static_cast<int>(std::min(255.0, std::max(0.0, v)));
        };
        // The fixed a above holds for saturations below 0.65; this pixel has about 0.35.
        ASSERT_LT(s, 0.65);
        EXPECT_EQ(px, (std::vector<uint8_t>{uint8_t(f(180)), uint8_t(f(120)), uint8_t(f(100))}));
    }
    CImageEffect e;
    std::vector<uint8_t> px = {1, 2, 3};
    ImageInfo info = pageInfo(24, 1, 1, 3);
    // Level 0 is accepted and does nothing, while level 4, a grey page and a null buffer are
    // refused. The last check proves that none of these calls touched the pixels.
    EXPECT_EQ(e.CorrectFading(px.data(), 3, info, 0), ERROR_None);
    EXPECT_EQ(e.CorrectFading(px.data(), 3, info, 4), ERROR_ParameterInvalid);
    ImageInfo grey = pageInfo(8, 3, 1, 3);
    EXPECT_EQ(e.CorrectFading(px.data(), 3, grey, 1), ERROR_ParameterInvalid);
    EXPECT_EQ(e.CorrectFading(nullptr, 3, info, 1), ERROR_NULL_Point);
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Inversion, InvertsTheGivenBytes)
{
    CImageEffect e;
    std::vector<uint8_t> b = {0, 1, 200, 255};
    // The length 3 leaves the fourth byte at 255, where an inversion would give 0. The second
    // call, with length 0, must change nothing.
    ASSERT_EQ(e.ImgOpposite(b.data(), 3, 8), ERROR_None);
    EXPECT_EQ(b, (std::vector<uint8_t>{255, 254, 55, 255}));
    ASSERT_EQ(e.ImgOpposite(b.data(), 0, 1), ERROR_None);
    EXPECT_EQ(b, (std::vector<uint8_t>{255, 254, 55, 255}));
    EXPECT_EQ(e.ImgOpposite(nullptr, 3, 8), ERROR_NULL_Point);
}
