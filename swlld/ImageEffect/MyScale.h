// Bilinear rescaling of a raw page band.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

struct MY_SCALE_IMG_INFO {
    uint32_t inputImgH;
    uint32_t inputImgW;
    uint8_t inChannels;  // 1 or 3
    uint8_t colorMode;   // 0 grey (1 channel), 1 colour (3 channels)
    uint32_t inDataLineByte;
    uint32_t inDataByteSize;  // must equal inputImgH x inDataLineByte
    uint32_t outputImgH;
    uint32_t outputImgW;
    uint32_t outDataLineByte;
    uint32_t outDataByteSize;
};

enum {
    MYSCALE_ERR_BYTESIZE = -1,  // input rows x stride differs from the byte size (or a size is 0)
    MYSCALE_ERR_NOBUFFER = -2,  // no input or no output buffer
    MYSCALE_ERR_MODE = -3,      // colorMode other than 0 or 1, or not matching inChannels
};

// Resizes the input band to outputImgW x outputImgH with bilinear
// interpolation into out (at the output stride). Returns 0, -1, -2 or -3.
int myScale(unsigned char* data, unsigned char* out, MY_SCALE_IMG_INFO* info);

void copyDataToMat(unsigned char* data, cv::Mat& image, MY_SCALE_IMG_INFO* info);
void copyDataToBuff(unsigned char* out, cv::Mat& image, MY_SCALE_IMG_INFO* info);
