// Blank page detection by standard deviation and dark objects.
#include "BlankPageDetect.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "ImgAlgoCommon.h"

namespace {
// Decides whether a scanned page is blank. blankPageDetect loads the page, cuts off a margin on
// each side and runs two tests on the rest: meanAndStandard measures how much the brightness
// varies, and contours counts dark objects above a size that depends on the resolution. Failing
// either test makes the page not blank. *isBlank is written only when the function returns
// IMGALGO_OK.
constexpr float kMaxBlankStd = 15.0f;
constexpr double kMarginMm = 3.0;

// Smallest bounding box area (pixels) that counts as an object at a resolution.
int minObjectArea(int dpi)
{
    switch (dpi) {
    case 75:
    case 150:
        return 17;
    case 200:
        return 30;
    case 300:
        return 100;
    case 600:
        return 275;
    case 1200:
        return 400;
    default:
        // At other resolutions any object counts, since a bounding box covers at least one pixel.
        return 0;
    }
}
}  // namespace

void copyDataToMat(unsigned char* data, cv::Mat& image, IMG_INFO_BLANKPAGE* info)
{
    imgalgo_copy_in(data, image, info->inputDataLineByte, info->inputDataByteSize);
}

int meanAndStandard(cv::Mat image, float& mean, float& standard)
{
    (void)mean;
    cv::Mat means, stddevs;
    cv::meanStdDev(image, means, stddevs);
    // Averages the deviations of the channels: 12, 15 and 18 give 15.
    standard = static_cast<float>(cv::mean(stddevs)[0]);
    return 0;
}

int contours(cv::Mat image, int& count, int dpi, int thre)
{
    cv::Mat gray;
    if (const int rc = imgalgo_grey_of(image, gray, "blackpage_grayImage_申请内存失败\n"))
        return rc;

    cv::Mat binary(image.rows, image.cols, CV_8UC1);
    if (binary.empty()) {
        scani_img_debug_msg("blackpage_binaryImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    // Inverted, because findContours looks for white objects: pixels up to and including thre
    // become white.
    cv::threshold(gray, binary, thre, 255, cv::THRESH_BINARY_INV);

    // Closing joins dark marks lying close together, so a broken stroke is measured as one object.
    if (const int rc = imgalgo_morph_square(binary, cv::MORPH_CLOSE, 7, "blackpage_kernel_申请内存失败\n"))
        return rc;

    std::vector<std::vector<cv::Point>> found;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, found, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);

    const int minArea = minObjectArea(dpi);
    for (const auto& c : found) {
        // Adds to count without resetting it, so the caller starts it at 0. The limit itself does
        // not count: at 200 dpi an area of 30 is ignored and 31 is an object.
        if (cv::boundingRect(c).area() > minArea)
            ++count;
    }
    scani_img_debug_msg("函数中检测到的轮廓数量=%d\n", count);
    return 0;
}

int blankPageDetect(unsigned char* data, IMG_INFO_BLANKPAGE* info, int* isBlank)
{
    scani_img_debug_msg("空白页检测启动=======\n");
    imgalgo_log_version();
    scani_img_debug_msg("确定输入参数\n");
    // Checked before the fields are logged, which needs info; data is tested afterwards, so the
    // log shows the fields even when there is no page.
    if (info == nullptr || isBlank == nullptr)
        return IMGALGO_ERR_NODATA;
    imgalgo_log_fields(info);

    if (data == nullptr)
        return IMGALGO_ERR_NODATA;
    if (const int rc = imgalgo_check_layout(info, true, kImgAlgoGreyInitLog, kImgAlgoColourInitLog))
        return rc;
    cv::Mat src = imgalgo_make_image(info->inputDataHeight, info->inputDataWidth, info->inputDataChannels);
    if (src.empty()) {
        scani_img_debug_msg("blackpage_img_src_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    copyDataToMat(data, src, info);

    // Judge only the inner area, 3 mm in from every edge. A page too small to
    // leave an inner area has nothing on it to judge and counts as blank.
    const int margin = static_cast<int>((info->inputDataDPI * kMarginMm) / 25.4);
    int flag = 1;
    if (src.rows > 2 * margin && src.cols > 2 * margin) {
        cv::Mat inner = src(cv::Range(margin, src.rows - margin), cv::Range(margin, src.cols - margin)).clone();
        float mean = 0.0f, standard = 0.0f;
        meanAndStandard(inner, mean, standard);
        int count = 0;
        const int rc = contours(inner, count, static_cast<int>(info->inputDataDPI), info->thre);
        if (rc != 0)
            return rc;
        scani_img_debug_msg("stdNumber=%f, keyPoint=%d\n", standard, count);
        scani_img_debug_msg("输出stdNumber和keyPoint\n");
        // A deviation of exactly 15 still passes as blank.
        flag = (standard > kMaxBlankStd || count > 0) ? 0 : 1;
    } else {
        scani_img_debug_msg("page smaller than its margins, nothing to judge\n");
    }
    scani_img_debug_msg("isBlank=%d\n", flag);
    scani_img_debug_msg("Over***********************************\n");
    *isBlank = flag;
    return IMGALGO_OK;
}
