// Table data of the tone conversions: halftone threshold matrices and the low-resolution tone curve.
#pragma once

#include <cstdint>

constexpr int kHalftoneSize = 128;

// 128 x 128 threshold matrix: every value 1..255 occurs 64 or 65 times
// (64 of the values 65 times); a pixel is white when its value reaches the
// entry.
extern const uint8_t (&halftoneTable)[kHalftoneSize][kHalftoneSize];
// halftoneTable with every entry above 253 lowered to 253 (platforms 11, 13, 14, 15).
extern const uint8_t (&halftoneTable_9086)[kHalftoneSize][kHalftoneSize];

// Tone curve applied before halftoning pages below 300 dpi.
extern const uint8_t LUT[256];
