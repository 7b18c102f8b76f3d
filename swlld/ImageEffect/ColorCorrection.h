// Colour correction through a 33 x 33 x 33 colour lookup table.
#pragma once

#include "ImgAlgoCommon.h"

// The table in use; colorCorrection sets it from its mode (0 image,
// 1 neutral, 2 text). Process-wide, as the driver calls from one thread.
extern const int* RT;

// Maps every pixel of a 24-bit page through the table of the mode, in place;
// padding bytes stay. A mode other than 0..2 keeps the previous table (the
// neutral table before any valid mode). Returns 0, -2 (channels not 3),
// -5 (stride shorter than a row), -6 (no data) or -7 (no row buffer).
int colorCorrection(unsigned char* data, IMG_INFO* info, int mode);

// Replaces one pixel's three bytes by their tetrahedral interpolation in RT.
void RGBtoRGB(unsigned char& c0, unsigned char& c1, unsigned char& c2);
