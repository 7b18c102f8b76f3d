// Automatic crop: finds the rectangle that holds a page's content and cuts it out.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "ImgAlgoCommon.h"

struct CROP_IMG_INFO {
    uint32_t cropImgHeight;     // out: rows of the rectangle
    uint32_t cropImgWidth;      // out: columns of the rectangle
    uint8_t cropImgChannels;    // in: the page's channel count
    uint32_t cropImgStartCols;  // out: first column in the page
    uint32_t cropImgStartRows;  // out: first row in the page
    uint32_t cropImgLineByte;   // out: width x channels (packed)
    uint32_t cropImgByteSize;   // out: width x height x channels
};

// Computes the crop rectangle of a grey or colour page (threshold info->thre:
// pixels above it are background). Returns 0, -4, -5, -6 or -7; the crop
// record is written only on 0.
int getScanCropSize(unsigned char* data, IMG_INFO* info, CROP_IMG_INFO* crop);

// Copies the rectangle of crop out of the page into out, packed; out must
// hold crop->cropImgByteSize bytes. Returns 0, -4, -5, -6 or -7.
int getScanCropImage(unsigned char* data, IMG_INFO* info, CROP_IMG_INFO* crop, unsigned char* out);

int findCrop(const cv::Mat& page, CROP_IMG_INFO* crop, int channels, int thre);

// View of rows rowStart..rowEnd and columns colStart..colEnd (ends exclusive),
// ends clamped to the image and starts to 0.
cv::Mat cropimg(const cv::Mat& image, int colStart, int colEnd, int rowStart, int rowEnd);
