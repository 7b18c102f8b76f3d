// Noise removal on a grey page.
#include "NoiseRemove.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {
constexpr int kPaintBorder = 2;  // white border painted around a removed speck
}

int noiseRemove(unsigned char* data, unsigned char* out, IMG_INFO* info, double noiseSize, double closeSize,
                int thre)
{
    scani_img_debug_msg("噪点去除启动***********************************\n");
    imgalgo_log_version();
    if (data == nullptr || out == nullptr || info == nullptr)
        return IMGALGO_ERR_NODATA;
    scani_img_debug_msg("inputDataDPI=%u\n", info->inputDataDPI);
    scani_img_debug_msg("inputDataByteSize=%u\n", info->inputDataByteSize);
    scani_img_debug_msg("inputDataChannels=%u\n", info->inputDataChannels);
    scani_img_debug_msg("inputDataLineByte=%u\n", info->inputDataLineByte);
    scani_img_debug_msg("thre=%d\n", thre);
    scani_img_debug_msg("noiseSize=%f\n", noiseSize);
    scani_img_debug_msg("closeSize=%f\n", closeSize);

    // A height or width of 0 ends here with IMGALGO_ERR_EMPTYIMAGE, ahead of the layout checks.
    cv::Mat src = imgalgo_make_image(info->inputDataHeight, info->inputDataWidth, 1);
    if (src.empty()) {
        scani_img_debug_msg("noiseRemove_srcImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    if (!imgalgo_size_matches(info->inputDataHeight, info->inputDataLineByte, info->inputDataByteSize)) {
        imgalgo_log_size_warning();
        return IMGALGO_ERR_BYTESIZE;
    }
    if (info->inputDataChannels != 1) {
        scani_img_debug_msg("通道数错误，请输入单通道画像\n");
        return IMGALGO_ERR_CHANNELS;
    }
    // The byte size check ties height to stride but ignores the width: 5 rows of stride 10 match
    // 50 bytes even for a width of 20. This test must therefore pass before copyDataToMat reads
    // the rows.
    if (!imgalgo_stride_ok(info->inputDataWidth, 1, info->inputDataLineByte)) {
        imgalgo_log_size_warning();
        return IMGALGO_ERR_BYTESIZE;
    }
    copyDataToMat(data, src, info);

    cv::Mat mask;
    // Inverted, because findContours traces non-zero pixels: values up to thre become 255, paper
    // becomes 0.
    cv::threshold(src, mask, thre, 255, cv::THRESH_BINARY_INV);
    if (mask.empty()) {
        scani_img_debug_msg("noiseRemove_threImg_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    // A closing size below one pixel (or a resolution of 0) closes nothing.
    const int k = static_cast<int>(info->inputDataDPI * closeSize / 25.4);
    // At 300 dpi a closeSize of 0.5 gives 5.9, cut to k = 5. Closing changes the mask alone; the
    // output is thresholded from src again, so joined strokes do not appear in it.
    if (k >= 1) {
        if (const int rc = imgalgo_morph_square(mask, cv::MORPH_CLOSE, k, "noiseRemove_kernel_申请内存失败\n"))
            return rc;
    }
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(mask, found, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);

    // The limit is in pixels: 0.5 mm at 300 dpi gives r = 5 and an area limit of 25. With r = 0 no
    // area lies below the limit and nothing is removed.
    const int r = static_cast<int>(info->inputDataDPI * noiseSize / 25.4);
    scani_img_debug_msg("contoursR = %d\n", r);
    scani_img_debug_msg("contoursSize = %d\n", r * r);

    cv::Mat dst;
    cv::threshold(src, dst, thre, 255, cv::THRESH_BINARY);
    if (dst.empty()) {
        scani_img_debug_msg("noiseRemove_dstImg1_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    int noise = 0;
    // contourArea measures the polygon through the border pixels' centres, so a lone pixel has
    // area 0 and a solid 5 x 5 blob 16. With a limit of 25 that blob goes, while a 6 x 6 one (area
    // 25) stays.
    for (const auto& c : found) {
        if (static_cast<int>(cv::contourArea(c)) >= r * r)
            continue;
        ++noise;
        const cv::Rect b = cv::boundingRect(c);
        // Clamped so that the range stays inside the page. A speck at x = 10, 3 wide, clears
        // columns 8 to 14; everything dark in that rectangle of dst turns white, but the contours
        // were taken earlier and do not change.
        const int x0 = std::max(0, b.x - kPaintBorder);
        const int y0 = std::max(0, b.y - kPaintBorder);
        // Near the right or bottom edge the square runs to the last column
        // or row inclusive, so a speck on the edge itself is cleared too.
        const int xe = std::min(b.x + b.width + kPaintBorder, dst.cols);
        const int ye = std::min(b.y + b.height + kPaintBorder, dst.rows);
        if (xe > x0 && ye > y0)
            dst(cv::Range(y0, ye), cv::Range(x0, xe)).setTo(255);
    }
    scani_img_debug_msg("检测到噪声个数 = %d\n", noise);
    copyDataToDst(out, dst, info);
    return IMGALGO_OK;
}
