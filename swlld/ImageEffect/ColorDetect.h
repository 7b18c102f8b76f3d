// Colour detection: tells a colour document from a mono document.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

struct IMG_INFO_ACS {
    uint32_t inputDataHeight;
    uint32_t inputDataWidth;
    uint32_t inputDataChannels;  // must be 3
    uint32_t inputDataLineByte;
    uint32_t inputDataByteSize;
    int aACSThres[4];   // [0] small block spread, [1] large block spread, [2] white level, [3] unused
    int aBlockSize[2];  // logged only
    int bLogoDetectionEn;  // logged only
    int aRGBBias[3];    // logged only
};

// Decides whether a 24-bit page is a colour document: *isColor 1 colour,
// 0 mono, written only when the result is 0. Returns 0, -4 (channels not 3),
// -5 (byte size), -6 (no data) or -7 (empty image).
int acsFir_new(unsigned char* data, IMG_INFO_ACS* info, int* isColor);

// Counts whole blockSize x blockSize squares that are white (smallest channel
// mean >= whiteThreshold) and that are coloured (largest minus smallest
// channel mean > spreadThreshold). Returns 0.
int WhiteAndColorCount(cv::Mat image, int blockSize, int& whiteCount, int& colorCount, int spreadThreshold,
                       int whiteThreshold);
