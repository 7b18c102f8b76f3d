// The OpenCV page algorithms on synthetic pages: colour and blank detection,
// colour correction, crop, deskew and noise removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "AutoCrop.h"
#include "BlankPageDetect.h"
#include "ColorCorrection.h"
#include "ColorCorrectionTables.h"
#include "ColorDetect.h"
#include "Deskew.h"
#include "EffectTestSupport.h"
#include "IDCardScan.h"
#include "NoiseRemove.h"

using namespace effect_testing;

namespace {

IMG_INFO_ACS acsInfo(const cv::Mat& img, uint32_t lineByte = 0)
{
    IMG_INFO_ACS info;
    memset(&info, 0, sizeof(info));
    info.inputDataHeight = img.rows;
    info.inputDataWidth = img.cols;
    info.inputDataChannels = img.channels();
    info.inputDataLineByte = lineByte ? lineByte : img.cols * img.channels();
    info.inputDataByteSize = info.inputDataLineByte * img.rows;
    const int thres[4] = {20, 20, 250, 10};
    memcpy(info.aACSThres, thres, sizeof(thres));
    return info;
}

int detectColour(const cv::Mat& img, uint32_t lineByte = 0)
{
    std::vector<uint8_t> buf = toBuffer(img, lineByte);
    IMG_INFO_ACS info = acsInfo(img, lineByte);
    int isColor = -1;
    const int rc = acsFir_new(buf.data(), &info, &isColor);
    return rc == 0 ? isColor : rc;
}

int detectBlank(const cv::Mat& img, uint32_t dpi, uint8_t thre = 220)
{
    std::vector<uint8_t> buf = toBuffer(img);
    IMG_INFO_BLANKPAGE info{static_cast<uint32_t>(img.rows), static_cast<uint32_t>(img.cols),
                            static_cast<uint8_t>(img.channels()), static_cast<uint32_t>(img.cols * img.channels()),
                            static_cast<uint32_t>(img.total() * img.channels()), dpi, thre};
    int blank = -1;
    const int rc = blankPageDetect(buf.data(), &info, &blank);
    return rc == 0 ? blank : rc;
}

IMG_INFO imgInfo(const cv::Mat& img, uint32_t dpi, uint8_t thre, uint32_t lineByte = 0)
{
    IMG_INFO info;
    memset(&info, 0, sizeof(info));
    info.inputDataHeight = img.rows;
    info.inputDataWidth = img.cols;
    info.inputDataChannels = static_cast<uint8_t>(img.channels());
    info.inputDataLineByte = lineByte ? lineByte : img.cols * img.channels();
    info.inputDataByteSize = info.inputDataLineByte * img.rows;
    info.inputDataDPI = dpi;
    info.thre = thre;
    return info;
}

CROP_IMG_INFO cropOf(const cv::Mat& img, uint8_t thre, int* rc = nullptr)
{
    std::vector<uint8_t> buf = toBuffer(img);
    IMG_INFO info = imgInfo(img, 300, thre);
    CROP_IMG_INFO crop;
    memset(&crop, 0, sizeof(crop));
    crop.cropImgChannels = static_cast<uint8_t>(img.channels());
    const int r = getScanCropSize(buf.data(), &info, &crop);
    if (rc)
        *rc = r;
    return crop;
}

const int* node(const int* table, int a, int b, int c)
{
    return table + ((a * kColorLutNodes + b) * kColorLutNodes + c) * 3;
}

}  // namespace

