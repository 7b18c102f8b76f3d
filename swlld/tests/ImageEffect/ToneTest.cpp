// Tone tables, conversions and ColorAdjustAll of the image effect engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "CImageEffect.h"
#include "EffectTestSupport.h"
#include "ToneTables.h"

using effect_testing::pageInfo;

namespace {

// The pre-curve formulas evaluated independently of the engine.
int colourPre(int i)
{
    const double x = i;
    double v;
    // The three pieces split at 50 and 160, and the result is truncated, not rounded: 128 takes
    // the cubic, gives about 149.2 and becomes 149.
    if (i < 50)
        v = 326.56441 * x / (223.04027 + x);
    else if (i < 160)
        v = 1.3433091 + 1.3679907 * x - 0.0028273626 * x * x + 9.1069919e-6 * x * x * x;
    else
        v = 382.17813 - 0.2533356 * x - 3965432.2 / (x * x);
    // The clamp matters at the bright end: for 255 the last piece gives about 256.6, which would
    // wrap to 0 when stored in a byte.
    return std::min(255, std::max(0, static_cast<int>(v)));
}

int greyPre(int i)
{
    const double x = i;
    // Two cubics that meet at 80. The upper one runs well past the byte range, to about 311 for
    // 255, so the bright end of the curve is flat at 255 after the clamp.
    const double v = i < 80 ? 0.56917985 + 1.8279807 * x - 0.015226293 * x * x + 0.00013340606 * x * x * x
                            : 2.4442346 + 1.4804465 * x - 0.0024925889 * x * x + 5.6432708e-6 * x * x * x;
    return std::min(255, std::max(0, static_cast<int>(v)));
}

// Takes a value that has already been through a pre-curve, so callers pass colourPre or greyPre of
// the pixel, not the pixel itself.
int gammaEntry(int pre, double g)
{
    // This is 255 * (pre / 255)^(1/g), rounded to nearest. With g = 2.2 a pre-curve value of 149
    // gives about 199.7, so the entry is 200. A g of 0 would divide by zero.
    return static_cast<int>(std::floor(0.5 + std::min(255.0, 255.0 * std::pow(255.0, -1.0 / g) * std::pow(pre, 1.0 / g))));
}

// Base settings for the ColorAdjustAll cases; each case then changes just the fields it is about.
AdjustParameter neutral()
{
    AdjustParameter p;
    memset(&p, 0, sizeof(p));
    // Gamma is held in tenths, so 10 means 1.0. Left at the zero from memset it would ask for a
    // gamma of 0, which GammaCorretion refuses.
    p.Gamma = 10;
    p.Threshold = 128;
    return p;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    // The seed fixes the sequence, so a failing page can be produced again with the same n and
    // seed.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

bool bitAt(const std::vector<uint8_t>& buf, UINT32 rowBytes, UINT32 x, UINT32 y)
{
    // The leftmost pixel sits in the highest bit of a byte: x = 10 reads byte 1 of the row,
    // shifted right by 5. A set bit is white.
    return (buf[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

// Checks the state the constructor leaves behind: the gamma table is already built for 24 bits and
// gamma 1.0, and the three channel tables map each value to itself.
TEST(ToneCurves, FreshEngineHoldsPreCurvesAndIdentityTables)
{
    CImageEffect e;
    EXPECT_EQ(e.m_iDevicePlatform, 11);
    EXPECT_FALSE(e.m_bIDscan);
    EXPECT_EQ(e.m_GammaBits, 24);
    EXPECT_EQ(e.m_Gamma, 1.0);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e.m_PreCurveColor[i], colourPre(i));
        EXPECT_EQ(e.m_PreCurveGray[i], greyPre(i));
        // Gamma 1.0 for 24 bits is the colour pre-curve itself.
        EXPECT_EQ(e.m_GammaTable[i], e.m_PreCurveColor[i]);
        EXPECT_EQ(e.m_RAccess[i], i);
        EXPECT_EQ(e.m_GAccess[i], i);
        EXPECT_EQ(e.m_BAccess[i], i);
    }
    EXPECT_EQ(e.m_PreCurveGray[255], 255);
}

TEST(ToneCurves, GammaTableFollowsFormulaAndKey)
{
    const struct {
        UINT8 bits;
        double gamma;
    } cases[] = {{24, 1.0}, {8, 1.0}, {8, 2.2}, {24, 0.5}, {24, 1.8}, {8, 0.3000000119}};
    // Bit depth selects the pre-curve and gamma the exponent. The first case asks for what a new
    // engine already holds; the others differ from it in bits, gamma or both, so the table has to
    // be rebuilt.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bits) << " bits, gamma " << c.gamma);
        CImageEffect e;
        std::vector<uint8_t> data(256);
        // Feeding the bytes 0 to 255 in order turns the corrected buffer into a copy of the table,
        // so data[i] is entry i.
        std::iota(data.begin(), data.end(), 0);
        ASSERT_EQ(e.GammaCorretion(data.data(), data.size(), c.bits, c.gamma), ERROR_None);
        EXPECT_EQ(e.m_GammaBits, c.bits);
        EXPECT_EQ(e.m_Gamma, c.gamma);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(data[i], gammaEntry(c.bits == 24 ? colourPre(i) : greyPre(i), c.gamma)) << "entry " << i;
    }
}

TEST(ToneCurves, GammaCorrectionRefusesBadArguments)
{
    CImageEffect e;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(e.GammaCorretion(nullptr, 4, 8, 1.0), ERROR_NULL_Point);
    EXPECT_EQ(e.GammaCorretion(b, 4, 1, 1.0), ERROR_ParameterInvalid);
    EXPECT_EQ(e.GammaCorretion(b, 4, 8, -1.0), ERROR_ParameterInvalid);
    EXPECT_EQ(e.GammaCorretion(b, 4, 8, 0.0), ERROR_ParameterInvalid);  // would divide by zero
    // A refused call must leave the pixels as they were.
    EXPECT_EQ(b[0], 1);
}

TEST(ToneCurves, BezierSegmentsAndFixedCurves)
{
    // A straight segment reproduces its abscissa; a flat one its height.
    for (INT64 x = 0; x <= 255; x += 17) {
        // The point carries x in and gets y back; the y of 0 is only a placeholder. The tolerance
        // of 1 leaves room for integer rounding.
        tag_POINT q{x, 0};
        CImageEffect::Bezier_Curve2({0, 0}, {128, 128}, {255, 255}, q);
        EXPECT_NEAR(q.y, x, 1) << x;
    }
    tag_POINT flat{50, 0};
    CImageEffect::Bezier_Curve2({0, 40}, {100, 40}, {200, 40}, flat);
    EXPECT_EQ(flat.y, 40);

    uint8_t t[256];
    CImageEffect::GetBrightTable(t, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], i) << "bright 0, entry " << i;
    CImageEffect::GetContrastTable(t, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], i) << "contrast 0, entry " << i;

