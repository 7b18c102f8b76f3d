// ID card scan on synthetic cards: search, straightening, orientation and output limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "CImageEffect.h"
#include "EffectTestSupport.h"
#include "IDCardScan.h"
#include "IDCardTemplates.h"
#include "ImgAlgoCommon.h"

using namespace effect_testing;

namespace {

constexpr int kDpi = 300;
constexpr int kCardW = 1011;  // 85.6 mm at 300 dpi
constexpr int kCardH = 638;   // 54 mm

cv::Mat templateImage(int dpi)
{
    const IdCardTemplate* t = idCardTemplateFor(dpi);
    return cv::Mat(t->rows, t->cols, CV_8UC1, const_cast<unsigned char*>(t->bytes)).clone();
}

// An upright emblem side: light grey card, dark outline, the label block in
// its lower half (drawn at the card's grey level) and an emblem circle above.
cv::Mat emblemCard()
{
    cv::Mat card(kCardH, kCardW, CV_8UC1, cv::Scalar(200));
    cv::rectangle(card, {0, 0}, {kCardW - 1, kCardH - 1}, cv::Scalar(90), 4);
    cv::circle(card, {180, 200}, 110, cv::Scalar(60), 10);
    cv::Mat block = templateImage(kDpi);
    block.convertTo(block, CV_8UC1, 200.0 / 255.0);
    block.copyTo(card(cv::Rect(230, 420, block.cols, block.rows)));
    return card;
}

// A page of rows x cols, white, with the card turned by angle about its
// centre and placed with its centre at (cx, cy).
cv::Mat pageWithCard(const cv::Mat& card, double angle, int rows, int cols, int cx, int cy, int channels = 1)
{
    cv::Mat page(rows, cols, CV_8UC1, cv::Scalar(255));
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(card.cols / 2.0f, card.rows / 2.0f), angle, 1.0);
    m.at<double>(0, 2) += cx - card.cols / 2.0;
    m.at<double>(1, 2) += cy - card.rows / 2.0;
    cv::warpAffine(card, page, m, page.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    if (channels == 3)
        cv::cvtColor(page, page, cv::COLOR_GRAY2BGR);
    return page;
}

struct Result {
    int rc;
    IMG_INFO_IDCARDSCAN info;
    cv::Mat out;
};

Result scan(const cv::Mat& page, int dpi = kDpi)
{
    std::vector<uint8_t> buf = toBuffer(page);
    Result r;
    memset(&r.info, 0, sizeof(r.info));
    r.info.inputDataHeight = page.rows;
    r.info.inputDataWidth = page.cols;
    r.info.inputDataChannels = static_cast<uint8_t>(page.channels());
    r.info.inputDataLineByte = page.cols * page.channels();
    r.info.inputDataByteSize = static_cast<uint32_t>(buf.size());
    r.info.inputDataDPI = dpi;
    r.info.thre = 240;
    const uint64_t cap = idCardOutputCapacity(dpi, page.channels());
    std::vector<uint8_t> out(cap + 64, 0xCD);
    r.rc = IDCardscanDeskew(buf.data(), out.data(), &r.info);
    for (size_t i = cap; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xCD) << "written past the output buffer";
    if (r.rc == 0)
        r.out = fromBuffer(out, r.info.outputImgHeight, r.info.outputImgWidth, page.channels(),
                           r.info.outputImgWidth * page.channels());
    return r;
}

// Where the label block is found in a result, and how well.
double findBlock(const cv::Mat& card, cv::Point& at)
{
    cv::Mat grey = card;
    if (card.channels() == 3)
        cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
    cv::Mat res;
    cv::matchTemplate(grey, templateImage(kDpi), res, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::minMaxLoc(res, nullptr, &best, nullptr, &at);
    return best;
}

}  // namespace

TEST(IdCard, TemplatesHaveTheirSizes)
{
    const struct {
        int dpi, rows, cols;
    } cases[] = {{75, 33, 36}, {150, 70, 75}, {200, 70, 75}, {300, 133, 143}, {600, 266, 286}};
    for (const auto& c : cases) {
        const IdCardTemplate* t = idCardTemplateFor(c.dpi);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rows, c.rows);
        EXPECT_EQ(t->cols, c.cols);
        cv::Mat m(t->rows, t->cols, CV_8UC1, const_cast<unsigned char*>(t->bytes));
        double lo, hi;
        cv::minMaxLoc(m, &lo, &hi);
        EXPECT_LT(lo, 80) << "the block has dark print";
        EXPECT_EQ(hi, 255) << "on white";
        // Not symmetric under a half turn, so a turned card is told apart.
        cv::Mat flipped;
        cv::flip(m, flipped, -1);
        EXPECT_GT(cv::norm(m, flipped, cv::NORM_L1), 0.1 * 255 * m.total());
    }
    EXPECT_EQ(idCardTemplateFor(250), nullptr);
}

