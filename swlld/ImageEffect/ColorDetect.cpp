// Colour detection over block means of a 24-bit page.
#include "ColorDetect.h"

#include <algorithm>

#include "ImgAlgoCommon.h"

namespace {
// Decides whether a page is colour or mono from the average colour of square blocks, which evens
// out single stray pixels. acsFir_new copies the page into a matrix, has WhiteAndColorCount tally
// it once with small and once with large blocks, and turns each tally into a share of coloured
// blocks among the non-white ones. Either share reaching kColorRatio makes the page colour.
constexpr int kSmallBlock = 16;
constexpr int kLargeBlock = 64;
constexpr double kColorRatio = 0.04;

// Leaving white blocks out of the divisor keeps a small coloured area on a mostly empty page from
// being diluted. The equality test also covers a page smaller than one block, where both counts
// are 0 and the division would be 0 / 0.
double colorRatio(int blocks, int white, int color, const char* blackLog)
{
    if (blocks == white) {
        scani_img_debug_msg("%s", blackLog);
        return 0.0;
    }
    return static_cast<double>(color) / static_cast<double>(blocks - white);
}
}  // namespace

// Tallies whole blocks only: at block size 16 a row of 100 pixels gives 6 blocks and its last 4
// columns are ignored. The image must hold three 8-bit channels and blockSize must not be zero.
// Both counts restart at 0 on every call.
int WhiteAndColorCount(cv::Mat image, int blockSize, int& whiteCount, int& colorCount, int spreadThreshold,
                       int whiteThreshold)
{
    whiteCount = 0;
    colorCount = 0;
    const int across = image.cols / blockSize;
    const int down = image.rows / blockSize;
    const int area = blockSize * blockSize;
    for (int by = 0; by < down; ++by) {
        for (int bx = 0; bx < across; ++bx) {
            long sum[3] = {0, 0, 0};
            for (int y = by * blockSize; y < (by + 1) * blockSize; ++y) {
                // Asks for each row's start through ptr, so rows need not be contiguous in memory.
                const unsigned char* p = image.ptr<unsigned char>(y) + static_cast<size_t>(bx) * blockSize * 3;
                for (int x = 0; x < blockSize; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const int m0 = static_cast<int>(sum[0] / area);
            const int m1 = static_cast<int>(sum[1] / area);
            const int m2 = static_cast<int>(sum[2] / area);
            const int lo = std::min({m0, m1, m2});
            const int hi = std::max({m0, m1, m2});
            // The two tests are independent. With a white threshold of 200 and a spread threshold
            // of 10, means of 240, 230 and 220 count as both white and coloured.
            if (lo >= whiteThreshold)
                ++whiteCount;
            if (hi - lo > spreadThreshold)
                ++colorCount;
        }
    }
    return 0;
}

int acsFir_new(unsigned char* data, IMG_INFO_ACS* info, int* isColor)
{
    scani_img_debug_msg("acs开始\n");
    imgalgo_log_version();
    scani_img_debug_msg("确定输入参数\n");
    // Must precede the logging, which reads through info; data is tested only afterwards, so the
    // parameters are logged even when there is no page. isColor is written only on success.
    if (info == nullptr || isColor == nullptr)
        return IMGALGO_ERR_NODATA;
    imgalgo_log_layout(info);
    scani_img_debug_msg("aACSThres=%d,%d,%d,%d\n", info->aACSThres[0], info->aACSThres[1], info->aACSThres[2],
                        info->aACSThres[3]);
    scani_img_debug_msg("aBlockSize=%d,%d\n", info->aBlockSize[0], info->aBlockSize[1]);
    scani_img_debug_msg("bLogoDetectionEn=%d\n", info->bLogoDetectionEn);
    scani_img_debug_msg("aRGBBias=%d,%d,%d\n", info->aRGBBias[0], info->aRGBBias[1], info->aRGBBias[2]);

    if (data == nullptr)
        return IMGALGO_ERR_NODATA;
    // Colour pages only; a stride shorter than a row of pixels would make
    // the copy read past the buffer.
    if (const int rc = imgalgo_check_layout(info, false, nullptr, nullptr))
        return rc;

    cv::Mat src;
    // A page with zero width or height leaves src empty and ends in the error return below.
    if (info->inputDataHeight > 0 && info->inputDataWidth > 0)
        src.create(static_cast<int>(info->inputDataHeight), static_cast<int>(info->inputDataWidth), CV_8UC3);
    if (src.empty()) {
        scani_img_debug_msg("acs_src_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    imgalgo_copy_in(data, src, info->inputDataLineByte, info->inputDataByteSize);

    int smallWhite = 0, smallColor = 0, largeWhite = 0, largeColor = 0;
    // Each block size has its own spread threshold, entry 0 for small and 1 for large, while entry
    // 2 is the white level for both.
    WhiteAndColorCount(src, kSmallBlock, smallWhite, smallColor, info->aACSThres[0], info->aACSThres[2]);
    WhiteAndColorCount(src, kLargeBlock, largeWhite, largeColor, info->aACSThres[1], info->aACSThres[2]);

    // Must round down exactly as WhiteAndColorCount does, or the ratios would count blocks it
    // never visited.
    const int smallBlocks = (src.cols / kSmallBlock) * (src.rows / kSmallBlock);
    const int largeBlocks = (src.cols / kLargeBlock) * (src.rows / kLargeBlock);
    const double smallRatio =
        colorRatio(smallBlocks, smallWhite, smallColor, "SmallBlockNum - SmallWhiteCount == 0 ,blackpage");
    const double largeRatio =
        colorRatio(largeBlocks, largeWhite, largeColor, "LargeBlockNum - LargeWhiteCount == 0 ,blackpage");
    scani_img_debug_msg("# of Small Color Blocks Ratio: %f\n", smallRatio);
    scani_img_debug_msg("# of Large Color Blocks Ratio: %f\n", largeRatio);

    // With 225 large blocks, 200 of them white, a single coloured one gives 1 / 25 = 0.04 and is
    // enough. Testing large blocks first affects only which message is logged.
    if (largeRatio >= kColorRatio) {
        scani_img_debug_msg("Document is classified as 'Color Document (Large Block)\n");
        *isColor = 1;
    } else if (smallRatio >= kColorRatio) {
        scani_img_debug_msg("Document is classified as 'Color Document (Small Block)\n");
        *isColor = 1;
    } else {
        scani_img_debug_msg("Document is mono\n");
        *isColor = 0;
    }
    scani_img_debug_msg("acs结束\n");
    return IMGALGO_OK;
}
