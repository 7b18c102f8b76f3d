// Automatic crop: content is every dark region enclosed by the light background.
#include "AutoCrop.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {
// Finds the rectangle around a page's dark content and cuts it out, in two steps. getScanCropSize
// fills the crop record through findCrop; the caller then provides a buffer of cropImgByteSize
// bytes and passes the same page and record to getScanCropImage. Both load the page with loadPage.
// findCrop turns the background white and treats dark regions as holes in it, whose joint bounds
// plus a margin become the crop.
constexpr int kFrame = 5;          // light frame added around the binarised page
constexpr int kFrameUndo = 6;      // taken off the bounds to return to page coordinates
constexpr int kCropMargin = 16;    // margin kept around the content
constexpr double kMinRegionArea = 100.0;
constexpr int kNoBound = 1000000;

// Creates the page image of a record and copies the buffer in; sets rc on failure.
cv::Mat loadPage(unsigned char* data, IMG_INFO* info, const char* emptyLog, bool logKind, int& rc)
{
    rc = IMGALGO_OK;
    if (data == nullptr || info == nullptr) {
        rc = IMGALGO_ERR_NODATA;
        return cv::Mat();
    }
    // The layout is checked before its height, width and channels are used to create an image.
    rc = imgalgo_check_layout(info, true, logKind ? "灰度\n" : nullptr, logKind ? "彩色\n" : nullptr);
    if (rc != IMGALGO_OK)
        return cv::Mat();
    cv::Mat src = imgalgo_make_image(info->inputDataHeight, info->inputDataWidth, info->inputDataChannels);
    if (src.empty()) {
        scani_img_debug_msg("%s", emptyLog);
        rc = IMGALGO_ERR_EMPTYIMAGE;
        return src;
    }
    copyDataToMat(data, src, info);
    return src;
}
}  // namespace

// The result shares its pixels with image and keeps that image's row stride. A range left empty by
// the clamping gives an empty Mat.
cv::Mat cropimg(const cv::Mat& image, int colStart, int colEnd, int rowStart, int rowEnd)
{
    colStart = std::max(0, colStart);
    rowStart = std::max(0, rowStart);
    colEnd = std::min(image.cols, colEnd);
    rowEnd = std::min(image.rows, rowEnd);
    if (colEnd <= colStart || rowEnd <= rowStart)
        return cv::Mat();
    return image(cv::Range(rowStart, rowEnd), cv::Range(colStart, colEnd));
}