TEST(IdCard, SizesAndLimits)
{
    cv::Mat card(kCardH, kCardW, CV_8UC1);
    const struct {
        int cols, rows;
        bool ok;
    } judge[] = {{708, 413, true}, {1181, 885, true}, {707, 500, false}, {1182, 500, false}, {900, 412, false},
                 {900, 886, false}};
    for (const auto& j : judge) {
        cv::Mat m(j.rows, j.cols, CV_8UC1);
        EXPECT_EQ(idCardJudge(m, 300), j.ok) << j.cols << "x" << j.rows;
    }
    IMG_INFO_IDCARDSCAN info;
    IMG_INFO_IDCARDSCAN* p = &info;
    defaultOutput(300, p);
    EXPECT_EQ(info.outputImgWidth, 1012u);
    EXPECT_EQ(info.outputImgHeight, 637u);
    defaultOutput(75, p);
    EXPECT_EQ(info.outputImgWidth, 252u);
    EXPECT_EQ(info.outputImgHeight, 159u);
    EXPECT_EQ(idCardOutputCapacity(300, 3), 2834u * 1299u);
    EXPECT_EQ(idCardOutputCapacity(300, 1), 944u * 1299u);

    cv::Mat odd(10, 1011, CV_8UC1, cv::Scalar(0));
    alignmentOfWidth(odd);
    EXPECT_EQ(odd.cols, 1012);
    EXPECT_EQ(odd.at<uint8_t>(5, 1011), 255);
}

TEST(IdCard, FindsStraightensAndTurnsUpright)
{
    const cv::Mat card = emblemCard();
    struct Case {
        double angle;
        int channels;
    };
    // Lying at various angles, upside down, and in colour.
    for (const Case& c : {Case{0, 1}, Case{20, 1}, Case{-12, 1}, Case{30, 1}, Case{180, 1}, Case{197, 1},
                          Case{-165, 3}, Case{8, 3}}) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << ", channels " << c.channels);
        const cv::Mat page = pageWithCard(card, c.angle, 1500, 1700, 850, 760, c.channels);
        Result r = scan(page);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.info.IDCard, 1);
        // The card plus about 2 mm on each side, width 4-aligned.
        EXPECT_EQ(r.info.outputImgWidth % 4, 0u);
        EXPECT_NEAR(static_cast<double>(r.info.outputImgWidth), kCardW + 2 * 23, 16);
        EXPECT_NEAR(static_cast<double>(r.info.outputImgHeight), kCardH + 2 * 23, 16);
        // Upright: the label block is found in the lower half, where the
        // card carries it.
        cv::Point at;
        EXPECT_GT(findBlock(r.out, at), 0.75);
        EXPECT_GT(at.y, r.out.rows / 2);
        EXPECT_LT(at.x, r.out.cols / 2);
    }
}

TEST(IdCard, OrientationRules)
{
    // The label block found in the upper half means the card lies upside down.
    cv::Mat card(600, 1000, CV_8UC1, cv::Scalar(200));
    card(cv::Rect(0, 0, 10, 10)).setTo(0);
    cv::Mat turnedCard = card.clone();
    nationalEmblemProcess(turnedCard, cv::Point(100, 300));
    EXPECT_EQ(turnedCard.at<uint8_t>(599, 999), 0);
    cv::Mat upright = card.clone();
    nationalEmblemProcess(upright, cv::Point(100, 301));
    EXPECT_EQ(upright.at<uint8_t>(0, 0), 0);

    // Personal side: more than 14 tall marks in the top-left region turn it.
    for (int marks : {14, 15}) {
        cv::Mat side(600, 1000, CV_8UC1, cv::Scalar(220));
        for (int i = 0; i < marks; ++i)
            cv::rectangle(side, {20 + i * 40, 40}, {30 + i * 40, 100}, cv::Scalar(0), cv::FILLED);
        side.at<uint8_t>(599, 999) = 7;
        ASSERT_EQ(personalInformationProcess(side), 0);
        EXPECT_EQ(side.at<uint8_t>(0, 0), marks > 14 ? 7 : 220) << marks;
    }

    // A card whose label block cannot be found is oriented by its marks:
    // whichever way the search turns it, it never ends with more than 14
    // tall marks in its top-left region.
    cv::Mat plain(kCardH, kCardW, CV_8UC1, cv::Scalar(200));
    cv::rectangle(plain, {0, 0}, {kCardW - 1, kCardH - 1}, cv::Scalar(90), 4);
    for (int i = 0; i < 16; ++i)
        cv::rectangle(plain, {60 + i * 38, 60}, {70 + i * 38, 120}, cv::Scalar(0), cv::FILLED);
    for (double angle : {5.0, 185.0}) {
        Result r = scan(pageWithCard(plain, angle, 1300, 1500, 750, 650));
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.info.IDCard, 1);
        const cv::Mat topLeft = r.out(cv::Rect(0, 0, r.out.cols * 68 / 100, r.out.rows / 4));
        const cv::Mat bottomRight = r.out(cv::Rect(r.out.cols * 32 / 100, r.out.rows * 3 / 4, r.out.cols * 68 / 100,
                                                   r.out.rows / 4));
        EXPECT_GT(cv::mean(topLeft)[0], cv::mean(bottomRight)[0] + 10) << angle;
    }
}