    // Brightness +50: v = 63; the low half is shifted, the curve ends at 255.
    CImageEffect::GetBrightTable(t, 50);
    // 63 is 1.27 * 50 = 63.5 with the fraction cut off. Above 127 a plain shift would pass 255, so
    // the upper half is only required to rise without a step back and to end at 255.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(t[i], i + 63);
    EXPECT_EQ(t[255], 255);
    for (int i = 1; i < 256; ++i)
        ASSERT_GE(t[i], t[i - 1]);
    // Brightness -50: the high half is shifted down, 0 stays 0.
    CImageEffect::GetBrightTable(t, -50);
    EXPECT_EQ(t[0], 0);
    for (int i = 128; i < 256; ++i)
        ASSERT_EQ(t[i], i - 63);
    // Contrast below 0: the line through (127, 127).
    const int contrasts[] = {-100, -37, -1};
    for (int value : contrasts) {
        // Truncation goes towards zero: -37 gives -46.99 and so -46. The slope is then 81/127,
        // which squeezes the range to 46..208. At -100 the factor c + 127 is 0 and the whole table
        // is 127.
        const int c = static_cast<int>(1.27 * value);
        CImageEffect::GetContrastTable(t, value);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(t[i], std::min(255, std::max(0, (i - 127) * (c + 127) / 127 + 127))) << value << " " << i;
    }
    // Contrast above 0: an S-curve through (0,0), (127,127), (255,255).
    CImageEffect::GetContrastTable(t, 60);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[127], 127);
    EXPECT_EQ(t[255], 255);
    // Below the midpoint the S-curve must darken and above it brighten; these two points tell it
    // from a straight line, which would also pass through the three fixed points.
    EXPECT_LT(t[64], 64);
    EXPECT_GT(t[191], 191);

    CImageEffect::GetOppositeTable(t);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], 255 - i);
    CImageEffect::GetExposureTable(1.0, t);
    // Exposure +1 brightens: 100 becomes 195. The curve ends at 251, not at 255.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], std::min(255, static_cast<int>(std::floor(307.24079 * i / (57.375479 + i) + 0.5))));
    CImageEffect::GetExposureTable(-1.0, t);
    // Exposure -1 darkens: 100 becomes 78. The constant term lifts entry 0 to 2, so black does not
    // stay fully black here.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], std::min(255, static_cast<int>(std::floor(1.6013889 + 0.60740167 * i +
                                                                   0.0015186405 * i * i + 0.5))));
    CImageEffect::GetHighConsentTable(t);
    EXPECT_EQ(t[0], 0);
    // Only the straight middle part is checked entry by entry. It stretches 78..172 to 38..225,
    // using integer division after the multiplication.
    for (int i = 78; i <= 172; ++i)
        ASSERT_EQ(t[i], (i - 78) * 187 / 94 + 38);
    EXPECT_EQ(t[255], 255);

    // Composition: first the old table, then the map.
    uint8_t a[256], m[256];
    CImageEffect::GetOppositeTable(a);
    for (int i = 0; i < 256; ++i)
        m[i] = static_cast<uint8_t>(i / 2);
    // The order shows at entry 0: inverting first gives 255, and halving that gives 127. The other
    // way round, 0 would be halved to 0 and inverted to 255.
    CImageEffect::swap_pix(a, m);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(a[i], (255 - i) / 2);
}