int findCrop(const cv::Mat& page, CROP_IMG_INFO* crop, int channels, int thre)
{
    cv::Mat gray(page.rows, page.cols, CV_8UC1);
    if (gray.empty()) {
        scani_img_debug_msg("cutSize_grayImage_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    if (channels == 3) {
        cv::cvtColor(page, gray, cv::COLOR_RGB2GRAY);
        cv::GaussianBlur(gray, gray, cv::Size(3, 3), 2.0, 2.0, cv::BORDER_DEFAULT);
    } else {
        cv::GaussianBlur(page, gray, cv::Size(3, 3), 2.0, 2.0, cv::BORDER_DEFAULT);
    }
    // Pixels equal to thre turn black, so they count as content.
    cv::threshold(gray, gray, thre, 255, cv::THRESH_BINARY);

    // Opening acts on the white pixels: light gaps too narrow for the kernel turn dark, which
    // joins neighbouring marks into larger regions.
    if (const int rc = imgalgo_morph_square(gray, cv::MORPH_OPEN, 5, "cutSize_kernel_申请内存失败\n"))
        return rc;
    // The frame joins the background into one white area around the page, so dark content touching
    // a page edge is enclosed as well and shows up as a hole.
    cv::copyMakeBorder(gray, gray, kFrame, kFrame, kFrame, kFrame, cv::BORDER_CONSTANT, cv::Scalar(255));

    std::vector<std::vector<cv::Point>> found;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(gray, found, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);

    int top = kNoBound, left = kNoBound, bottom = 0, right = 0;
    // Only the outline of the frame was found, so there is no dark region and the whole page is
    // kept.
    if (found.size() <= 1) {
        top = 0;
        bottom = page.rows;
        left = 0;
        right = page.cols;
    }
    for (size_t i = 1; i < found.size(); ++i) {
        // Contour 0 is the outer edge of the framed background. Its direct children are the dark
        // regions; deeper contours lie inside one of those and cannot widen the bounds.
        if (hierarchy[i][3] != 0 || cv::contourArea(found[i]) < kMinRegionArea)
            continue;
        const cv::Rect r = cv::boundingRect(found[i]);
        top = std::min(top, r.y);
        left = std::min(left, r.x);
        bottom = std::max(bottom, r.y + r.height);
        right = std::max(right, r.x + r.width);
    }
    // Untouched start values mean that no region was large enough, and the page edges are used.
    // OpenCV traces a hole on the white pixels around it: dark columns 100 to 199 lie at 105 to
    // 204 in the frame and their box spans 104 to 205, so left = 104 - 6 = 98 and right = 206 - 6
    // = 200, exclusive.
    top = (top == kNoBound) ? 0 : top - kFrameUndo;
    bottom = (bottom == 0) ? page.rows : bottom - kFrameUndo;
    left = (left == kNoBound) ? 0 : left - kFrameUndo;
    right = (right == 0) ? page.cols : right - kFrameUndo;

    // Subtracts the margin without going below 0: left 98 gives 82, left 10 gives 0.
    const int startCol = std::max(left, kCropMargin) - kCropMargin;
    const int startRow = std::max(top, kCropMargin) - kCropMargin;
    // The margin is added at the far side and cut at the page edge: 200 - 82 + 16 = 134 columns on
    // a wide enough page.
    const int width = std::min(page.cols - startCol, right - startCol + kCropMargin);
    const int height = std::min(page.rows - startRow, bottom - startRow + kCropMargin);

    crop->cropImgStartCols = static_cast<uint32_t>(startCol);
    crop->cropImgStartRows = static_cast<uint32_t>(startRow);
    crop->cropImgWidth = static_cast<uint32_t>(std::max(0, width));
    crop->cropImgHeight = static_cast<uint32_t>(std::max(0, height));
    // Uses the channel count that the caller put into the record, not the channels argument.
    crop->cropImgLineByte = crop->cropImgWidth * crop->cropImgChannels;
    crop->cropImgByteSize = crop->cropImgWidth * crop->cropImgHeight * crop->cropImgChannels;
    return IMGALGO_OK;
}

int getScanCropSize(unsigned char* data, IMG_INFO* info, CROP_IMG_INFO* crop)
{
    scani_img_debug_msg("判断裁剪大小启动***********************************\n");
    imgalgo_log_version();
    if (data == nullptr || info == nullptr || crop == nullptr) {
        scani_img_debug_msg("警告:输入画像为空\n");
        return IMGALGO_ERR_NODATA;
    }
    int rc = IMGALGO_OK;
    cv::Mat src = loadPage(data, info, "cutSize_img_src_申请内存失败\n", true, rc);
    if (rc != IMGALGO_OK)
        return rc;
    imgalgo_log_info(info);
    return findCrop(src, crop, info->inputDataChannels, info->thre);
}

int getScanCropImage(unsigned char* data, IMG_INFO* info, CROP_IMG_INFO* crop, unsigned char* out)
{
    scani_img_debug_msg("获取裁剪画像启动***********************************\n");
    imgalgo_log_version();
    if (crop == nullptr || out == nullptr)
        return IMGALGO_ERR_NODATA;
    int rc = IMGALGO_OK;
    cv::Mat src = loadPage(data, info, "cut_img_src_申请内存失败\n", false, rc);
    if (rc != IMGALGO_OK)
        return rc;
    const int colStart = static_cast<int>(crop->cropImgStartCols);
    const int rowStart = static_cast<int>(crop->cropImgStartRows);
    cv::Mat cut = cropimg(src, colStart, colStart + static_cast<int>(crop->cropImgWidth), rowStart,
                          rowStart + static_cast<int>(crop->cropImgHeight));
    // The clone removes the gaps between the rows of the view, so that a single memcpy can deliver
    // packed rows.
    cv::Mat packed = cut.empty() ? cv::Mat() : cut.clone();
    if (packed.empty()) {
        scani_img_debug_msg("cut_img_src_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    scani_img_debug_msg("startCols=%d, endCols=%d, startRows=%d, endRows=%d, width=%d, height=%d\n", colStart,
                        colStart + packed.cols, rowStart, rowStart + packed.rows, packed.cols, packed.rows);
    // The rectangle is clamped to the page: never copy more than the clone holds.
    const size_t have = packed.total() * packed.elemSize();
    // The record's byte size is the other limit, as out is only promised to hold that much.
    memcpy(out, packed.data, std::min<size_t>(have, crop->cropImgByteSize));
    return IMGALGO_OK;
}
