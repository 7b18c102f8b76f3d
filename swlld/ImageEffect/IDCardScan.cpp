// ID card scan: two card searches, orientation by template matching, packed output.
#include "IDCardScan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "IDCardTemplates.h"
#include "ImgAlgoCommon.h"

namespace {
// Positive on purpose of the callers' tests: rc < 0 is a failure that ends the scan, while this
// value leads to the default area.
constexpr int kNoContour = 1;  // Getcorner found nothing: no card on the page
// Applies to TM_CCOEFF_NORMED scores, where 1 is a perfect match.
constexpr double kMatchLevel = 0.75;
constexpr int kTallMarkLimit = 14;
constexpr double kCardWidthMm = 85.6;
constexpr double kCardHeightMm = 54.0;

// Fractions are cut off: 6 mm at 300 dpi is 70.87 and gives 70.
int mmToPx(int dpi, double mm)
{
    return static_cast<int>((dpi * mm) / 25.4);
}

cv::Scalar white(const cv::Mat& image)
{
    return image.channels() == 3 ? cv::Scalar(255, 255, 255) : cv::Scalar(255);
}

// A grey image is returned as a second header on the same pixels, so callers must only read the
// result.
cv::Mat toGray(const cv::Mat& image)
{
    if (image.channels() != 3)
        return image;
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
}
}  // namespace

// Width in bytes and rows are cut to whole numbers separately, then multiplied in 64 bits. 300 dpi
// in colour gives 2834 * 1299 = 3681366 bytes. IDCardscanDeskew compares its results with this
// same value, so the caller's allocation and the check must keep using one formula.
uint64_t idCardOutputCapacity(uint32_t dpi, uint32_t channels)
{
    const float res = static_cast<float>(dpi);
    const int rowBytes = static_cast<int>(res * 3.1496062f * static_cast<float>(channels));
    const int rows = static_cast<int>(res * 4.3307085f);
    if (rowBytes <= 0 || rows <= 0)
        return 0;
    return static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(rows);
}

void copyDataToMat(unsigned char* data, cv::Mat& image, IMG_INFO_IDCARDSCAN* info)
{
    imgalgo_copy_in(data, image, info->inputDataLineByte, info->inputDataByteSize);
}

void copyDataToDst(unsigned char* out, cv::Mat card, IMG_INFO_IDCARDSCAN*& info)
{
    // A view into a larger image has gaps between its rows, as the default corner of the page
    // does. The clone closes them so that a single memcpy can write packed rows.
    cv::Mat packed = card.isContinuous() ? card : card.clone();
    memcpy(out, packed.data, packed.total() * packed.elemSize());
    info->outputImgWidth = static_cast<uint32_t>(packed.cols);
    info->outputImgHeight = static_cast<uint32_t>(packed.rows);
}

// Adding 3 before the division by 4 rounds the width up to a multiple of 4. At 300 dpi, 1011.02 +
// 3 is cut to 1014 and gives 1012 columns, with 637 rows.
void defaultOutput(int dpi, IMG_INFO_IDCARDSCAN*& info)
{
    info->outputImgWidth = static_cast<uint32_t>((static_cast<int>(3 + kCardWidthMm * dpi / 25.4) / 4) * 4);
    info->outputImgHeight = static_cast<uint32_t>(static_cast<int>(dpi * kCardHeightMm / 25.4));
}