TEST(ToneConversion, GreyWeightsAndStride)
{
    struct Case {
        uint8_t px[3];
        bool idScan;
        int grey;
    };
    // Normal weights are 30, 59 and 11 out of 100 with 50 added for rounding: 10, 20, 30 gives
    // 1860 / 100 = 18. The ID card weights are 1, 2 and 2 out of 5 and truncate: pure red gives
    // 255 / 5 = 51.
    const Case cases[] = {{{255, 0, 0}, false, 77},    {{255, 0, 0}, true, 51},   {{255, 255, 255}, false, 255},
                          {{255, 255, 255}, true, 255}, {{0, 255, 0}, false, 150}, {{0, 0, 255}, true, 102},
                          {{10, 20, 30}, false, 18}};
    for (const Case& c : cases) {
        CImageEffect e;
        e.m_bIDscan = c.idScan;
        std::vector<uint8_t> buf = {c.px[0], c.px[1], c.px[2], 0};
        // A stride of 4 for one pixel leaves one padding byte, so the new stride of 2 is wider
        // than the single grey pixel.
        ImageInfo info = pageInfo(24, 1, 1, 4);
        UINT64 out = 0;
        ASSERT_EQ(e.ConvertRGBtoGray(buf.data(), info, buf.size(), &out), ERROR_None);
        EXPECT_EQ(buf[0], c.grey) << int(c.px[0]) << "," << int(c.px[1]) << "," << int(c.px[2]) << " id " << c.idScan;
        EXPECT_EQ(info.BitsPerPixel, 8);
        EXPECT_EQ(info.ImageLineBytes, 2u);  // (4 + 2) / 3
        EXPECT_EQ(out, 2u);
    }

    CImageEffect e;
    ImageInfo info = pageInfo(24, 2500, 3, 7500);
    std::vector<uint8_t> buf(7500 * 3, 200);
    UINT64 out = 0;
    ASSERT_EQ(e.ConvertRGBtoGray(buf.data(), info, buf.size(), &out), ERROR_None);
    EXPECT_EQ(info.ImageLineBytes, 2500u);
    EXPECT_EQ(out, 7500u);

    // Rows are packed front to back; padding of the new rows is white.
    ImageInfo padded = pageInfo(24, 2, 2, 9);
    // Each row has two pixels and three padding bytes. The third output byte must be 255, not a
    // grey made from the padding values 1, 2, 3.
    std::vector<uint8_t> p = {10, 10, 10, 20, 20, 20, 1, 2, 3, 30, 30, 30, 40, 40, 40, 4, 5, 6};
    ASSERT_EQ(e.ConvertRGBtoGray(p.data(), padded, p.size(), &out), ERROR_None);
    EXPECT_EQ(padded.ImageLineBytes, 3u);
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 6), (std::vector<uint8_t>{10, 20, 255, 30, 40, 255}));

    // Not 24 bits, or a stride that cannot hold the pixels: refused.
    ImageInfo grey = pageInfo(8, 4, 1, 4);
    EXPECT_EQ(e.ConvertRGBtoGray(p.data(), grey, 4, &out), ERROR_ParameterInvalid);
    // Four pixels need 12 bytes a row, but the stride offers 6.
    ImageInfo shortRow = pageInfo(24, 4, 1, 6);
    EXPECT_EQ(e.ConvertRGBtoGray(p.data(), shortRow, 6, &out), ERROR_ParameterInvalid);
    // This page is also of the wrong depth, so the result shows that the null check comes before
    // the format check. The same holds for the next call, as the earlier conversion has set padded
    // to 8 bits.
    EXPECT_EQ(e.ConvertRGBtoGray(nullptr, grey, 4, &out), ERROR_NULL_Point);
    EXPECT_EQ(e.ConvertRGBtoGray(p.data(), padded, 4, nullptr), ERROR_NULL_Point);
}

