// The engine's entry points into the page algorithms: records, thresholds,
// write-back into the page buffer and the limits of that buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "CImageEffect.h"
#include "EffectTestSupport.h"
#include "testing/TempDir.h"

using namespace effect_testing;

namespace {

// A 24-bit page of rows x cols with black content in rect, as the driver hands it over.
std::vector<uint8_t> colourPage(int rows, int cols, cv::Rect content)
{
    // The rectangle is given as x, y, width, height and must lie inside the page. The buffer has
    // no padding, so its stride is cols x 3.
    cv::Mat page(rows, cols, CV_8UC3, cv::Scalar::all(255));
    page(content).setTo(cv::Scalar::all(0));
    return toBuffer(page);
}

}  // namespace

// Past the resolution limit the calls report success without doing their work. Detections give the
// answer that keeps a page as it is, not blank and in colour, and the others leave buffer, record
// and output length alone.
TEST(EntryPoints, AboveResolutionLimitNothingHappens)
{
    CImageEffect e;
    cv::Mat page;
    cv::cvtColor(textPage(300, 300, 1, 40), page, cv::COLOR_GRAY2BGR);
    std::vector<uint8_t> buf = toBuffer(page);
    const std::vector<uint8_t> before = buf;
    // 1200 dpi is the one unusual value here; the page and its stride of 300 x 3 bytes are valid.
    ImageInfo info = pageInfo(24, 300, 300, 900, 1200);
    // The odd starting values tell an answer that was written from one that was never touched.
    UINT32 blank = 7;
    int colour = 7;
    UINT64 out = 12345;
    EXPECT_EQ(e.DetectBlankPage(info, buf.data(), &blank), ERROR_None);
    EXPECT_EQ(blank, 0u);
    EXPECT_EQ(e.DetectColor(info, buf.data(), &colour), ERROR_None);
    EXPECT_EQ(colour, 1);
    EXPECT_EQ(e.AutoCrop(info, buf.data(), &out), ERROR_None);
    EXPECT_EQ(e.AutoRotate(info, buf.data(), &out), ERROR_None);
    EXPECT_EQ(e.FillHole(info, buf.data(), &out), ERROR_None);
    EXPECT_EQ(e.ColorCorrection(info, buf.data(), &out, 0), ERROR_None);
    EXPECT_EQ(e.RemoveNoise(info, buf.data(), &out, 200, 128), ERROR_None);
    // One check serves the five calls above, since each was given the same output length and none
    // may store to it.
    EXPECT_EQ(out, 12345u);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(info.ImageWidth, 300u);
}

// The two detections differ in how they fail: blank detection answers 0 and colour detection
// answers 1, so a page that could not be judged is neither dropped nor reduced to grey on that
// account.
TEST(EntryPoints, DetectionsReportTheirVerdicts)
{
    CImageEffect e;
    cv::Mat white(400, 400, CV_8UC3, cv::Scalar::all(255));
    std::vector<uint8_t> buf = toBuffer(white);
    ImageInfo info = pageInfo(24, 400, 400, 1200);
    UINT32 blank = 7;
    int colour = 7;
    EXPECT_EQ(e.DetectBlankPage(info, buf.data(), &blank), ERROR_None);
    EXPECT_EQ(blank, 1u);
    EXPECT_EQ(e.DetectColor(info, buf.data(), &colour), ERROR_None);
    EXPECT_EQ(colour, 0);

    // The page threshold decides what is dark: a light grey square counts
    // only when the threshold is above its level.
    cv::Mat grey(400, 400, CV_8UC1, cv::Scalar(255));
    // The square covers 3600 of the 160000 pixels. Its level of 180 is not dark at a threshold of
    // 150, but is dark at the default of 220, so the same page is blank once and not blank once.
    grey(cv::Rect(150, 150, 60, 60)).setTo(180);
    std::vector<uint8_t> g = toBuffer(grey);
    ImageInfo gi = pageInfo(8, 400, 400, 400);
    gi.Threshold = 150;
    EXPECT_EQ(e.DetectBlankPage(gi, g.data(), &blank), ERROR_None);
    EXPECT_EQ(blank, 1u);
    gi.Threshold = 0xFFFF;  // none: 220
    EXPECT_EQ(e.DetectBlankPage(gi, g.data(), &blank), ERROR_None);
    EXPECT_EQ(blank, 0u);

    // Colour detection of a grey page: refused by the algorithm, reported as colour.
    EXPECT_EQ(e.DetectColor(gi, g.data(), &colour), ERROR_ImageProcessFailed);
    EXPECT_EQ(colour, 1);
    // A 1-bit page reaches the algorithm with channel count 0.
    std::vector<uint8_t> mono(50 * 400 / 8, 0xFF);
    ImageInfo mi = pageInfo(1, 400, 50, 50);
    EXPECT_EQ(e.DetectBlankPage(mi, mono.data(), &blank), ERROR_ImageProcessFailed);
    EXPECT_EQ(blank, 0u);
    // A stride that cannot hold the row's pixels is refused before any read.
    ImageInfo shortRows = pageInfo(24, 400, 10, 600);
    EXPECT_EQ(e.DetectColor(shortRows, buf.data(), &colour), ERROR_ParameterInvalid);
    EXPECT_EQ(e.DetectBlankPage(info, nullptr, &blank), ERROR_NULL_Point);
}