TEST(IdCard, DefaultAreaAndRefusals)
{
    // No card on the page: the top-left default area is copied.
    cv::Mat page(900, 1300, CV_8UC1, cv::Scalar(255));
    page.at<uint8_t>(5, 5) = 0;
    Result r = scan(page);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.info.IDCard, 0);
    EXPECT_EQ(r.info.outputImgWidth, 1012u);
    EXPECT_EQ(r.info.outputImgHeight, 637u);
    EXPECT_EQ(r.out.at<uint8_t>(5, 5), 0);

    // Something far too small to be a card: also the default area.
    cv::rectangle(page, {400, 400}, {500, 480}, cv::Scalar(100), cv::FILLED);
    r = scan(page);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.info.IDCard, 0);

    // A page smaller than the default area cannot give it: refused.
    r = scan(cv::Mat(600, 1000, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(r.rc, IDCARD_ERR_PAGE_SMALL);

    EXPECT_EQ(scan(page, 250).rc, IDCARD_ERR_DPI);
    IMG_INFO_IDCARDSCAN info;
    memset(&info, 0, sizeof(info));
    info.inputDataChannels = 2;
    info.inputDataDPI = 300;
    std::vector<uint8_t> out(16);
    uint8_t one = 0;
    EXPECT_EQ(IDCardscanDeskew(&one, out.data(), &info), IMGALGO_ERR_CHANNELS);
    EXPECT_EQ(IDCardscanDeskew(nullptr, out.data(), &info), IMGALGO_ERR_NODATA);
    info.inputDataChannels = 1;
    info.inputDataHeight = 3;
    info.inputDataLineByte = 4;
    info.inputDataByteSize = 11;
    EXPECT_EQ(IDCardscanDeskew(&one, out.data(), &info), IMGALGO_ERR_BYTESIZE);
}

TEST(IdCard, EngineWritesTheCardIntoThePage)
{
    const cv::Mat page = pageWithCard(emblemCard(), 160, 1500, 1700, 850, 760, 3);
    std::vector<uint8_t> buf = toBuffer(page);
    CImageEffect e;
    ImageInfo info = pageInfo(24, 1700, 1500, 1700 * 3);
    UINT64 out = 0;
    ASSERT_EQ(e.IDCardScan(info, buf.data(), &out), ERROR_None);
    EXPECT_TRUE(e.m_bIDscan);
    EXPECT_EQ(info.ImageWidth % 4, 0u);
    EXPECT_EQ(info.ImageLineBytes, info.ImageWidth * 3);
    EXPECT_EQ(out, static_cast<UINT64>(info.ImageLineBytes) * info.ImageHeight);
    cv::Mat card = fromBuffer(buf, info.ImageHeight, info.ImageWidth, 3, info.ImageLineBytes);
    cv::Point at;
    EXPECT_GT(findBlock(card, at), 0.75);
    EXPECT_GT(at.y, card.rows / 2);
    for (size_t i = out; i < buf.size(); i += 101)
        ASSERT_EQ(buf[i], 255);

    // No card: the default area becomes the page, and the engine now
    // converts as after an ID card scan.
    CImageEffect plainEngine;
    cv::Mat empty(900, 1300, CV_8UC1, cv::Scalar(255));
    std::vector<uint8_t> eb = toBuffer(empty);
    ImageInfo ei = pageInfo(8, 1300, 900, 1300);
    ASSERT_EQ(plainEngine.IDCardScan(ei, eb.data(), &out), ERROR_None);
    EXPECT_EQ(ei.ImageWidth, 1012u);
    EXPECT_EQ(ei.ImageHeight, 637u);
    EXPECT_TRUE(plainEngine.m_bIDscan);

    // A page too small for the default area is refused and kept.
    CImageEffect small;
    cv::Mat tiny(500, 800, CV_8UC1, cv::Scalar(255));
    std::vector<uint8_t> tb = toBuffer(tiny);
    ImageInfo ti = pageInfo(8, 800, 500, 800);
    EXPECT_EQ(small.IDCardScan(ti, tb.data(), &out), ERROR_ImageProcessFailed);
    EXPECT_EQ(tb, toBuffer(tiny));
    EXPECT_FALSE(small.m_bIDscan);
    EXPECT_EQ(ti.ImageWidth, 800u);
}