TEST(ColourDetection, ClassifiesPages)
{
    const cv::Mat white(256, 256, CV_8UC3, cv::Scalar::all(255));
    EXPECT_EQ(detectColour(white), 0);

    cv::Mat text;
    cv::cvtColor(textPage(512, 512, 1, 40), text, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(detectColour(text), 0);

    cv::Mat photo = text.clone();
    cv::rectangle(photo, {100, 100}, {300, 300}, cv::Scalar(30, 60, 200), cv::FILLED);
    EXPECT_EQ(detectColour(photo), 1);
    // A padded buffer gives the answer of the packed one.
    EXPECT_EQ(detectColour(photo, 512 * 3 + 7), 1);
    EXPECT_EQ(detectColour(text, 512 * 3 + 5), 0);

    // Exactly 4 % of the non-white large blocks is colour; one in 26 is not.
    for (int blocks : {25, 26}) {
        cv::Mat strip(64, 64 * blocks, CV_8UC3, cv::Scalar::all(128));
        strip(cv::Rect(0, 0, 64, 64)).setTo(cv::Scalar(0, 0, 255));
        EXPECT_EQ(detectColour(strip), blocks == 25 ? 1 : 0) << blocks;
    }

    // A page 100 wide has 6 small and 1 large block per row: columns 96 to
    // 99 are ignored.
    cv::Mat edge(64, 100, CV_8UC3, cv::Scalar::all(128));
    edge(cv::Rect(96, 0, 4, 64)).setTo(cv::Scalar(0, 0, 255));
    EXPECT_EQ(detectColour(edge), 0);

    // Too small for any block: both ratios 0, mono, and the log says so.
    const cv::Mat tiny(10, 10, CV_8UC3, cv::Scalar(0, 0, 255));
    EXPECT_EQ(detectColour(tiny), 0);
    const std::string log = imgLog();
    EXPECT_NE(log.find("SmallBlockNum - SmallWhiteCount == 0 ,blackpage"), std::string::npos);
    EXPECT_NE(log.find("LargeBlockNum - LargeWhiteCount == 0 ,blackpage"), std::string::npos);
    EXPECT_NE(log.find("版本240814\n"), std::string::npos);

    // Refusals, with the result left alone.
    const cv::Mat grey(64, 64, CV_8UC1, cv::Scalar(128));
    EXPECT_EQ(detectColour(grey), IMGALGO_ERR_CHANNELS);
    std::vector<uint8_t> buf = toBuffer(white);
    IMG_INFO_ACS info = acsInfo(white);
    info.inputDataByteSize -= 1;
    int isColor = 7;
    EXPECT_EQ(acsFir_new(buf.data(), &info, &isColor), IMGALGO_ERR_BYTESIZE);
    info = acsInfo(white);
    EXPECT_EQ(acsFir_new(nullptr, &info, &isColor), IMGALGO_ERR_NODATA);
    info.inputDataWidth = 0;
    EXPECT_EQ(acsFir_new(buf.data(), &info, &isColor), IMGALGO_ERR_EMPTYIMAGE);
    info = acsInfo(white);
    info.inputDataLineByte = 100;  // shorter than a row of pixels
    info.inputDataByteSize = 100 * 256;
    EXPECT_EQ(acsFir_new(buf.data(), &info, &isColor), IMGALGO_ERR_BYTESIZE);
    EXPECT_EQ(isColor, 7);
}

TEST(BlankPage, ClassifiesPages)
{
    const cv::Mat white(600, 500, CV_8UC1, cv::Scalar(255));
    EXPECT_EQ(detectBlank(white, 300), 1);

    cv::Mat dot = white.clone();
    cv::rectangle(dot, {250, 300}, {261, 311}, cv::Scalar(0), cv::FILLED);  // 12 x 12
    EXPECT_EQ(detectBlank(dot, 300), 0);

    // Uniformly light: blank; one level below the threshold everywhere: one
    // large object.
    EXPECT_EQ(detectBlank(cv::Mat(600, 500, CV_8UC1, cv::Scalar(221)), 300, 220), 1);
    EXPECT_EQ(detectBlank(cv::Mat(600, 500, CV_8UC1, cv::Scalar(219)), 300, 220), 0);

    // Marks only within the 3 mm margin (35 pixels at 300 dpi).
    cv::Mat margin = white.clone();
    cv::rectangle(margin, {0, 0}, {30, 599}, cv::Scalar(0), cv::FILLED);
    cv::rectangle(margin, {470, 100}, {499, 200}, cv::Scalar(0), cv::FILLED);
    EXPECT_EQ(detectBlank(margin, 300), 1);

    // A strong smooth gradient with no dark pixel varies too much.
    cv::Mat gradient(600, 500, CV_8UC1);
    for (int y = 0; y < 600; ++y)
        gradient.row(y).setTo(cv::Scalar(120 + y * 135 / 600));
    EXPECT_EQ(detectBlank(gradient, 300, 100), 0);

    // A 3 x 3 speck counts at 250 dpi (no minimum) but not at 300 dpi.
    cv::Mat speck = white.clone();
    cv::rectangle(speck, {250, 300}, {252, 302}, cv::Scalar(0), cv::FILLED);
    EXPECT_EQ(detectBlank(speck, 300), 1);
    EXPECT_EQ(detectBlank(speck, 250), 0);

    // Colour page: objects found on its grey conversion.
    cv::Mat colour(600, 500, CV_8UC3, cv::Scalar::all(255));
    EXPECT_EQ(detectBlank(colour, 300), 1);
    cv::rectangle(colour, {100, 100}, {140, 140}, cv::Scalar(0, 0, 120), cv::FILLED);
    EXPECT_EQ(detectBlank(colour, 300), 0);

    // A page smaller than twice the margin has nothing to judge: blank.
    EXPECT_EQ(detectBlank(cv::Mat(40, 40, CV_8UC1, cv::Scalar(0)), 300), 1);

    std::vector<uint8_t> buf = toBuffer(white);
    IMG_INFO_BLANKPAGE info{600, 500, 0, 500, 300000, 300, 220};
    int blank = 9;
    EXPECT_EQ(blankPageDetect(buf.data(), &info, &blank), IMGALGO_ERR_CHANNELS);
    info.inputDataChannels = 1;
    info.inputDataByteSize = 1;
    EXPECT_EQ(blankPageDetect(buf.data(), &info, &blank), IMGALGO_ERR_BYTESIZE);
    EXPECT_EQ(blankPageDetect(nullptr, &info, &blank), IMGALGO_ERR_NODATA);
    EXPECT_EQ(blank, 9);
}

TEST(ColourCorrection, TablesHaveTheirProperties)
{
    struct Named {
        const char* name;
        const int* table;
    };
    const Named tables[] = {{"image", rgb2srgb33_image}, {"neutral", rgb2srgb33test}, {"text", rgb2srgb33_word}};
    const int wordAxis[33] = {0,   4,   10,  16,  22,  29,  36,  43,  51,  59,  68,  76,  86,  95,  106, 116, 127,
                              138, 148, 158, 168, 177, 186, 195, 203, 211, 218, 225, 232, 238, 244, 250, 255};
    auto linear = [](int i) { return i == 0 ? 0 : (i == 32 ? 255 : 8 * i - 1); };
    for (const Named& t : tables) {
        SCOPED_TRACE(t.name);
        for (int i = 0; i < 33; ++i) {
            const int* g = node(t.table, i, i, i);
            const int want = t.table == rgb2srgb33_word ? wordAxis[i] : linear(i);
            ASSERT_EQ(g[0], want) << i;
            ASSERT_EQ(g[1], want) << i;
            ASSERT_EQ(g[2], want) << i;
        }
        // All channels alike: exchanging input channels exchanges the
        // outputs, within one level.
        const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int a = 0; a < 33; ++a)
            for (int b = 0; b < 33; ++b)
                for (int c = 0; c < 33; ++c) {
                    const int idx[3] = {a, b, c};
                    const int* n = node(t.table, a, b, c);
                    for (int k = 0; k < 3; ++k)
                        ASSERT_TRUE(n[k] >= 0 && n[k] <= 255);
                    for (const auto& p : perms) {
                        const int* m = node(t.table, idx[p[0]], idx[p[1]], idx[p[2]]);
                        for (int k = 0; k < 3; ++k)
                            ASSERT_LE(std::abs(m[k] - n[p[k]]), 1) << a << "," << b << "," << c;
                    }
                }
    }
    const int* n = node(rgb2srgb33_image, 32, 0, 0);
    EXPECT_EQ(std::vector<int>(n, n + 3), (std::vector<int>{236, 19, 19}));
    n = node(rgb2srgb33_image, 32, 32, 0);
    EXPECT_EQ(std::vector<int>(n, n + 3), (std::vector<int>{235, 236, 19}));
    n = node(rgb2srgb33_word, 32, 0, 0);
    EXPECT_EQ(std::vector<int>(n, n + 3), (std::vector<int>{241, 14, 14}));
    n = node(rgb2srgb33test, 5, 17, 32);
    EXPECT_EQ(std::vector<int>(n, n + 3), (std::vector<int>{39, 135, 255}));
}