// The grey conversion as the engine first did it, pixel by pixel through a
// row buffer with integer division: the new conversion must give the same
// bytes.
std::vector<uint8_t> formerGrey(std::vector<uint8_t> page, UINT32 width, UINT32 height, UINT32 stride, bool idScan)
{
    // Rounding up keeps the new row at least as wide as the pixels whenever stride >= 3 * width. A
    // stride of 53 for 17 pixels gives 18 bytes, the last of them padding.
    const UINT32 newStride = (stride + 2) / 3;
    std::vector<uint8_t> row(newStride);
    for (UINT32 y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0xFF);
        const uint8_t* src = page.data() + static_cast<size_t>(y) * stride;
        for (UINT32 x = 0; x < width; ++x, src += 3) {
            // Both sets of weights add up to their divisor, so 255 in all three channels gives
            // exactly 255 and the clamp below changes nothing.
            long g = idScan ? (src[0] + 2L * src[1] + 2L * src[2]) / 5
                            : (30L * src[0] + 59L * src[1] + 11L * src[2] + 50) / 100;
            row[x] = static_cast<uint8_t>(g < 0 ? 0 : (g > 255 ? 255 : g));
        }
        // Writing in place is possible because newStride is not larger than stride: output row y
        // ends no later than input row y, so rows still to be read stay intact.
        memcpy(page.data() + static_cast<size_t>(y) * newStride, row.data(), newStride);
    }
    // The vector keeps its old length; the bytes after the packed rows are what was left of the
    // input.
    return page;
}

TEST(ToneConversion, GreyMatchesTheFormerConversionOnRandomPages)
{
    struct Case {
        UINT32 width, height, padding;
    } cases[] = {{1, 1, 0},   {15, 3, 0},  {16, 2, 0},  {17, 4, 2},    {31, 5, 1},
                 {48, 3, 7},  {100, 9, 5}, {333, 7, 0}, {2480, 12, 0}, {2481, 6, 13}};
    // One generator serves all the cases, so each page has its own content while the whole run
    // stays repeatable.
    std::mt19937 rng(42);
    for (const Case& c : cases) {
        for (bool idScan : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " +" + std::to_string(c.padding) +
                         (idScan ? " id card" : ""));
            const UINT32 stride = c.width * 3 + c.padding;
            std::vector<uint8_t> page(static_cast<size_t>(stride) * c.height);
            for (auto& b : page)
                b = static_cast<uint8_t>(rng());
            // The extremes of every weight meet somewhere on the page.
            for (size_t i = 0; i + 2 < page.size() && i < 30; i += 3) {
                // The first ten byte triples at most are overwritten, in a cycle of four: (0, 0,
                // 255), (255, 255, 255), (0, 255, 255) and (255, 255, 255).
                page[i] = i % 2 ? 255 : 0;
                page[i + 1] = i % 4 ? 255 : 0;
                page[i + 2] = 255;
            }
            // formerGrey works on its own copy, so the engine still receives the untouched colour
            // page afterwards.
            const std::vector<uint8_t> expected = formerGrey(page, c.width, c.height, stride, idScan);
            CImageEffect e;
            e.m_bIDscan = idScan;
            ImageInfo info = pageInfo(24, c.width, c.height, stride);
            UINT64 out = 0;
            ASSERT_EQ(e.ConvertRGBtoGray(page.data(), info, page.size(), &out), ERROR_None);
            // This compares the full buffers, so the engine must also leave the bytes behind the
            // packed grey rows unchanged.
            EXPECT_EQ(page, expected);
            EXPECT_EQ(info.ImageLineBytes, (stride + 2) / 3);
        }
    }
    // Every colour through both formulas: one page of all 2^24 pixels would
    // be large, so each channel's full range meets a spread of the others.
    std::vector<uint8_t> all;
    // Red takes each value, green goes in steps of 3 and blue in steps of 5, both reaching 255.
    // That makes 256 * 86 * 52 = 1,144,832 pixels, treated as a single row.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 5) {
                all.push_back(static_cast<uint8_t>(r));
                all.push_back(static_cast<uint8_t>(g));
                all.push_back(static_cast<uint8_t>(b));
            }
    const UINT32 pixels = static_cast<UINT32>(all.size() / 3);
    for (bool idScan : {false, true}) {
        std::vector<uint8_t> page = all;
        const std::vector<uint8_t> expected = formerGrey(page, pixels, 1, pixels * 3, idScan);
        CImageEffect e;
        e.m_bIDscan = idScan;
        ImageInfo info = pageInfo(24, pixels, 1, pixels * 3);
        UINT64 out = 0;
        ASSERT_EQ(e.ConvertRGBtoGray(page.data(), info, page.size(), &out), ERROR_None);
        // Only the grey bytes at the front are compared, and a mismatch reports the flag instead
        // of more than a million values.
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + pixels, page.begin())) << idScan;
    }
}

