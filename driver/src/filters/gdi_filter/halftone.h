// Ordered-dither halftoning of 8-bit gray pages into printer dots.
#pragma once

#include <cstddef>
#include <cstdint>

// Halftones srcImgHpixels lines of srcImgWbytes gray pixels (255 white)
// into the output (every byte of it written), packed from the most significant bit: one
// bit per pixel (1 = printed dot), or on platform M with b1200dpi two bits
// per pixel. realImgWByte is the width of the real raster: with bNegative
// on platforms C and Z only bytes within it are inverted. Adds the printed
// dots to gImageCoverage (platforms C and Z). The output must hold
// srcImgWbytes x srcImgHpixels bits (twice that in 2-bit mode). Writes the
// line of HalftoneNote first. Returns 0 without work for an absent buffer or
// platform 0, else 1.
int HalftoneDither(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                   unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi,
                   int platform);

// Two bits per pixel (four levels, first pixel in the two most significant
// bits) with the 600 dpi screen, every byte of the output written, for the QE group's 2-bit pages when the
// colour-management library is absent. Adds the pixels of a nonzero level
// to gImageCoverage. Returns 0 for an absent buffer, else 1.
int HalftoneDither2Bit(const unsigned char* pSrcImgData, uint32_t srcImgWbytes,
                       uint32_t srcImgHpixels, unsigned char* pTarImgData, int bNegative);

// The DEBUG line that names the screens of the platform's model.
void HalftoneNote(int platform);

// The halftoning of HalftoneDither (Kind::Dither) or HalftoneDither2Bit
// (Kind::TwoBit) one page line at a time, in any order, for pages whose
// lines are whole bytes of output: the same dots, the same coverage.
class LineHalftone {
public:
    enum class Kind { Dither, TwoBit };
    // Prepares a page of lines `width` pixels wide whose output lines follow
    // each other in `out`. False when the page cannot be done line by line:
    // no output, a width that is not a multiple of 8, or platform 0 for
    // Kind::Dither.
    bool begin(Kind kind, uint32_t width, unsigned char* out, uint32_t realWidth, int negative, int b1200dpi,
               int platform);
    // Halftones the gray line `y` of the page into output line y.
    void line(uint32_t y, const unsigned char* gray);
    // Adds the page's printed dots to gImageCoverage where the page function
    // does.
    void end();

private:
    const unsigned char* m_table = nullptr;
    uint32_t m_stride = 0;
    uint32_t m_period = 1;
    unsigned char* m_out = nullptr;
    uint32_t m_width = 0;
    size_t m_lineBytes = 0;
    bool m_twoBit = false;
    bool m_negative = false;
    bool m_atOrBelow = false;
    bool m_count = false;
    uint32_t m_invertedBytes = 0;
    uint64_t m_printed = 0;
};