TEST(ColourCorrection, InterpolatesPagesInPlace)
{
    // Mode 1 (neutral): ends stay, mid grey 128 -> 127; every mode keeps white.
    std::vector<uint8_t> page = {0, 0, 0, 255, 255, 255, 0xEE, 128, 128, 128, 255, 0, 0, 0xEE};
    cv::Mat shape(2, 2, CV_8UC3);
    IMG_INFO info = imgInfo(shape, 300, 0, 7);  // rows padded with one byte
    ASSERT_EQ(colorCorrection(page.data(), &info, 1), 0);
    EXPECT_EQ(page, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 0xEE, 127, 127, 127, 255, 0, 0, 0xEE}));
    for (int mode : {0, 2}) {
        std::vector<uint8_t> w = {255, 255, 255, 255, 0, 0};
        cv::Mat s(1, 2, CV_8UC3);
        IMG_INFO wi = imgInfo(s, 300, 0);
        ASSERT_EQ(colorCorrection(w.data(), &wi, mode), 0);
        EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 3), (std::vector<uint8_t>{255, 255, 255}));
        if (mode == 0)
            EXPECT_EQ(std::vector<uint8_t>(w.begin() + 3, w.end()), (std::vector<uint8_t>{236, 19, 19}));
        else
            EXPECT_EQ(std::vector<uint8_t>(w.begin() + 3, w.end()), (std::vector<uint8_t>{241, 14, 14}));
    }
    // A mode outside 0..2 keeps the table of the previous call (text).
    std::vector<uint8_t> red = {255, 0, 0};
    cv::Mat one(1, 1, CV_8UC3);
    IMG_INFO ri = imgInfo(one, 300, 0);
    ASSERT_EQ(colorCorrection(red.data(), &ri, 7), 0);
    EXPECT_EQ(red, (std::vector<uint8_t>{241, 14, 14}));

    // Interpolation inside a cell: value 7 has weight 224 in cell 0, value 8
    // weight 1 in cell 1. On the neutral table a grey level moves by at most one.
    colorCorrection(red.data(), &ri, 1);
    for (int v = 0; v < 256; ++v) {
        unsigned char a = v, b = v, c = v;
        RGBtoRGB(a, b, c);
        ASSERT_LE(std::abs(a - v), 1) << v;
        ASSERT_EQ(a, b);
        ASSERT_EQ(b, c);
    }
    unsigned char a = 7, b = 7, c = 7;
    RGBtoRGB(a, b, c);
    EXPECT_EQ(a, (0 * 256 + 7 * 224) >> 8);

    cv::Mat grey(2, 2, CV_8UC1);
    IMG_INFO gi = imgInfo(grey, 300, 0);
    std::vector<uint8_t> g = {1, 2, 3, 4};
    EXPECT_EQ(colorCorrection(g.data(), &gi, 0), -2);
    EXPECT_EQ(g, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(AutoCrop, RectangleAroundContent)
{
    cv::Mat page(800, 2000, CV_8UC1, cv::Scalar(255));
    int rc = -99;
    CROP_IMG_INFO crop = cropOf(page, 240, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(crop.cropImgStartCols, 0u);
    EXPECT_EQ(crop.cropImgStartRows, 0u);
    EXPECT_EQ(crop.cropImgWidth, 2000u);
    EXPECT_EQ(crop.cropImgHeight, 800u);

    // Black content at columns 100..499 and rows 200..399. The blur darkens
    // one more pixel around it, and the region's border lies on the light
    // pixels around that: the rectangle starts 19 pixels before the content
    // and ends 17 after it.
    page(cv::Range(200, 400), cv::Range(100, 500)).setTo(0);
    crop = cropOf(page, 240);
    EXPECT_EQ(crop.cropImgStartCols, 81u);
    EXPECT_EQ(crop.cropImgStartRows, 181u);
    EXPECT_EQ(crop.cropImgStartCols + crop.cropImgWidth, 517u);
    EXPECT_EQ(crop.cropImgStartRows + crop.cropImgHeight, 417u);
    EXPECT_EQ(crop.cropImgLineByte, crop.cropImgWidth);
    EXPECT_EQ(crop.cropImgByteSize, crop.cropImgWidth * crop.cropImgHeight);

    // Light-grey content loses its edge pixels to the blur instead: the
    // rectangle begins 17 pixels before the content and ends 15 after it.
    cv::Mat faint(800, 2000, CV_8UC1, cv::Scalar(255));
    faint(cv::Range(200, 400), cv::Range(100, 500)).setTo(235);
    crop = cropOf(faint, 240);
    EXPECT_EQ(crop.cropImgStartCols, 83u);
    EXPECT_EQ(crop.cropImgStartRows, 183u);
    EXPECT_EQ(crop.cropImgStartCols + crop.cropImgWidth, 515u);

    // Near the edge the rectangle starts at 0; small specks and everything
    // inside a dark frame are ignored.
    cv::Mat framed(800, 2000, CV_8UC1, cv::Scalar(255));
    cv::rectangle(framed, {10, 300}, {600, 500}, cv::Scalar(0), 12);
    cv::rectangle(framed, {1500, 100}, {1503, 103}, cv::Scalar(0), cv::FILLED);  // 4 x 4 speck
    crop = cropOf(framed, 240);
    EXPECT_EQ(crop.cropImgStartCols, 0u);
    EXPECT_EQ(crop.cropImgStartRows, 300u - 6 - 19);
    EXPECT_EQ(crop.cropImgStartCols + crop.cropImgWidth, 606u + 1 + 17);

    // Colour pages: the first byte of a pixel is red.
    cv::Mat colour(400, 400, CV_8UC3, cv::Scalar::all(255));
    colour(cv::Rect(100, 100, 100, 100)).setTo(cv::Scalar(0, 255, 255));  // first byte 0: grey 179
    crop = cropOf(colour, 200);
    EXPECT_EQ(crop.cropImgStartCols, 100u - 17);
    colour(cv::Rect(100, 100, 100, 100)).setTo(cv::Scalar(255, 255, 0));  // third byte 0: grey 226
    crop = cropOf(colour, 200);
    EXPECT_EQ(crop.cropImgStartCols, 0u);
    EXPECT_EQ(crop.cropImgWidth, 400u);

    // The cut-out is packed whatever the page's stride.
    cv::Mat src(50, 60, CV_8UC3);
    cv::randu(src, 0, 256);
    std::vector<uint8_t> padded = toBuffer(src, 60 * 3 + 9);
    IMG_INFO info = imgInfo(src, 300, 240, 60 * 3 + 9);
    CROP_IMG_INFO rect{20, 30, 3, 5, 7, 90, 1800};
    std::vector<uint8_t> out(1800, 0);
    ASSERT_EQ(getScanCropImage(padded.data(), &info, &rect, out.data()), 0);
    EXPECT_EQ(cv::norm(fromBuffer(out, 20, 30, 3, 90), src(cv::Rect(5, 7, 30, 20)), cv::NORM_INF), 0);

    CROP_IMG_INFO untouched;
    memset(&untouched, 0x5A, sizeof(untouched));
    info.inputDataChannels = 4;
    EXPECT_EQ(getScanCropSize(padded.data(), &info, &untouched), IMGALGO_ERR_CHANNELS);
    EXPECT_EQ(getScanCropSize(nullptr, &info, &untouched), IMGALGO_ERR_NODATA);
    EXPECT_EQ(untouched.cropImgWidth, 0x5A5A5A5Au);
}

TEST(Deskew, StraightensTurnedText)
{
    const cv::Mat page = textPage(1400, 1100, 11);
    // Every whole angle from 2 to 15 degrees both ways, some fractions, and
    // -1 (which must not be taken for "no line").
    std::vector<double> angles = {3.3, 6.8, 10.4, 13.6, -4.7, -11.2, -1.0};
    for (int a = 2; a <= 15; ++a) {
        angles.push_back(a);
        angles.push_back(-a);
    }
    for (double angle : angles) {
        SCOPED_TRACE(angle);
        // Lines tilted visually clockwise by `angle` are measured as +angle.
        cv::Mat tilted = turned(page, -angle);
        double measured = 0;
        cv::Mat straight;
        ASSERT_EQ(DeskewProcess(tilted, straight, measured, 1), 0);
        EXPECT_NEAR(measured, angle, 0.5);

        // The result through scanDeskew: the page is turned back, the angle
        // reported rounded as (int)(angle + 0.5).
        std::vector<uint8_t> buf = toBuffer(tilted);
        std::vector<uint8_t> out(buf.size(), 0);
        IMG_INFO info = imgInfo(tilted, 300, 0);
        int reported = 99;
        ASSERT_EQ(scanDeskew(buf.data(), &info, out.data(), &reported), 0);
        EXPECT_EQ(reported, static_cast<int>(measured + 0.5));
        cv::Mat again = fromBuffer(out, tilted.rows, tilted.cols, 1, tilted.cols);
        double residual = 0;
        cv::Mat unused;
        const int rc = DeskewProcess(again, unused, residual, 1);
        ASSERT_EQ(rc, 0);
        EXPECT_NEAR(residual, 0.0, 0.5);
    }
    // A colour page is measured the same way.
    cv::Mat colour;
    cv::cvtColor(turned(page, -4.0), colour, cv::COLOR_GRAY2BGR);
    double measured = 0;
    cv::Mat straight;
    ASSERT_EQ(DeskewProcess(colour, straight, measured, 3), 0);
    EXPECT_NEAR(measured, 4.0, 0.5);
    EXPECT_EQ(straight.type(), CV_8UC3);
}

TEST(Deskew, RefusesWhatItCannotMeasure)
{
    // Text and ruled lines turned past 20 degrees, sharp or soft: refused,
    // the page and the angle left as they were.
    const cv::Mat text = textPage(1400, 1100, 5);
    cv::Mat ruled(1200, 1200, CV_8UC1, cv::Scalar(255));
    for (int y = -600; y < 1800; y += 60)
        cv::line(ruled, {0, y}, {1200, y + 693}, cv::Scalar(0), 3);  // tan 30 = 0.577
    std::vector<cv::Mat> pages = {ruled};
    for (double angle : {21.0, 25.0, -30.0, 40.0}) {
        pages.push_back(turned(text, angle));
        cv::Mat soft;
        cv::GaussianBlur(pages.back(), soft, cv::Size(0, 0), 2.0);
        pages.push_back(soft);
    }
    std::vector<uint8_t> buf, out;
    IMG_INFO info;
    int angle = 99;
    for (size_t i = 0; i < pages.size(); ++i) {
        buf = toBuffer(pages[i]);
        out.assign(buf.size(), 0x77);
        info = imgInfo(pages[i], 300, 0);
        EXPECT_EQ(scanDeskew(buf.data(), &info, out.data(), &angle), DESKEW_ERR_TOOLARGE) << "page " << i;
        EXPECT_EQ(angle, 99);
        EXPECT_EQ(out, std::vector<uint8_t>(buf.size(), 0x77));
    }

    // A uniform page has no edge and no line.
    cv::Mat uniform(300, 300, CV_8UC1, cv::Scalar(200));
    buf = toBuffer(uniform);
    out.assign(buf.size(), 0x77);
    info = imgInfo(uniform, 300, 0);
    EXPECT_EQ(scanDeskew(buf.data(), &info, out.data(), &angle), DESKEW_ERR_NOLINE);
    EXPECT_EQ(angle, 99);

    info.inputDataChannels = 0;
    EXPECT_EQ(scanDeskew(buf.data(), &info, out.data(), &angle), IMGALGO_ERR_CHANNELS);
    info = imgInfo(uniform, 300, 0);
    info.inputDataHeight = 0;
    info.inputDataByteSize = 0;
    EXPECT_EQ(scanDeskew(buf.data(), &info, out.data(), &angle), IMGALGO_ERR_EMPTYIMAGE);
}

TEST(Deskew, HistogramAndAngleHelpers)
{
    // Horizontal (theta 90) and vertical (theta 0) lines tilted by 3 degrees
    // vote for the same bin.
    EXPECT_NEAR(p2degree(degreeTrans(CV_PI / 180 * 93)), 3.0, 1e-9);
    EXPECT_NEAR(p2degree(degreeTrans(CV_PI / 180 * 3)), 3.0, 1e-9);
    EXPECT_NEAR(p2degree(degreeTrans(CV_PI / 180 * 60)), -30.0, 1e-9);

    auto lines = [](double deg, int n) {
        return std::vector<cv::Vec2f>(n, cv::Vec2f(100.f, static_cast<float>(CV_PI / 180 * (90 + deg))));
    };
    EXPECT_NEAR(hough_mainline(lines(2, 5)), 2.0, 1e-4);
    // An off-axis bin needs more than ten votes over the chosen one.
    EXPECT_NEAR(hough_mainline(lines(-30, 10)), -90.0, 1e-9);
    EXPECT_NEAR(hough_mainline(lines(-30, 12)), -30.0, 1e-4);
    std::vector<cv::Vec2f> mixed = lines(1, 3);
    const std::vector<cv::Vec2f> off = lines(-30, 12);
    mixed.insert(mixed.end(), off.begin(), off.end());
    EXPECT_NEAR(hough_mainline(mixed), 1.0, 1e-4);
    // Only the first 100 lines count.
    std::vector<cv::Vec2f> many = lines(4, 100);
    const std::vector<cv::Vec2f> late = lines(-5, 200);
    many.insert(many.end(), late.begin(), late.end());
    EXPECT_NEAR(hough_mainline(many), 4.0, 1e-4);
}

TEST(NoiseRemoval, ClearsSpecksAndBinarises)
{
    cv::Mat page(300, 400, CV_8UC1, cv::Scalar(230));
    page.at<uint8_t>(100, 100) = 0;                                    // isolated pixel
    page.at<uint8_t>(150, 0) = 10;                                     // speck on the left edge
    page.at<uint8_t>(200, 399) = 10;                                   // speck on the right edge
    cv::rectangle(page, {200, 50}, {330, 120}, cv::Scalar(20), cv::FILLED);  // large mark
    page.at<uint8_t>(250, 300) = 140;                                  // mid grey, above the threshold
    std::vector<uint8_t> buf = toBuffer(page);
    std::vector<uint8_t> out(buf.size() + buf.size() / 100, 0x66);
    IMG_INFO info = imgInfo(page, 300, 0);
    ASSERT_EQ(noiseRemove(buf.data(), out.data(), &info, 0.5, 1.6, 128), 0);
    cv::Mat res = fromBuffer(out, 300, 400, 1, 400);
    EXPECT_EQ(res.at<uint8_t>(100, 100), 255);
    EXPECT_EQ(res.at<uint8_t>(150, 0), 255);
    EXPECT_EQ(res.at<uint8_t>(80, 250), 0);    // the large mark stays
    EXPECT_EQ(res.at<uint8_t>(250, 300), 255);
    for (int y = 0; y < res.rows; ++y)
        for (int x = 0; x < res.cols; ++x)
            ASSERT_TRUE(res.at<uint8_t>(y, x) == 0 || res.at<uint8_t>(y, x) == 255);
    EXPECT_EQ(out[buf.size()], 0x66);  // nothing written past the page
    EXPECT_NE(imgLog().find("contoursR = 5\n"), std::string::npos);

    // Without closing (0.1 mm is one pixel) a speck on the last column is
    // painted over up to and including that column; the square around a
    // speck is 5 x 5.
    std::fill(out.begin(), out.end(), 0x66);
    ASSERT_EQ(noiseRemove(buf.data(), out.data(), &info, 0.5, 0.1, 128), 0);
    res = fromBuffer(out, 300, 400, 1, 400);
    EXPECT_EQ(res.at<uint8_t>(200, 399), 255);
    EXPECT_EQ(res.at<uint8_t>(100, 100), 255);
    cv::Mat square = res(cv::Rect(98, 98, 5, 5));
    EXPECT_EQ(cv::countNonZero(square == 255), 25);

    // Only grey pages; the output is not touched on failure.
    cv::Mat colour(10, 10, CV_8UC3, cv::Scalar::all(0));
    std::vector<uint8_t> cb = toBuffer(colour);
    std::vector<uint8_t> co(cb.size(), 0x66);
    IMG_INFO ci = imgInfo(colour, 300, 0);
    EXPECT_EQ(noiseRemove(cb.data(), co.data(), &ci, 0.5, 1.6, 128), IMGALGO_ERR_CHANNELS);
    EXPECT_EQ(co, std::vector<uint8_t>(cb.size(), 0x66));
    ci.inputDataChannels = 1;
    ci.inputDataByteSize = 3;
    EXPECT_EQ(noiseRemove(cb.data(), co.data(), &ci, 0.5, 1.6, 128), IMGALGO_ERR_BYTESIZE);
    EXPECT_EQ(noiseRemove(nullptr, co.data(), &ci, 0.5, 1.6, 128), IMGALGO_ERR_NODATA);
}

TEST(PageLayout, EachAlgorithmLogsAndRefusesTheSameWay)
{
    // Every algorithm checks a page's layout before reading it; what it logs
    // on the way and the code it gives must not depend on which one it is.
    const std::string kGrey = "单通道初始化,pInfo->inputDataHeight, pInfo->inputDataWidth\n";
    const std::string kColour = "三通道初始化,pInfo->inputDataHeight, pInfo->inputDataWidth * 3\n";
    const std::string kSizeWarning = "警告inputDataHeight*inputDataLineByte != inputDataByteSize ！！！请检查输入信息\n";
    // Runs one algorithm on a white 20 x 30 page of the given channels,
    // stride and byte size.
    using Call = std::function<int(unsigned char* data, uint32_t channels, uint32_t lineByte, uint32_t byteSize)>;
    const Call blank = [](unsigned char* d, uint32_t c, uint32_t lb, uint32_t bs) {
        IMG_INFO_BLANKPAGE info{20, 30, static_cast<uint8_t>(c), lb, bs, 300, 220};
        int isBlank = 0;
        return blankPageDetect(d, &info, &isBlank);
    };
    const Call idCard = [](unsigned char* d, uint32_t c, uint32_t lb, uint32_t bs) {
        IMG_INFO_IDCARDSCAN info;
        memset(&info, 0, sizeof(info));
        info.inputDataHeight = 20;
        info.inputDataWidth = 30;
        info.inputDataChannels = static_cast<uint8_t>(c);
        info.inputDataLineByte = lb;
        info.inputDataByteSize = bs;
        info.inputDataDPI = 100;  // refused after the layout check
        std::vector<uint8_t> out(20 * 30 * 3);
        return IDCardscanDeskew(d, out.data(), &info);
    };
    const Call cropSize = [](unsigned char* d, uint32_t c, uint32_t lb, uint32_t bs) {
        IMG_INFO info{20, 30, static_cast<uint8_t>(c), lb, bs, 300, 240};
        CROP_IMG_INFO crop;
        memset(&crop, 0, sizeof(crop));
        crop.cropImgChannels = static_cast<uint8_t>(c);
        return getScanCropSize(d, &info, &crop);
    };
    const Call cropImage = [](unsigned char* d, uint32_t c, uint32_t lb, uint32_t bs) {
        IMG_INFO info{20, 30, static_cast<uint8_t>(c), lb, bs, 300, 240};
        CROP_IMG_INFO crop{10, 10, static_cast<uint8_t>(c), 0, 0, 10 * c, 100 * c};
        std::vector<uint8_t> out(100 * 3);
        return getScanCropImage(d, &info, &crop, out.data());
    };
    const Call deskew = [](unsigned char* d, uint32_t c, uint32_t lb, uint32_t bs) {
        IMG_INFO info{20, 30, static_cast<uint8_t>(c), lb, bs, 300, 0};
        std::vector<uint8_t> out(20 * 30 * 3);
        int angle = 0;
        return scanDeskew(d, &info, out.data(), &angle);
    };
    const Call colour = [](unsigned char* d, uint32_t c, uint32_t lb, uint32_t bs) {
        IMG_INFO_ACS info;
        memset(&info, 0, sizeof(info));
        info.inputDataHeight = 20;
        info.inputDataWidth = 30;
        info.inputDataChannels = c;
        info.inputDataLineByte = lb;
        info.inputDataByteSize = bs;
        int isColor = 0;
        return acsFir_new(d, &info, &isColor);
    };
    struct Case {
        const char* what;
        const Call* call;
        uint32_t channels;
        int sizeError;  // 0: consistent stride and byte size; 1: byte size off; 2: stride below a row
        int rc;  // expected result, or 1: anything but a layout error
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const std::vector<Case> cases = {
        {"blank grey", &blank, 1, 0, IMGALGO_OK, {kGrey, "inputDataDPI=300\n", "thre=220\n"}, {kColour}},
        {"blank colour", &blank, 3, 0, IMGALGO_OK, {kColour, "inputDataLineByte=90\n"}, {kGrey}},
        {"blank four channels", &blank, 4, 0, IMGALGO_ERR_CHANNELS, {}, {kGrey, kColour, kSizeWarning}},
        {"blank byte size", &blank, 1, 1, IMGALGO_ERR_BYTESIZE, {kSizeWarning}, {kGrey}},
        {"blank short stride", &blank, 3, 2, IMGALGO_ERR_BYTESIZE, {kColour, kSizeWarning}, {}},
        {"card grey", &idCard, 1, 0, IDCARD_ERR_DPI, {kGrey}, {kColour}},
        {"card colour", &idCard, 3, 0, IDCARD_ERR_DPI, {kColour}, {kGrey}},
        {"card two channels", &idCard, 2, 0, IMGALGO_ERR_CHANNELS, {}, {kGrey, kColour}},
        {"card short stride", &idCard, 1, 2, IMGALGO_ERR_BYTESIZE, {kGrey, kSizeWarning}, {}},
        {"crop size grey", &cropSize, 1, 0, IMGALGO_OK, {"灰度\n"}, {"彩色\n"}},
        {"crop size colour", &cropSize, 3, 0, IMGALGO_OK, {"彩色\n"}, {"灰度\n"}},
        {"crop size byte size", &cropSize, 3, 1, IMGALGO_ERR_BYTESIZE, {kSizeWarning}, {"彩色\n"}},
        {"crop image colour", &cropImage, 3, 0, IMGALGO_OK, {}, {"彩色\n", "灰度\n"}},
        {"crop image short stride", &cropImage, 1, 2, IMGALGO_ERR_BYTESIZE, {kSizeWarning}, {"灰度\n"}},
        {"deskew grey", &deskew, 1, 0, 1, {}, {kGrey, "灰度\n"}},
        {"deskew five channels", &deskew, 5, 0, IMGALGO_ERR_CHANNELS, {}, {kSizeWarning}},
        {"deskew byte size", &deskew, 3, 1, IMGALGO_ERR_BYTESIZE, {kSizeWarning}, {}},
        {"colour detect colour", &colour, 3, 0, IMGALGO_OK, {"inputDataByteSize=1800\n"}, {"inputDataDPI="}},
        {"colour detect grey", &colour, 1, 0, IMGALGO_ERR_CHANNELS, {}, {kSizeWarning}},
        {"colour detect short stride", &colour, 3, 2, IMGALGO_ERR_BYTESIZE, {kSizeWarning}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t lineByte = 30 * c.channels;
        uint32_t byteSize = lineByte * 20;
        if (c.sizeError == 1)
            byteSize += 1;
        if (c.sizeError == 2) {
            lineByte -= 1;
            byteSize = lineByte * 20;
        }
        std::vector<uint8_t> page(30 * 5 * 20, 255);
        const size_t before = imgLog().size();
        const int rc = (*c.call)(page.data(), c.channels, lineByte, byteSize);
        if (c.rc == 1)
            EXPECT_TRUE(rc != IMGALGO_ERR_CHANNELS && rc != IMGALGO_ERR_BYTESIZE) << rc;
        else
            EXPECT_EQ(rc, c.rc);
        const std::string log = imgLog().substr(before);
        for (const std::string& line : c.logged)
            EXPECT_NE(log.find(line), std::string::npos) << line;
        for (const std::string& line : c.notLogged)
            EXPECT_EQ(log.find(line), std::string::npos) << line;
    }
}
