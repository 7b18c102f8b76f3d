// Blank page detection: a page is blank when it hardly varies and holds no dark object.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

struct IMG_INFO_BLANKPAGE {
    uint32_t inputDataHeight;
    uint32_t inputDataWidth;
    uint8_t inputDataChannels;  // 1 grey, 3 colour
    uint32_t inputDataLineByte;
    uint32_t inputDataByteSize;
    uint32_t inputDataDPI;
    uint8_t thre;  // pixels at or below it are dark
};

// *isBlank 1 blank, 0 not blank, written only when the result is 0.
// Returns 0, -4, -5, -6 or -7 (see ImgAlgoCommon.h).
int blankPageDetect(unsigned char* data, IMG_INFO_BLANKPAGE* info, int* isBlank);

void copyDataToMat(unsigned char* data, cv::Mat& image, IMG_INFO_BLANKPAGE* info);
// Average of the channels' standard deviations; writes only standard.
int meanAndStandard(cv::Mat image, float& mean, float& standard);
// Adds to count the dark objects (closed with a 7 x 7 kernel) whose bounding
// box is larger than the minimum area for dpi. Returns 0 or -7.
int contours(cv::Mat image, int& count, int dpi, int thre);