// The crop replaces the page in the same buffer, and the record is updated to the new width,
// height and stride. The caller must read the sizes from the record afterwards, as they can exceed
// the crop through rounding.
TEST(EntryPoints, AutoCropWritesPaddedResultIntoThePage)
{
    // Black content 765 x 464 gives a crop of 801 x 500 (19 before, 17 after).
    {
        CImageEffect e;
        std::vector<uint8_t> buf = colourPage(700, 1000, cv::Rect(200, 100, 765, 464));
        ImageInfo info = pageInfo(24, 1000, 700, 3000);
        UINT64 out = 0;
        ASSERT_EQ(e.AutoCrop(info, buf.data(), &out), ERROR_None);
        // 801 is rounded up to a multiple of 4, which makes 804 pixels and a stride of 2412 bytes.
        EXPECT_EQ(info.ImageWidth, 804u);
        EXPECT_EQ(info.ImageLineBytes, 2412u);
        EXPECT_EQ(info.ImageHeight, 500u);
        EXPECT_EQ(out, 2412u * 500);
        cv::Mat res = fromBuffer(buf, 500, 804, 3, 2412);
        // With 19 pixels of margin before the content, (19, 19) is its first black pixel and (18,
        // 18) is the last white one on the diagonal.
        EXPECT_EQ(res.at<cv::Vec3b>(19, 19), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(res.at<cv::Vec3b>(18, 18), cv::Vec3b(255, 255, 255));
        // Columns 801 to 803 exist just because of the rounding and must be white, not leftovers
        // of the old page.
        for (int y = 0; y < 500; ++y)
            for (int x = 801; x < 804; ++x)
                ASSERT_EQ(res.at<cv::Vec3b>(y, x), cv::Vec3b(255, 255, 255));
        // Past the new page the old buffer is white.
        for (size_t i = out; i < buf.size(); i += 97)
            ASSERT_EQ(buf[i], 255);
    }
    // 32-aligned: 801 x 500 -> 832 x 512; 990 x 690 -> 992 x 672.
    struct Case {
        cv::Rect content;
        UINT32 w, h;
    };
    // 801 and 500 go up to the next multiples of 32. In the second case 690 would go up to 704,
    // more than the page's 700 rows, so the height is the multiple below, 672.
    for (const Case& c : {Case{cv::Rect(200, 100, 765, 464), 832, 512}, Case{cv::Rect(20, 20, 954, 654), 992, 672}}) {
        CImageEffect e;
        std::vector<uint8_t> buf = colourPage(700, 1000, c.content);
        ImageInfo info = pageInfo(24, 1000, 700, 3000);
        info.isAlign32 = 1;
        info.Threshold = 128;
        UINT64 out = 0;
        ASSERT_EQ(e.AutoCrop(info, buf.data(), &out), ERROR_None);
        EXPECT_EQ(info.ImageWidth, c.w);
        EXPECT_EQ(info.ImageHeight, c.h);
        EXPECT_EQ(info.ImageLineBytes, c.w * 3);
        if (c.h == 512) {  // rows added below the 500 crop rows are white
            cv::Mat res = fromBuffer(buf, c.h, c.w, 3, c.w * 3);
            // The comparison marks each byte that is not white. The image is first viewed as one
            // channel because countNonZero does not accept three.
            EXPECT_EQ(cv::countNonZero(res.rowRange(500, 512).reshape(1) != 255), 0);
            // The content fills crop rows 19 to 482, so row 480 is still black and row 499 belongs
            // to the lower margin.
            EXPECT_EQ(res.at<cv::Vec3b>(499, 100), cv::Vec3b(255, 255, 255));
            EXPECT_EQ(res.at<cv::Vec3b>(480, 100), cv::Vec3b(0, 0, 0));
        }
    }
    {   // Nothing to cut: the page stays.
        CImageEffect e;
        std::vector<uint8_t> buf = colourPage(300, 400, cv::Rect(0, 0, 1, 1));
        // Paints over the one black pixel from the helper, which leaves an entirely white page
        // without content to crop to.
        std::fill(buf.begin(), buf.end(), 255);
        const std::vector<uint8_t> before = buf;
        ImageInfo info = pageInfo(24, 400, 300, 1200);
        UINT64 out = 77;
        // Finding nothing is reported as a failure, and the caller goes on with the unchanged
        // page, record and length.
        EXPECT_EQ(e.AutoCrop(info, buf.data(), &out), ERROR_ImageProcessFailed);
        EXPECT_EQ(buf, before);
        EXPECT_EQ(out, 77u);
        EXPECT_EQ(info.ImageWidth, 400u);
    }
    {   // A crop of 1001 of 1002 columns at full height: rounding to 1004
        // would outgrow the buffer, so the page's own width is kept.
        CImageEffect e;
        // The content starts at column 20, so the margin of 19 leaves column 0 out, and the right
        // margin ends at the page edge: 1001 columns. At 1004 columns the page would take 1004 x 3
        // x 300 = 903600 bytes, but the buffer has 901800.
        std::vector<uint8_t> buf = colourPage(300, 1002, cv::Rect(20, 0, 966, 300));
        ImageInfo info = pageInfo(24, 1002, 300, 3006);
        UINT64 out = 0;
        ASSERT_EQ(e.AutoCrop(info, buf.data(), &out), ERROR_None);
        EXPECT_EQ(info.ImageWidth, 1002u);
        EXPECT_EQ(info.ImageHeight, 300u);
        EXPECT_LE(out, buf.size());
    }
}

TEST(EntryPoints, DeskewColourCorrectionNoiseAndFillHole)
{
    {   // A tilted page is turned straight in place; a uniform one is left.
        CImageEffect e;
        // A negative angle tilts the text clockwise. The fixed seed makes the lines, and with them
        // the tilt to be found, the same on each run.
        cv::Mat page = turned(textPage(1000, 900, 3, 80), -5.0);
        std::vector<uint8_t> buf = toBuffer(page);
        const std::vector<uint8_t> before = buf;
        ImageInfo info = pageInfo(8, 900, 1000, 900);
        UINT64 out = 0;
        ASSERT_EQ(e.AutoRotate(info, buf.data(), &out), ERROR_None);
        // Straightening keeps the page size, so the output length is the whole buffer of 900 x
        // 1000 bytes.
        EXPECT_EQ(out, buf.size());
        // Shows that the page was changed; how exact the angle is gets no check here.
        EXPECT_NE(buf, before);
        cv::Mat uniform(200, 200, CV_8UC1, cv::Scalar(90));
        std::vector<uint8_t> u = toBuffer(uniform);
        ImageInfo ui = pageInfo(8, 200, 200, 200);
        // A page of one level has no lines to take an angle from, so the call fails and must not
        // write.
        EXPECT_EQ(e.AutoRotate(ui, u.data(), &out), ERROR_ImageProcessFailed);
        EXPECT_EQ(u, toBuffer(uniform));
    }
    {   // Colour correction in place; grey pages refused.
        CImageEffect e;
        // One saturated pixel and one white one. The first is drawn in by 19 at both ends, 255 to
        // 236 and 0 to 19, while white must stay exactly white.
        std::vector<uint8_t> px = {255, 0, 0, 255, 255, 255};
        ImageInfo info = pageInfo(24, 2, 1, 6);
        UINT64 out = 0;
        ASSERT_EQ(e.ColorCorrection(info, px.data(), &out, 0), ERROR_None);
        EXPECT_EQ(px, (std::vector<uint8_t>{236, 19, 19, 255, 255, 255}));
        EXPECT_EQ(out, 6u);
        std::vector<uint8_t> g = {1, 2};
        ImageInfo gi = pageInfo(8, 2, 1, 2);
        EXPECT_EQ(e.ColorCorrection(gi, g.data(), &out, 0), ERROR_ImageProcessFailed);
        EXPECT_EQ(g, (std::vector<uint8_t>{1, 2}));
    }
    {   // Noise removal binarises grey pages and refuses colour ones.
        CImageEffect e;
        cv::Mat page(200, 200, CV_8UC1, cv::Scalar(200));
        // A lone black pixel on a light grey page is the noise. The background of 200 is turned
        // into 255 and the speck goes with it, so a single expected value describes the whole
        // result.
        page.at<uint8_t>(100, 100) = 0;
        std::vector<uint8_t> buf = toBuffer(page);
        ImageInfo info = pageInfo(8, 200, 200, 200);
        UINT64 out = 0;
        ASSERT_EQ(e.RemoveNoise(info, buf.data(), &out, 200, 128), ERROR_None);
        EXPECT_EQ(out, buf.size());
        EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 255));
        std::vector<uint8_t> colour(30 * 30 * 3, 10);
        ImageInfo ci = pageInfo(24, 30, 30, 90);
        // The colour page is valid in size and stride; its depth is what gets refused, and the
        // next check shows that it was not altered.
        EXPECT_EQ(e.RemoveNoise(ci, colour.data(), &out, 200, 128), ERROR_ImageProcessFailed);
        EXPECT_EQ(colour, std::vector<uint8_t>(30 * 30 * 3, 10));
    }
    {   // Hole filling never changes the page.
        CImageEffect e;
        std::vector<uint8_t> buf(100, 3);
        ImageInfo info = pageInfo(8, 10, 10, 10);
        UINT64 out = 55;
        // The failure code is the expected outcome, and the output length keeps its 55, so a
        // caller must not take a page size from this call.
        EXPECT_EQ(e.FillHole(info, buf.data(), &out), ERROR_ImageProcessFailed);
        EXPECT_EQ(buf, std::vector<uint8_t>(100, 3));
        EXPECT_EQ(out, 55u);
    }
    {   // The engine's trace lines reach the driver log.
        // This block has to come last, because the lines it looks for are written by the calls
        // above. It searches for parts of the log, so other lines between them do no harm.
        const std::string log = kovrel_testing::readFile(privateRoot() + "/tmp/scanlld_debug.log");
        EXPECT_NE(log.find("-->CImageEffect::AutoRotate()\n"), std::string::npos);
        EXPECT_NE(log.find("CImageEffect::RemoveNoise iRtn=-4\n"), std::string::npos);
        EXPECT_NE(log.find("FillHole--------->\n"), std::string::npos);
    }
}

