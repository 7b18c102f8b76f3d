// Noise removal: clears small dark specks and returns the page in black and white.
#pragma once

#include "ImgAlgoCommon.h"

// Removes dark specks whose closed region has a contour area below R x R
// (R = noiseSize mm in pixels; closeSize mm joins strokes of text) and writes
// the page binarised at thre (0 or 255) into out with the input's stride.
// Only 8-bit grey pages. Returns 0, -4, -5, -6 or -7; out untouched on failure.
int noiseRemove(unsigned char* data, unsigned char* out, IMG_INFO* info, double noiseSize, double closeSize,
                int thre);