// Finds the dark region with the largest contour area and describes it twice: by its tightest
// rotated rectangle, which gives the tilt, and by its upright bounding box. Both are in the
// coordinates of the image passed in and are left unset unless the result is 0.
int Getcorner(cv::Mat image, cv::RotatedRect& rotated, cv::Rect& upright, int thre)
{
    scani_img_debug_msg("寻找轮廓四个顶点\n");
    cv::Mat gray;
    if (const int rc = imgalgo_grey_of(image, gray, "ID_grayImg_申请内存失败\n"))
        return rc;
    cv::Mat binary;
    // Inverted, so pixels at or below thre become the white foreground that findContours looks
    // for. The result goes to its own buffer because gray may share the page's pixels.
    cv::threshold(gray, binary, thre, 255, cv::THRESH_BINARY_INV);
    if (binary.empty()) {
        scani_img_debug_msg("ID_binaryImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    // Closing fills gaps of fewer than 15 pixels, which joins separate print into one region. The
    // size is in pixels and does not grow with the resolution.
    if (const int rc = imgalgo_morph_square(binary, cv::MORPH_CLOSE, 15, "ID_kernel_申请内存失败\n"))
        return rc;
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(binary, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (found.empty())
        return kNoContour;

    // Starting at -1 lets even a contour of area 0, such as a single dot, be chosen.
    int largest = -1;
    size_t card = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const double area = cv::contourArea(found[i]);
        if (area > largest) {
            largest = static_cast<int>(area);
            card = i;
        }
    }
    rotated = cv::minAreaRect(found[card]);
    upright = cv::boundingRect(found[card]);
    scani_img_debug_msg("寻找轮廓四个顶点结束\n");
    return 0;
}

// Pads the image to a square with a side of 1.414 times its longer side before turning it, so that
// the corners stay on the canvas. 1000 x 600 gets borders of 207 and 407 pixels and becomes 1414 x
// 1414.
void rotateArbitrarilyAngle(cv::Mat& image, cv::Mat& rotated, float angle)
{
    const int d = static_cast<int>(1.414 * std::max(image.cols, image.rows));
    const int dx = (d - image.cols) / 2;
    const int dy = (d - image.rows) / 2;
    cv::Mat canvas;
    // BORDER_ISOLATED matters when the image is a view into a page: without it the border would be
    // filled with the neighbouring page pixels instead of white.
    cv::copyMakeBorder(image, canvas, dy, dy, dx, dx, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, white(image));
    const cv::Point2f centre(static_cast<float>(canvas.cols / 2), static_cast<float>(canvas.rows / 2));
    const cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
    // The separate target allows image and rotated to be the same object, as in the 90 degree turn
    // of getIDArea; warpAffine cannot work in place.
    cv::Mat turned;
    cv::warpAffine(canvas, turned, m, canvas.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, white(image));
    rotated = turned;
}

// Searches in cut but copies from page. As cut lacks the first 6 mm of rows and columns, each
// position found has to be moved by that amount before it fits the page.
int getIDArea(cv::Mat page, cv::Mat cut, cv::Mat& area, int dpi, int thre)
{
    scani_img_debug_msg("第一次寻找轮廓四个顶点\n");
    cv::RotatedRect rotated;
    cv::Rect upright;
    const int rc = Getcorner(cut, rotated, upright, thre);
    if (rc != 0) {
        if (rc < 0)
            scani_img_debug_msg("blackpage_Getcorner_申请内存失败\n");
        // kNoContour is passed on as well, with area left untouched.
        return rc;
    }
    int minX = 7000, minY = 70000, maxX = 0, maxY = 0;
    cv::Point2f corners[4];
    rotated.points(corners);
    for (const cv::Point2f& c : corners) {
        const int x = static_cast<int>(c.x);
        const int y = static_cast<int>(c.y);
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    // The union of both rectangles is taken, so neither the contour nor the corners of the tilted
    // rectangle are cut off. Those corners can lie outside the image, hence the limits applied
    // below.
    minX = std::min(minX, upright.x);
    minY = std::min(minY, upright.y);
    maxX = std::max(maxX, upright.x + upright.width);
    maxY = std::max(maxY, upright.y + upright.height);
    scani_img_debug_msg("最小外界矩形和外界矩形比较后的边界minx=%d,miny=%d,maxx=%d,maxy=%d\n", minX, minY, maxX, maxY);

    // m6 undoes the offset of cut and m2 is a margin around the card. At 300 dpi they are 70 and
    // 23 pixels, so minY = 100 starts at row 147 and maxY = 800 ends at row 893. A region touching
    // the edge of cut may continue in the skipped strip, so there the start is taken from minY +
    // m3, 35 pixels for minY = 0.
    const int m2 = mmToPx(dpi, 2), m3 = mmToPx(dpi, 3), m6 = mmToPx(dpi, 6);
    const int startRow = (minY <= 1) ? std::max(0, minY + m3) : std::max(0, minY + m6 - m2);
    const int startCol = (minX <= 1) ? std::max(0, minX + m3) : std::max(0, minX + m6 - m2);
    const int endRow = (maxY + m2 + m6 < page.rows) ? maxY + m2 + m6 : page.rows - 1;
    const int endCol = (maxX + m2 + m6 < page.cols) ? maxX + m2 + m6 : page.cols - 1;
    scani_img_debug_msg("最终裁剪范围 startRows=%d,endRows=%d,startCols=%d,endCols=%d\n", startRow, endRow, startCol,
                        endCol);
    if (startRow >= endRow || startCol >= endCol) {
        scani_img_debug_msg("ID_IDImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    cv::Mat sub = page(cv::Range(startRow, endRow), cv::Range(startCol, endCol));
    rotateArbitrarilyAngle(sub, area, rotated.angle);
    // After the first turn the rectangle's width side is level. If the height is the longer side,
    // the card stands on end and needs another quarter turn.
    if (rotated.size.height > rotated.size.width) {
        scani_img_debug_msg("旋转90度\n");
        rotateArbitrarilyAngle(area, area, 90);
    }
    return 0;
}

// Repeats the search on the straightened area, where the upright box alone is enough, and adds 2
// mm on each side as far as the area reaches. Returns kNoContour when nothing dark is left, which
// the caller treats like a page without a card.
int cropIDImg(cv::Mat area, cv::Mat& card, int dpi, int thre)
{
    scani_img_debug_msg("第二次寻找轮廓四个顶点\n");
    cv::RotatedRect rotated;
    cv::Rect r;
    const int rc = Getcorner(area, rotated, r, thre);
    if (rc != 0)
        return rc;
    const int m2 = mmToPx(dpi, 2);
    const int startRow = (r.y - m2 >= 0) ? r.y - m2 : 0;
    const int endRow = (r.y + r.height + m2 < area.rows) ? r.y + r.height + m2 : area.rows - 1;
    const int startCol = (r.x - m2 >= 0) ? r.x - m2 : 0;
    const int endCol = (r.x + r.width + m2 < area.cols) ? r.x + r.width + m2 : area.cols - 1;
    scani_img_debug_msg("startRows=%d,endRows=%d,startCols=%d,endCols=%d\n", startRow, endRow, startCol, endCol);
    if (startRow >= endRow || startCol >= endCol)
        return IMGALGO_ERR_EMPTYIMAGE;
    // The clone gives the card its own packed pixels, independent of area.
    card = area(cv::Range(startRow, endRow), cv::Range(startCol, endCol)).clone();
    return card.empty() ? IMGALGO_ERR_EMPTYIMAGE : 0;
}

// The limits are wide around 85.6 x 54 mm because the crop carries a 2 mm margin on each side. At
// 300 dpi, 708 to 1181 columns and 413 to 885 rows pass. The upper limits also keep a card within
// idCardOutputCapacity, so raising them means raising that too.
bool idCardJudge(cv::Mat& card, int dpi)
{
    const double k = dpi / 25.4;
    return card.cols >= static_cast<int>(60 * k) && card.cols <= static_cast<int>(100 * k) &&
           card.rows >= static_cast<int>(35 * k) && card.rows <= static_cast<int>(75 * k);
}

int arrayToMat(int rows, int cols, int channels, const unsigned char* bytes, cv::Mat& image)
{
    if (rows <= 0 || cols <= 0 || bytes == nullptr || (channels != 1 && channels != 3))
        return IMGALGO_ERR_EMPTYIMAGE;
    image = cv::Mat(rows, cols, channels == 3 ? CV_8UC3 : CV_8UC1,
                    channels == 3 ? cv::Scalar(255, 255, 255) : cv::Scalar(255));
    if (image.empty())
        return IMGALGO_ERR_EMPTYIMAGE;
    // The bytes must be packed rows, since the new image has no gaps either and is filled in one
    // copy.
    memcpy(image.data, bytes, static_cast<size_t>(rows) * cols * channels);
    return 0;
}

int getTemplateImg(int dpi, cv::Mat& templ)
{
    const IdCardTemplate* t = idCardTemplateFor(dpi);
    if (t == nullptr || arrayToMat(t->rows, t->cols, 1, t->bytes, templ) != 0) {
        scani_img_debug_msg("ID_img_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    return 0;
}

// Compares the card with the label block as stored and turned by 180 degrees, so the emblem side
// is recognised either way up. found stays 0 when neither score passes the level, and location is
// then not written.
int judgePositiveOrNegative(cv::Mat card, int& found, cv::Point& location, int dpi)
{
    cv::Mat upright;
    int rc = getTemplateImg(dpi, upright);
    if (rc != 0)
        return rc;
    cv::Mat turned;
    cv::flip(upright, turned, -1);
    cv::Mat gray = toGray(card);
    if (gray.empty())
        return IMGALGO_ERR_EMPTYIMAGE;
    found = 0;
    // A card smaller than the template cannot hold the label block.
    if (gray.rows < upright.rows || gray.cols < upright.cols)
        return 0;
    cv::Mat r1, r2;
    cv::matchTemplate(gray, upright, r1, cv::TM_CCOEFF_NORMED);
    cv::matchTemplate(gray, turned, r2, cv::TM_CCOEFF_NORMED);
    double max1 = 0, max2 = 0;
    cv::Point loc1, loc2;
    cv::minMaxLoc(r1, nullptr, &max1, nullptr, &loc1);
    cv::minMaxLoc(r2, nullptr, &max2, nullptr, &loc2);
    scani_img_debug_msg("match upright=%f, turned=%f\n", max1, max2);
    if (max1 > kMatchLevel || max2 > kMatchLevel) {
        found = 1;
        // The position is the top-left corner of the better match; which of the two templates won
        // is not reported.
        location = (max1 > max2) ? loc1 : loc2;
    }
    return 0;
}

// Decides by the row of the match alone. On a card of 680 rows a block starting at row 500 leaves
// it as it is, and one starting at row 100 turns it by 180 degrees.
void nationalEmblemProcess(cv::Mat& card, cv::Point location)
{
    // The label block belongs in the lower half: found in the upper half,
    // the card lies upside down.
    if (location.y <= card.rows / 2)
        cv::flip(card, card, -1);
}

// Used when no label block was found. It counts tall dark shapes in the top quarter and left 68
// percent of the card, and takes many of them as the sign of an upside-down card.
int personalInformationProcess(cv::Mat& card)
{
    const int rows = static_cast<int>(0.25 * card.rows);
    const int cols = static_cast<int>(0.68 * card.cols);
    if (rows <= 0 || cols <= 0) {
        scani_img_debug_msg("ID_img_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    cv::Mat region = card(cv::Range(0, rows), cv::Range(0, cols));
    cv::Mat gray = toGray(region);
    if (gray.empty()) {
        scani_img_debug_msg("ID_img_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    cv::Mat binary;
    cv::threshold(gray, binary, 128, 255, cv::THRESH_BINARY_INV);
    if (binary.empty()) {
        scani_img_debug_msg("ID_binaryImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(binary, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // For a card of 1060 x 690 the region is 720 x 172 and tall is 24, so shapes of 25 rows or
    // more count. It takes 15 of them to turn the card.
    const int tall = static_cast<int>(0.14 * rows);
    int marks = 0;
    for (const auto& c : found) {
        if (cv::boundingRect(c).height > tall)
            ++marks;
    }
    scani_img_debug_msg("tall marks=%d\n", marks);
    if (marks > kTallMarkLimit)
        cv::flip(card, card, -1);
    return 0;
}

// Adds white columns on the right up to the next multiple of 4: 1061 becomes 1064, and 1060 stays.
void alignmentOfWidth(cv::Mat& card)
{
    if (card.cols % 4 != 0) {
        cv::Mat wide;
        cv::copyMakeBorder(card, wide, 0, 0, 0, 4 - card.cols % 4, cv::BORDER_CONSTANT, white(card));
        card = wide;
    }
}

// Locates the card roughly on the page, crops it again after straightening, and checks its size
// before deciding its orientation. Finding no card is a normal result with its own output;
// negative codes from the helpers end the call.
int IDCardscanDeskew(unsigned char* data, unsigned char* out, IMG_INFO_IDCARDSCAN* info)
{
    scani_img_debug_msg("身份证纠偏启动***********************************\n");
    imgalgo_log_version();
    if (data == nullptr || out == nullptr || info == nullptr) {
        scani_img_debug_msg("输入画像为空\n");
        return IMGALGO_ERR_NODATA;
    }
    if (const int rc = imgalgo_check_layout(info, true, kImgAlgoGreyInitLog, kImgAlgoColourInitLog))
        return rc;
    cv::Mat src = imgalgo_make_image(info->inputDataHeight, info->inputDataWidth, info->inputDataChannels);
    if (src.empty()) {
        scani_img_debug_msg("ID_srcImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    const int dpi = static_cast<int>(info->inputDataDPI);
    if (dpi != 75 && dpi != 150 && dpi != 200 && dpi != 300 && dpi != 600) {
        scani_img_debug_msg("DPI error\n");
        return IDCARD_ERR_DPI;
    }
    copyDataToMat(data, src, info);
    scani_img_debug_msg("inputDataHeight=%u, inputDataWidth=%u, inputDataChannels=%u, inputDataLineByte=%u, "
                        "inputDataByteSize=%u, inputDataDPI=%u, thre=%u\n",
                        info->inputDataHeight, info->inputDataWidth, info->inputDataChannels, info->inputDataLineByte,
                        info->inputDataByteSize, info->inputDataDPI, info->thre);

    const int border = mmToPx(dpi, 6);
    scani_img_debug_msg("border = %d\n", border);
    // Without this check the ranges below would be empty or reversed.
    if (border >= src.rows || border >= src.cols) {
        scani_img_debug_msg("ID_cutSrcImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    // Only the top and left strips are dropped. getIDArea adds the same 6 mm back, so the two
    // values must change together.
    cv::Mat cut = src(cv::Range(border, src.rows), cv::Range(border, src.cols)).clone();

    cv::Mat card;
    bool haveCard = false;
    cv::Mat area;
    int rc = getIDArea(src, cut, area, dpi, info->thre);
    if (rc < 0 || (rc == 0 && area.empty())) {
        scani_img_debug_msg("ID_IDareaImg_申请内存失败\n");
        return rc < 0 ? rc : IMGALGO_ERR_EMPTYIMAGE;
    }
    if (rc == 0) {
        rc = cropIDImg(area, card, dpi, info->thre);
        if (rc < 0) {
            scani_img_debug_msg("ID_cropIDImg_申请内存失败\n");
            return rc;
        }
        // A second search without a contour and a crop of the wrong size both fall back to the
        // default area.
        haveCard = (rc == 0) && idCardJudge(card, dpi);
    }

    const uint64_t capacity = idCardOutputCapacity(info->inputDataDPI, info->inputDataChannels);
    if (!haveCard) {
        // No card of plausible size (or nothing at all) on the page: copy
        // the default area from the top-left corner.
        scani_img_debug_msg("不是身份证");
        // The output size is set before the page is checked, so it also holds the wanted size when
        // IDCARD_ERR_PAGE_SMALL is returned.
        defaultOutput(dpi, info);
        if (info->outputImgWidth > info->inputDataWidth || info->outputImgHeight > info->inputDataHeight) {
            scani_img_debug_msg("page smaller than the default area\n");
            return IDCARD_ERR_PAGE_SMALL;
        }
        cv::Mat corner = src(cv::Range(0, static_cast<int>(info->outputImgHeight)),
                             cv::Range(0, static_cast<int>(info->outputImgWidth)));
        if (corner.total() * corner.elemSize() > capacity)
            return IDCARD_ERR_PAGE_SMALL;
        copyDataToDst(out, corner, info);
        info->IDCard = 0;
        return 0;
    }

    int found = 0;
    cv::Point location;
    rc = judgePositiveOrNegative(card, found, location, dpi);
    if (rc != 0) {
        scani_img_debug_msg("ID_cropIDImg_申请内存失败\n");
        return rc;
    }
    // The label block tells the emblem side from the other one, and each side has its own test for
    // being upside down.
    if (found) {
        nationalEmblemProcess(card, location);
    } else {
        rc = personalInformationProcess(card);
        if (rc != 0) {
            scani_img_debug_msg("ID_cropIDImg_申请内存失败\n");
            return rc;
        }
    }
    // Has to follow the turning steps, or the white columns could end up on the left.
    alignmentOfWidth(card);
    // A plausible card always fits the output buffer; keep it so.
    if (card.total() * card.elemSize() > capacity)
        return IMGALGO_ERR_EMPTYIMAGE;
    copyDataToDst(out, card, info);
    info->IDCard = 1;
    return 0;
}
