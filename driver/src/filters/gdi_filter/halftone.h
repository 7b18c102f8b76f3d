// Ordered-dither halftoning of 8-bit gray pages into printer dots.
#pragma once

#include <cstdint>

// Halftones srcImgHpixels lines of srcImgWbytes gray pixels (255 white)
// into the zero-filled output, packed from the most significant bit: one
// bit per pixel (1 = printed dot), or on platform M with b1200dpi two bits
// per pixel. realImgWByte is the width of the real raster: with bNegative
// on platforms C and Z only bytes within it are inverted. Adds the printed
// dots to gImageCoverage (platforms C and Z). The output must hold
// srcImgWbytes x srcImgHpixels bits (twice that in 2-bit mode). Returns 0
// without work for an absent buffer or platform 0, else 1.
int HalftoneDither(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                   unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi,
                   int platform);

// Two bits per pixel (four levels, first pixel in the two most significant
// bits) with the 600 dpi screen, for the QE group's 2-bit pages when the
// colour-management library is absent. Adds the pixels of a nonzero level
// to gImageCoverage. Returns 0 for an absent buffer, else 1.
int HalftoneDither2Bit(const unsigned char* pSrcImgData, uint32_t srcImgWbytes,
                       uint32_t srcImgHpixels, unsigned char* pTarImgData, int bNegative);