TEST(ToneConversion, ThresholdToBlackAndWhite)
{
    CImageEffect e;
    // The values sit on both sides of the threshold: 127 must turn black, while 128, equal to it,
    // must turn white.
    std::vector<uint8_t> row = {127, 128, 0, 255, 200, 10, 128, 127, 129, 1};
    ImageInfo info = pageInfo(8, 10, 1, 10);
    UINT64 out = 0;
    ASSERT_EQ(e.ConvertGraytoBW(row.data(), info, row.size(), 128, &out), ERROR_None);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.ImageLineBytes, 2u);  // (10 + 7) / 8
    EXPECT_EQ(out, 2u);
    // 0 1 0 1 1 0 1 0 | 1 0, then bits past the width stay white.
    EXPECT_EQ(row[0], 0x5A);
    EXPECT_EQ(row[1], 0xBF);

    // ID card rule: 130 and above white, 124 and below black, between keeps
    // the previous bit; the state runs on from row to row.
    CImageEffect id;
    id.m_bIDscan = true;
    std::vector<uint8_t> idRows = {200, 127, 125, 124, 127, 126, 128, 129, 130, 0};
    ImageInfo two = pageInfo(8, 5, 2, 5);
    // The threshold passed is 0, which under the plain rule would make each pixel white. The black
    // bits expected below show that the ID card rule does not use it.
    ASSERT_EQ(id.ConvertGraytoBW(idRows.data(), two, idRows.size(), 0, &out), ERROR_None);
    EXPECT_EQ(idRows[0], 0xE7);  // 1 1 1 0 0 + white padding
    EXPECT_EQ(idRows[1], 0x17);  // 0 0 0 1 0 (previous row ended black)

    EXPECT_EQ(e.ConvertGraytoBW(nullptr, info, 1, 128, &out), ERROR_NULL_Point);
}

