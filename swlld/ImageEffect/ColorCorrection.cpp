// Colour correction by tetrahedral interpolation in a 3-D lookup table.
#include "ColorCorrection.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ColorCorrectionTables.h"

// Maps the pixels of a three-channel page in place through the table RT points at. colorCorrection
// checks the page, picks the table and walks the rows; for each pixel RGBtoRGB finds the enclosing
// table cell and blends four of its nodes. RT outlives the call, so one page's table also governs
// later direct calls of RGBtoRGB.
const int* RT = nullptr;

namespace {
constexpr int kErrNotColor = -2;

inline const int* node(int a, int b, int c)
{
    return RT + ((a * kColorLutNodes + b) * kColorLutNodes + c) * 3;
}

// Splits a byte into its two neighbouring nodes and a weight f out of 256 towards hi. For 100, lo
// is 12, hi is 13 and f is 128 + 12 = 140. The added v >> 3 stays below one step of 32, so f grows
// with v inside a cell and never exceeds 254.
inline void splitValue(int v, int& lo, int& hi, int& f)
{
    // Without this case 255 would get hi = 33, one past the last node.
    if (v == 255) {
        lo = 32;
        hi = 32;
        f = 0;
    } else {
        lo = v >> 3;
        hi = lo + 1;
        f = ((v & 7) << 5) + (v >> 3);
    }
}
}  // namespace

void RGBtoRGB(unsigned char& c0, unsigned char& c1, unsigned char& c2)
{
    if (RT == nullptr)
        RT = rgb2srgb33test;
    int i0, j0, f0, i1, j1, f1, i2, j2, f2;
    splitValue(c0, i0, j0, f0);
    splitValue(c1, i1, j1, f1);
    splitValue(c2, i2, j2, f2);

    const int* p0 = node(i0, i1, i2);
    const int* p1 = node(j0, j1, j2);
    const int* a;
    const int* b;
    int w1, w2, w3;
    // The order of the weights picks the path from p0 to p1, stepping first along the channel with
    // the largest weight. On a tie the node in doubt gets weight zero, so the branch taken doesn't
    // matter.
    if (f0 >= f1 && f1 >= f2) {
        a = node(j0, i1, i2);
        b = node(j0, j1, i2);
        w1 = f0; w2 = f1; w3 = f2;
    } else if (f0 >= f2 && f2 >= f1) {
        a = node(j0, i1, i2);
        b = node(j0, i1, j2);
        w1 = f0; w2 = f2; w3 = f1;
    } else if (f1 >= f0 && f0 >= f2) {
        a = node(i0, j1, i2);
        b = node(j0, j1, i2);
        w1 = f1; w2 = f0; w3 = f2;
    } else if (f1 >= f2 && f2 >= f0) {
        a = node(i0, j1, i2);
        b = node(i0, j1, j2);
        w1 = f1; w2 = f2; w3 = f0;
    } else if (f2 >= f0 && f0 >= f1) {
        a = node(i0, i1, j2);
        b = node(j0, i1, j2);
        w1 = f2; w2 = f0; w3 = f1;
    } else {
        a = node(i0, i1, j2);
        b = node(i0, j1, j2);
        w1 = f2; w2 = f1; w3 = f0;
    }
    int out[3];
    // The nodes weigh 256 - w1, w1 - w2, w2 - w3 and w3, none negative. Weights 200, 100, 50 give
    // 56, 100, 50, 50, which sum to 256, so results stay within the table's 0..255 and fit the
    // casts below.
    for (int k = 0; k < 3; ++k)
        out[k] = (p0[k] * 256 + (a[k] - p0[k]) * w1 + (b[k] - a[k]) * w2 + (p1[k] - b[k]) * w3) >> 8;
    c0 = static_cast<unsigned char>(out[0]);
    c1 = static_cast<unsigned char>(out[1]);
    c2 = static_cast<unsigned char>(out[2]);
}

int colorCorrection(unsigned char* data, IMG_INFO* info, int mode)
{
    scani_img_debug_msg("色彩校正开始运行\n");
    imgalgo_log_version();
    if (data == nullptr || info == nullptr)
        return IMGALGO_ERR_NODATA;
    if (info->inputDataChannels != 3)
        return kErrNotColor;
    // A stride shorter than a row of pixels would reach past the buffer.
    if (!imgalgo_stride_ok(info->inputDataWidth, 3, info->inputDataLineByte)) {
        imgalgo_log_size_warning();
        return IMGALGO_ERR_BYTESIZE;
    }
    // Chosen after the checks, so a rejected page leaves RT as it was.
    if (mode == 0)
        RT = rgb2srgb33_image;
    else if (mode == 1)
        RT = rgb2srgb33test;
    else if (mode == 2)
        RT = rgb2srgb33_word;
    else if (RT == nullptr)
        RT = rgb2srgb33test;

    // At least one byte, since malloc(0) may return null and look like a failure.
    unsigned char* row = static_cast<unsigned char*>(malloc(info->inputDataLineByte > 0 ? info->inputDataLineByte : 1));
    if (row == nullptr) {
        scani_img_debug_msg("cc_lineByteData_申请内存失败\n");
        return IMGALGO_ERR_EMPTYIMAGE;
    }
    for (uint32_t y = 0; y < info->inputDataHeight; ++y) {
        unsigned char* line = data + static_cast<size_t>(y) * info->inputDataLineByte;
        // Copies the whole stride, so the last row must have its padding bytes in the buffer too.
        memcpy(row, line, info->inputDataLineByte);
        for (uint32_t x = 0; x < info->inputDataWidth; ++x) {
            unsigned char c0 = row[3 * x], c1 = row[3 * x + 1], c2 = row[3 * x + 2];
            RGBtoRGB(c0, c1, c2);
            line[3 * x] = c0;
            line[3 * x + 1] = c1;
            line[3 * x + 2] = c2;
        }
    }
    free(row);
    scani_img_debug_msg("色彩校正完成\n");
    return IMGALGO_OK;
}
