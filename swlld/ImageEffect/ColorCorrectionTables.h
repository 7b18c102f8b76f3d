// The three built-in 33 x 33 x 33 colour lookup tables of colour correction.
#pragma once

// Node (a, b, c) (a for the first byte of a pixel) sits at
// ((a * 33 + b) * 33 + c) * 3; each node holds three outputs 0..255.
// Node index i stands for input 8 * i (i < 32) and 255 (i = 32).
constexpr int kColorLutNodes = 33;
constexpr int kColorLutSize = kColorLutNodes * kColorLutNodes * kColorLutNodes * 3;

extern const int* const rgb2srgb33_image;  // mode 0: photographs and general images
extern const int* const rgb2srgb33test;    // mode 1: neutral
extern const int* const rgb2srgb33_word;   // mode 2: text documents

// Input value that node index i stands for.
constexpr int colorLutNodeValue(int i)
{
    return i >= 32 ? 255 : 8 * i;
}