TEST(ToneConversion, AlignTo32PadsWithWhite)
{
    const struct {
        UINT64 len;
        // Width 100 goes up to 128, so a row takes 16 bytes. Height 50 would go up to 64, which
        // needs 1024 bytes; that fits in a length of 5000 but not in 1000, where 32 rows (512
        // bytes) are expected.
        UINT32 outH;
    } cases[] = {{5000, 64}, {1000, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        CImageEffect e;
        std::vector<uint8_t> page(5000, 0);  // 100 x 50 black
        ImageInfo info = pageInfo(8, 100, 50, 100);
        info.isAlign32 = 1;
        UINT64 out = 0;
        ASSERT_EQ(e.ConvertGraytoBW(page.data(), info, c.len, 128, &out), ERROR_None);
        EXPECT_EQ(info.ImageWidth, 128u);
        EXPECT_EQ(info.ImageHeight, c.outH);
        EXPECT_EQ(info.ImageLineBytes, 16u);
        EXPECT_EQ(out, 16u * c.outH);
        // The source is black throughout, so a white bit marks padding: columns from 100 on and,
        // in the taller case, rows from 50 on.
        for (UINT32 y = 0; y < c.outH; ++y)
            for (UINT32 x = 0; x < 128; ++x)
                ASSERT_EQ(bitAt(page, 16, x, y), x >= 100 || y >= 50) << x << "," << y;
    }
}

TEST(Halftone, MatrixHasItsProperties)
{
    std::map<int, int> counts;
    for (int y = 0; y < kHalftoneSize; ++y)
        for (int x = 0; x < kHalftoneSize; ++x)
            ++counts[halftoneTable[y][x]];
    // 255 values at 64 times each, plus one extra for 64 of them, make 16384 cells, which is a
    // matrix of 128 x 128.
    int with65 = 0;
    for (int v = 1; v <= 255; ++v) {
        ASSERT_TRUE(counts[v] == 64 || counts[v] == 65) << v << " occurs " << counts[v];
        with65 += counts[v] == 65;
    }
    // count() is used since counts[0] would insert the key. With 0 absent, the rule level >= entry
    // keeps a black pixel black.
    EXPECT_EQ(counts.count(0), 0u);
    EXPECT_EQ(with65, 64);
    const uint8_t start[16] = {15, 200, 37, 128, 8, 199, 48, 112, 253, 75, 193, 13, 106, 149, 129, 203};
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(halftoneTable[0][x], start[x]) << x;
    for (int y = 0; y < kHalftoneSize; ++y)
        for (int x = 0; x < kHalftoneSize; ++x)
            ASSERT_EQ(halftoneTable_9086[y][x], std::min<int>(halftoneTable[y][x], 253));

    // An ordered matrix: a flat grey of level g turns about g/256 of the
    // pixels white in every 16 x 16 window.
    for (int level : {32, 128, 200}) {
        int white = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                white += level >= halftoneTable[40 + y][70 + x];
        // The window has 256 cells, so the number of white ones can be compared with the level
        // directly. Its corner at row 40, column 70 is not on a multiple of 16.
        EXPECT_NEAR(white, level, 12) << level;
    }
}

TEST(Halftone, ExtremesAndBandsMatchWholePage)
{
    for (int platform : {11, 7}) {
        for (uint8_t level : {uint8_t(255), uint8_t(0)}) {
            CImageEffect e;
            e.SetDevicePlatform(platform);
            // A width of 64 fills whole bytes, so no white padding bits appear in the all-black
            // result.
            std::vector<uint8_t> page(64 * 20, level);
            ImageInfo info = pageInfo(8, 64, 20, 64, 600);
            UINT64 out = 0;
            ASSERT_EQ(e.ConvertGraytoBWwithHalftone(page.data(), info, page.size(), &out), ERROR_None);
            for (UINT64 i = 0; i < out; ++i)
                ASSERT_EQ(page[i], level == 255 ? 0xFF : 0x00) << "platform " << platform;
        }
    }

    // A random page dithered whole equals the same page in two bands.
    for (UINT32 dpi : {200u, 300u}) {
        const UINT32 w = 300, h = 200;
        const std::vector<uint8_t> page = randomBytes(w * h, dpi);
        CImageEffect whole;
        std::vector<uint8_t> one = page;
        ImageInfo info = pageInfo(8, w, h, w, dpi);
        UINT64 out = 0;
        ASSERT_EQ(whole.ConvertGraytoBWwithHalftone(one.data(), info, one.size(), &out), ERROR_None);
        const UINT32 rowBytes = info.ImageLineBytes;

        CImageEffect banded;
        std::vector<uint8_t> joined;
        for (UINT32 start : {0u, 64u}) {
            const UINT32 rows = start == 0 ? 64 : h - 64;
            std::vector<uint8_t> band(page.begin() + start * w, page.begin() + (start + rows) * w);
            ImageInfo bi = pageInfo(8, w, rows, w, dpi);
            // StartLine tells the engine where the band lies on the page. The second band starts
            // at 64, half the matrix height, so starting again at matrix row 0 would give a
            // different pattern from the whole page.
            bi.StartLine = start;
            ASSERT_EQ(banded.ConvertGraytoBWwithHalftone(band.data(), bi, band.size(), &out), ERROR_None);
            // Only the first out bytes are dithered output; the buffer still has the length of the
            // 8-bit band.
            joined.insert(joined.end(), band.begin(), band.begin() + out);
        }
        ASSERT_EQ(joined.size(), static_cast<size_t>(rowBytes) * h);
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), one.begin())) << dpi << " dpi";
    }

    // Below 300 dpi the low-resolution curve darkens mid tones first.
    CImageEffect e;
    // A page of 128 x 128 covers the matrix once, so a flat grey of 100 turns about 100 * 64 =
    // 6400 pixels white.
    std::vector<uint8_t> page(128 * 128, 100);
    std::vector<uint8_t> low = page;
    ImageInfo hi = pageInfo(8, 128, 128, 128, 300), lo = pageInfo(8, 128, 128, 128, 150);
    UINT64 out = 0;
    e.ConvertGraytoBWwithHalftone(page.data(), hi, page.size(), &out);
    e.ConvertGraytoBWwithHalftone(low.data(), lo, low.size(), &out);
    auto ones = [](const std::vector<uint8_t>& b, UINT64 n) {
        int c = 0;
        for (UINT64 i = 0; i < n; ++i)
            c += __builtin_popcount(b[i]);
        return c;
    };
    // out was last written by the second call, but it fits both buffers because the two pages have
    // the same size.
    EXPECT_NEAR(ones(page, out), 100 * 64, 200);  // 100 of 256 levels white
    EXPECT_NEAR(ones(low, out), LUT[100] * 64, 200);

    ImageInfo colour = pageInfo(24, 4, 1, 12);
    EXPECT_EQ(e.ConvertGraytoBWwithHalftone(page.data(), colour, 12, &out), ERROR_ParameterInvalid);
}

