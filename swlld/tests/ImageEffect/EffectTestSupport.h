// Helpers shared by the image effect tests: a private log folder and synthetic pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CImageEffect.h"

namespace effect_testing {

// Points KOVREL_ROOT at a private folder (with tmp/ inside) for the whole
// test program, so the engine's logs never reach the real /tmp.
void usePrivateLogFolder();
// The private folder chosen by usePrivateLogFolder.
std::string privateRoot();

// A cleared page record.
ImageInfo pageInfo(UINT8 bits, UINT32 width, UINT32 height, UINT32 lineBytes, UINT32 dpi = 300);

// Bytes of an 8-bit or 24-bit image as an unpadded (or padded) buffer.
std::vector<uint8_t> toBuffer(const cv::Mat& image, UINT32 lineBytes = 0);
// An image of rows x cols from a buffer with the given stride.
cv::Mat fromBuffer(const std::vector<uint8_t>& buf, int rows, int cols, int channels, UINT32 lineBytes);

}  // namespace effect_testing

namespace effect_testing {

// A white grey page of printed text lines (words in a plain font, about
// 10 points at 300 dpi), margins of `margin` pixels.
cv::Mat textPage(int rows, int cols, unsigned seed, int margin = 100);
// The page turned by angle degrees (OpenCV's sense: positive turns the
// picture counter-clockwise), white where nothing is.
cv::Mat turned(const cv::Mat& page, double angle);
// Contents of the algorithms' debug log written so far.
std::string imgLog();

}  // namespace effect_testing
