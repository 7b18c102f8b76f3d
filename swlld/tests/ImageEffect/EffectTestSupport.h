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