TEST(ToneAdjust, BrightAndContrastPerChannel)
{
    CImageEffect e;
    std::vector<uint8_t> px = {10, 100, 200, 50, 150, 250};
    ImageInfo info = pageInfo(24, 2, 1, 6);
    // The fields are in the order All, R, G, B, as only the first byte of each pixel changes: 10
    // becomes 73 and 50 becomes 113.
    ST_BrightParam b{0, 50, 0, 0};
    ST_ContrastParam c{0, 0, 0, 0};
    ASSERT_EQ(e.DoBrightAndContrast(px.data(), px.size(), info, b, c), ERROR_None);
    uint8_t bright[256];
    CImageEffect::GetBrightTable(bright, 50);
    EXPECT_EQ(px, (std::vector<uint8_t>{bright[10], 100, 200, bright[50], 150, 250}));

    // isBGR moves the R adjustment to the third byte.
    std::vector<uint8_t> bgr = {10, 100, 200};
    ImageInfo bi = pageInfo(24, 1, 1, 3);
    bi.isBGR = 1;
    ASSERT_EQ(e.DoBrightAndContrast(bgr.data(), 3, bi, b, c), ERROR_None);
    EXPECT_EQ(bgr, (std::vector<uint8_t>{10, 100, bright[200]}));

    // Grey pages take only the All values.
    std::vector<uint8_t> g = {10, 200};
    ImageInfo gi = pageInfo(8, 2, 1, 2);
    // The 90s would show in the result if a grey page used the channel values; only the -30 may
    // take effect.
    ST_BrightParam ball{-30, 90, 90, 90};
    ASSERT_EQ(e.DoBrightAndContrast(g.data(), 2, gi, ball, c), ERROR_None);
    CImageEffect::GetBrightTable(bright, -30);
    EXPECT_EQ(g, (std::vector<uint8_t>{bright[10], bright[200]}));

    ST_BrightParam zero{0, 0, 0, 0}, bad{0, 101, 0, 0};
    EXPECT_EQ(e.DoBrightAndContrast(g.data(), 2, gi, zero, c), ERROR_None);
    // The 101 is in a channel value that a grey page does not use, and the call is still refused:
    // the range check does not depend on the page's depth.
    EXPECT_EQ(e.DoBrightAndContrast(g.data(), 2, gi, bad, c), ERROR_ParameterInvalid);
    ImageInfo mono = pageInfo(1, 8, 1, 1);
    EXPECT_EQ(e.DoBrightAndContrast(g.data(), 1, mono, b, c), ERROR_ParameterInvalid);
    EXPECT_EQ(e.DoBrightAndContrast(nullptr, 1, gi, b, c), ERROR_NULL_Point);
}

TEST(ToneAdjust, CurvesPerChannel)
{
    CImageEffect e;
    std::vector<uint8_t> px = {10, 100, 200};
    ImageInfo info = pageInfo(24, 1, 1, 3);
    // Choice 4 is inversion, here for R alone, so 10 becomes 245.
    ASSERT_EQ(e.ColorCurse_Ajust(px.data(), 3, info, Color_Accoss{0, 4, 0, 0}), ERROR_None);
    EXPECT_EQ(px, (std::vector<uint8_t>{245, 100, 200}));
    // All applies after the channel's own choice: invert, then invert again.
    ASSERT_EQ(e.ColorCurse_Ajust(px.data(), 3, info, Color_Accoss{4, 4, 0, 0}), ERROR_None);
    EXPECT_EQ(px, (std::vector<uint8_t>{245, 155, 55}));
    std::vector<uint8_t> g = {0, 50, 255};
    ImageInfo gi = pageInfo(8, 3, 1, 3);
    uint8_t up[256];
    CImageEffect::GetExposureTable(1, up);
    // Choice 1 gives the same table as GetExposureTable with 1, so 50 becomes 143.
    ASSERT_EQ(e.ColorCurse_Ajust(g.data(), 3, gi, Color_Accoss{1, 0, 0, 0}), ERROR_None);
    EXPECT_EQ(g, (std::vector<uint8_t>{up[0], up[50], up[255]}));
    EXPECT_EQ(e.ColorCurse_Ajust(nullptr, 3, gi, Color_Accoss{1, 0, 0, 0}), ERROR_NULL_Point);
}