TEST(EntryPoints, RefusalsNameTheCallAndTheirCode)
{
    // Each refused call returns its code and leaves one line in the driver
    // log that names the call and the code.
    const std::string logPath = privateRoot() + "/tmp/scanlld_debug.log";
    // The buffer is far larger than the 8 x 8 pages described below, so a call that wrongly went
    // ahead would still stay within it.
    std::vector<uint8_t> page(64 * 64 * 3, 200);
    UINT8* d = page.data();
    UINT64 outLen = 0;
    UINT32 outLen32 = 0;
    UINT32 isBlank = 0;
    ImageInfo colour = pageInfo(24, 8, 8, 24);
    ImageInfo grey = pageInfo(8, 8, 8, 8);
    // One byte short of the 24 that 8 colour pixels need, the smallest stride error there is.
    ImageInfo shortRows = pageInfo(24, 8, 8, 23);
    ST_BrightParam bright{};
    ST_ContrastParam contrast{};
    Color_Accoss curve{};
    curve.All = 1;
    AdjustParameter adjust{};
    St_EdgeEraseLen margins{};
    // The expected log line ends with its line break, so text after the code would make the search
    // fail. The engine is passed in, which lets each case run on a new one.
    struct Case {
        const char* line;
        UINT8 rc;
        std::function<UINT8(CImageEffect&)> call;
    };
    // The lambdas refer to the local variables above, so the table must not outlive this test. The
    // text is what the log contains, not always the method's spelling: the case for
    // ConvertGraytoBW looks for convertGraytoBW.
    const std::vector<Case> cases = {
        {"<--CImageEffect::ConvertBGRPackedData() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ConvertBGRPackedData(24, 24, nullptr); }},
        {"<--CImageEffect::ConvertBGRPackedData() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.ConvertBGRPackedData(0, 24, d); }},
        {"<--CImageEffect::ConvertXRGBData() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ConvertXRGBData(32, 32, d, nullptr); }},
        {"<--CImageEffect::ConvertXRGBData() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.ConvertXRGBData(0, 32, d, &outLen32); }},
        {"<--CImageEffect::ConvertInterlaceData() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.ConvertInterlaceData(0, 24, d); }},
        {"<--CImageEffect::ConvertInterlaceMirroredData() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ConvertInterlaceMirroredData(24, 24, nullptr); }},
        {"<--CImageEffect::GammaCorretion() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.GammaCorretion(d, 8, 8, 0.0); }},
        {"<--CImageEffect::ConvertRGBtoGray() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.ConvertRGBtoGray(d, grey, 64, &outLen); }},
        {"<--CImageEffect::convertGraytoBW() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ConvertGraytoBW(d, grey, 64, 128, nullptr); }},
        {"<--CImageEffect::ConvertGraytoBWwithHalftone() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.ConvertGraytoBWwithHalftone(d, colour, 192, &outLen); }},
        {"<--CImageEffect::ConvertRGBtoBW() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ConvertRGBtoBW(nullptr, colour, 192, 128, &outLen); }},
        {"<--CImageEffect::DoBrightAndContrast() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.DoBrightAndContrast(d, 64, 8, 8, 101, 0); }},
        {"<--CImageEffect::DoBrightAndContrast() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.DoBrightAndContrast(nullptr, 192, colour, bright, contrast); }},
        {"<--CImageEffect::ColorCurse_Ajust() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.ColorCurse_Ajust(d, 192, shortRows, curve); }},
        {"<--CImageEffect::ColorAdjustAll() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ColorAdjustAll(IMGEFFECT_MODE_COLOR, colour, nullptr, adjust); }},
        {"<--CImageEffect::RemoveBackGround() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.RemoveBackGround(colour, nullptr, 1, 0, 0, 0); }},
        {"<--CImageEffect::ImgEdgeErase() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ImgEdgeErase(nullptr, colour, margins, 0, 8); }},
        {"<--CImageEffect::Denoise() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.Denoise(d, 192, colour, 4); }},
        {"<--CImageEffect::CorrectFading() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.CorrectFading(nullptr, 192, colour, 1); }},
        {"<--CImageEffect::ImgOpposite() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.ImgOpposite(nullptr, 192, 24); }},
        {"<--CImageEffect::DetectColor() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.DetectColor(colour, d, nullptr); }},
        {"<--CImageEffect::DetectBlankPage() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.DetectBlankPage(shortRows, d, &isBlank); }},
        {"<--CImageEffect::AutoCrop() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.AutoCrop(shortRows, d, &outLen); }},
        {"<--CImageEffect::IDCardScan() with ERROR_NULL_Point\n", ERROR_NULL_Point,
         [&](CImageEffect& e) { return e.IDCardScan(colour, nullptr, &outLen); }},
        {"<--CImageEffect::RemoveNoise() with ERROR_ParameterInvalid\n", ERROR_ParameterInvalid,
         [&](CImageEffect& e) { return e.RemoveNoise(shortRows, d, &outLen, 50, 128); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CImageEffect e;
        // The log keeps growing through the whole program, and an equal line may be there from an
        // earlier call. Remembering its length lets the search below see just what this call
        // added.
        const size_t before = kovrel_testing::readFile(logPath).size();
        EXPECT_EQ(c.call(e), c.rc);
        // Relies on the log being appended to: if it became shorter during the call, substr would
        // throw.
        const std::string log = kovrel_testing::readFile(logPath).substr(before);
        // On failure the new part of the log is printed, which shows what the call wrote instead.
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}