TEST(ToneAdjust, ColorAdjustAllModes)
{
    const std::vector<uint8_t> original = randomBytes(30 * 10 * 3, 7);

    {   // Colour with neutral settings leaves the page as it was.
        CImageEffect e;
        std::vector<uint8_t> page = original;
        ImageInfo info = pageInfo(24, 30, 10, 90);
        AdjustParameter p = neutral();
        // The gamma table for 1.0 is the colour pre-curve, not an identity: it would turn 128 into
        // 149. An unchanged page therefore means that colour mode skips the gamma step at 1.0.
        ASSERT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_COLOR, info, page.data(), p), ERROR_None);
        EXPECT_EQ(page, original);
    }
    {   // Grey mode converts a colour page, then inverts when asked.
        CImageEffect e;
        std::vector<uint8_t> page = original;
        ImageInfo info = pageInfo(24, 30, 10, 90);
        AdjustParameter p = neutral();
        p.Opposite = 1;
        ASSERT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_GRAY, info, page.data(), p), ERROR_None);
        EXPECT_EQ(info.BitsPerPixel, 8);
        EXPECT_EQ(info.ImageLineBytes, 30u);
        const uint8_t* s = original.data();
        // The expected value has no pre-curve in it: with neutral gamma, grey mode gives the plain
        // weighted grey, inverted.
        EXPECT_EQ(page[0], 255 - (30 * s[0] + 59 * s[1] + 11 * s[2] + 50) / 100);
    }
    {   // Black and white: the gamma step (the grey pre-curve on 8 bits) comes
        // before the threshold.
        CImageEffect e;
        std::vector<uint8_t> page(16);
        // The ramp runs from 120 to 135. The pre-curve lifts even 120 to 153, so each pixel passes
        // 130; thresholding the raw values would leave the first ten black.
        std::iota(page.begin(), page.end(), 120);
        const std::vector<uint8_t> before = page;
        ImageInfo info = pageInfo(8, 16, 1, 16);
        AdjustParameter p = neutral();
        p.Threshold = 130;
        ASSERT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_BW, info, page.data(), p), ERROR_None);
        EXPECT_EQ(info.BitsPerPixel, 1);
        EXPECT_EQ(info.ImageLineBytes, 2u);
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(bitAt(page, 2, x, 0), greyPre(before[x]) >= 130) << x;
    }
    {   // Halftone for -1, and the ID card flag skips the gamma step.
        CImageEffect e;
        e.m_bIDscan = true;
        std::vector<uint8_t> page(8 * 3, 255);
        ImageInfo info = pageInfo(24, 8, 1, 24);
        AdjustParameter p = neutral();
        // A negative threshold of -1 is not compared with pixels but selects the halftone path.
        p.Threshold = -1;
        p.Opposite = 1;
        ASSERT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_BW, info, page.data(), p), ERROR_None);
        EXPECT_EQ(info.BitsPerPixel, 1);
        EXPECT_EQ(page[0], 0x00);  // all white, inverted
    }
    {   // A page already in 1 bit is left alone, even with inversion set.
        CImageEffect e;
        std::vector<uint8_t> page = {0x0F, 0xF0};
        ImageInfo info = pageInfo(1, 16, 1, 2);
        AdjustParameter p = neutral();
        p.Opposite = 1;
        EXPECT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_BW, info, page.data(), p), ERROR_None);
        // Both the pixels and the success code matter: the call reports no error although it does
        // nothing to the page.
        EXPECT_EQ(page, (std::vector<uint8_t>{0x0F, 0xF0}));
        EXPECT_EQ(info.BitsPerPixel, 1);
    }
    {   // Gamma other than 1.0 in colour mode maps through the gamma table.
        CImageEffect e;
        std::vector<uint8_t> page = {0, 64, 128, 255, 10, 20};
        ImageInfo info = pageInfo(24, 2, 1, 6);
        AdjustParameter p = neutral();
        p.Gamma = 22;
        ASSERT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_COLOR, info, page.data(), p), ERROR_None);
        // The division is done in float and then widened, which is not the same double as 2.2. The
        // expected entries are computed from that same value.
        const double g = static_cast<float>(22) / 10.0f;
        // page[2] is the third byte of the first pixel and page[3] the first byte of the second,
        // so one table serves different channels. Here 128 goes to 149 by the pre-curve and to 200
        // by the gamma.
        EXPECT_EQ(page[2], gammaEntry(colourPre(128), g));
        EXPECT_EQ(page[3], gammaEntry(colourPre(255), g));
    }
    CImageEffect e;
    ImageInfo info = pageInfo(8, 1, 1, 1);
    EXPECT_EQ(e.ColorAdjustAll(IMGEFFECT_MODE_COLOR, info, nullptr, neutral()), ERROR_NULL_Point);
}
