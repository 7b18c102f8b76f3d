// Page clean-up of the engine: background removal, margin whitening,
// smoothing, fading correction and inversion, on the raw buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CImageEffect.h"
#include "EngineRefusal.h"
#include "scani_debug.h"

namespace {

constexpr int kBackgroundReach = 64;  // levels within this distance of the background become white
constexpr int kMinLevelCount = 10;    // a level needs more pixels than this to be a background
constexpr int kNearEnd = 10;          // levels within this of 0 or 255 snap to them

// The weights 11, 16 and 5 add up to 32, so the result stays within 0..255 and can index a
// 256-entry histogram. A pixel of 200, 100, 0 gives 3800 / 32 = 118, with the fraction cut off.
inline int lumaOf(const UINT8* p, int bytes)
{
    return bytes == 3 ? (11 * p[0] + 16 * p[1] + 5 * p[2]) / 32 : p[0];
}

// Adds up the counts of the levels at most kBackgroundReach away, the same span that gets whitened
// around a chosen background. The window is cut at the ends of the range: for level 255 it covers
// 191 to 255.
long weightAround(const long* hist, int level)
{
    long w = 0;
    for (int i = 0; i < 256; ++i)
        if (std::abs(i - level) <= kBackgroundReach)
            w += hist[i];
    return w;
}

// Level with the largest count above the minimum among levels more than
// kNearEnd away from end (first of equal maxima); -1 when there is none.
int secondCandidate(const long* hist, int end)
{
    int best = -1;
    // Starting at the minimum instead of 0 makes the strict comparison below demand at least 11
    // pixels.
    long bestCount = kMinLevelCount;
    for (int i = 0; i < 256; ++i) {
        if (std::abs(i - end) <= kNearEnd)
            continue;
        if (hist[i] > bestCount) {
            bestCount = hist[i];
            best = i;
        }
    }
    return best;
}

// One horizontal smoothing filter. The divisor equals the sum of the weights, so an even area
// keeps its value; written is the index of the tap whose pixel takes the result, the middle one in
// the three kernels below.
struct Kernel {
    int taps;
    int weights[7];
    int divisor;
    int written;
};

// Ordered by falling level because Denoise picks entry 3 - level; level 1 therefore gets the
// widest filter.
const Kernel kDenoiseKernels[3] = {
    {3, {1, 2, 1}, 4, 1},                 // level 3
    {5, {1, 2, 3, 2, 1}, 9, 2},           // level 2
    {7, {1, 4, 7, 9, 7, 4, 1}, 33, 3},    // level 1
};

// Bytes per pixel of a page of whole-byte pixels (24 or 8 bits) whose rows
// hold ImageWidth pixels; 0 for any other page, which is left as it is.
int wholePixelBytes(const ImageInfo& info)
{
    // An unsupported depth gives 0 here and then passes the stride test with a product of 0, so it
    // also ends up returning 0.
    const int bytes = info.BitsPerPixel == 24 ? 3 : (info.BitsPerPixel == 8 ? 1 : 0);
    if (static_cast<UINT64>(info.ImageWidth) * bytes > info.ImageLineBytes)
        return 0;
    return bytes;
}

}  // namespace

// With removeAuto set, the background level is found from a histogram and the last three
// parameters are ignored. Otherwise pixels are matched against specRGB, or channels are cleared by
// channelFlags. Row padding stays untouched in both modes.
UINT8 CImageEffect::RemoveBackGround(ImageInfo& info, UINT8* data, char removeAuto, int specRGB, char tolerance,
                                     char channelFlags)
{
    scani_debug_msg("into CImageEffect::RemoveBackGround(removeAuto=%d, specRGB=0x%08x)\n", removeAuto, specRGB);
    if (data == nullptr)
        return refuseNullPointer("RemoveBackGround");
    // Only whole-byte pixels are handled, and only rows that hold them.
    const int bytes = wholePixelBytes(info);
    if (bytes == 0) {
        scani_debug_msg("out RemoveBackGround\n");
        return ERROR_None;
    }

    if (removeAuto != 0) {
        long hist[256] = {0};
        for (UINT32 y = 0; y < info.ImageHeight; ++y) {
            const UINT8* p = data + static_cast<size_t>(y) * info.ImageLineBytes;
            for (UINT32 x = 0; x < info.ImageWidth; ++x, p += bytes)
                ++hist[lumaOf(p, bytes)];
        }
        // 255 doubles as the value for nothing to do: the whitening pass further down is skipped
        // for it.
        int bg = 255;
        long best = 0;
        bool taken = false;
        for (int i = 0; i < 256; ++i) {
            // The strict comparison keeps the lowest of several equally common levels.
            if (hist[i] > best && hist[i] > kMinLevelCount) {
                best = hist[i];
                bg = i;
                taken = true;
            }
        }
        // Levels from 245 up count as paper white and levels up to 10 as full black, so a slightly
        // uneven end is treated as one background.
        if (bg > 244)
            bg = 255;
        else if (bg <= kNearEnd)
            bg = 0;
        long w = 0;
        if (taken) {
            w = weightAround(hist, bg);
            if (bg == 255 || bg == 0) {
                // A second candidate away from the snapped end may carry more weight.
                const int c = secondCandidate(hist, bg);
                const bool farEnough = c >= 0 && (bg == 255 ? std::abs(c - 255) > kNearEnd : c > kNearEnd);
                if (farEnough) {
                    const long w2 = weightAround(hist, c);
                    // The candidate wins by the pixels around it, not by its own peak. With bg 255
                    // and 5000 pixels in 191..255, a peak at 180 replaces it if the levels
                    // 116..244 hold more than 5000.
                    if (w2 > w) {
                        bg = c;
                        w = w2;
                    }
                }
            }
        }
        // When pure white alone outnumbers the whole window around the chosen level, the page is
        // already mostly clean paper, and bg goes back to 255 so that nothing is changed. A
        // dominant pure black has the same effect below.
        if (hist[255] > 0 && bg != 255 && w < hist[255])
            bg = 255;
        if (hist[0] > 0 && bg != 0 && w < hist[0])
            bg = 255;
        scani_debug_msg("RemoveBackGround: background level %d, weight %ld\n", bg, w);
        // A background of 0 does get whitened: luma 0 to 64 then turns white. With bg 200 the
        // affected range is 136 to 255.
        if (bg != 255) {
            for (UINT32 y = 0; y < info.ImageHeight; ++y) {
                UINT8* p = data + static_cast<size_t>(y) * info.ImageLineBytes;
                for (UINT32 x = 0; x < info.ImageWidth; ++x, p += bytes)
                    if (std::abs(lumaOf(p, bytes) - bg) <= kBackgroundReach)
                        memset(p, 0xFF, bytes);
            }
        }
        scani_debug_msg("out RemoveBackGround\n");
        return ERROR_None;
    }

    // The lowest byte of specRGB is compared with the first byte of a pixel, the next with the
    // second, and so on. An 8-bit page uses just the lowest byte.
    const int sR = specRGB & 0xFF;
    const int sG = (specRGB >> 8) & 0xFF;
    const int sB = (specRGB >> 16) & 0xFF;
    // The cast fixes the sign of a plain char, which differs between platforms. A tolerance of 0
    // asks for an exact match, and a negative one matches no pixel because the differences are
    // never below 0.
    const int tol = static_cast<signed char>(tolerance);
    for (UINT32 y = 0; y < info.ImageHeight; ++y) {
        UINT8* p = data + static_cast<size_t>(y) * info.ImageLineBytes;
        for (UINT32 x = 0; x < info.ImageWidth; ++x, p += bytes) {
            if (bytes == 3) {
                // Non-zero flags replace the colour match altogether: the selected bytes are
                // cleared in every pixel of the page, whatever its colour. A value without bits 1,
                // 2 or 4 changes nothing but still turns the match off.
                if (channelFlags != 0) {
                    if (channelFlags & 1)
                        p[0] = 0;
                    if (channelFlags & 2)
                        p[1] = 0;
                    if (channelFlags & 4)
                        p[2] = 0;
                } else if (std::abs(p[0] - sR) <= tol && std::abs(p[1] - sG) <= tol && std::abs(p[2] - sB) <= tol) {
                    p[0] = p[1] = p[2] = 0xFF;
                }
            } else if (std::abs(p[0] - sR) <= tol) {
                p[0] = 0xFF;
            }
        }
    }
    scani_debug_msg("out RemoveBackGround\n");
    return ERROR_None;
}

// The buffer may be one band of a page: startLine is the page row of its first line, and
// pageHeight places the bottom margin. Rows inside the top or bottom margin are whitened over
// their full stride, the rows between them at the sides.
UINT8 CImageEffect::ImgEdgeErase(UINT8* data, ImageInfo& info, St_EdgeEraseLen margins, int startLine,
                                 int pageHeight)
{
    scani_debug_msg("-->CImageEffect::ImgEdgeErase(T=%d,L=%d,B=%d,R=%d)\n", margins.Top, margins.Left,
                    margins.Bottom, margins.Right);
    if (data == nullptr)
        return refuseNullPointer("ImgEdgeErase");
    const INT64 h = info.ImageHeight;
    const UINT64 stride = info.ImageLineBytes;
    INT64 t = (startLine < margins.Top) ? static_cast<INT64>(margins.Top) - startLine : 0;
    if (t > h)
        t = h;
    if (t > 0) {
        memset(data, 0xFF, static_cast<size_t>(t * stride));
        if (t == h)
            return ERROR_None;
    }
    const INT64 bottomStart = static_cast<INT64>(pageHeight) - margins.Bottom;
    // For a page of 1000 rows and a bottom margin of 100, the margin starts at row 900; a band of
    // 50 rows from 880 ends at 930, so its last 30 rows are whitened.
    INT64 u = (static_cast<INT64>(startLine) + h >= bottomStart) ? static_cast<INT64>(startLine) + h - bottomStart : 0;
    if (u > h)
        u = h;
    if (u > 0) {
        memset(data + (h - u) * stride, 0xFF, static_cast<size_t>(u * stride));
        if (u == h)
            return ERROR_None;
    }
    if (t + u >= h)
        return ERROR_None;

    // Side margins never reach beyond the row's pixels.
    const UINT64 bits = info.BitsPerPixel;
    const UINT64 width = info.ImageWidth;
    const UINT64 left = margins.Left > 0 ? (static_cast<UINT64>(margins.Left) < width ? margins.Left : width) : 0;
    const UINT64 right = margins.Right > 0 ? (static_cast<UINT64>(margins.Right) < width ? margins.Right : width) : 0;
    // Pixels become whole bytes, rounded down: a left margin of 12 pixels on a 1-bit page whitens
    // 1 byte, that is 8 pixels.
    const UINT64 leftBytes = std::min<UINT64>(left * bits / 8, stride);
    const UINT64 rightStart = bits * (width - right) / 8;
    const UINT64 rightBytes =
        rightStart >= stride ? 0 : std::min<UINT64>(right * bits / 8, stride - rightStart);
    for (INT64 y = t; y < h - u; ++y) {
        UINT8* row = data + y * stride;
        if (leftBytes > 0)
            memset(row, 0xFF, leftBytes);
        if (rightBytes > 0)
            memset(row + rightStart, 0xFF, rightBytes);
    }
    return ERROR_None;
}

// Smooths along the rows, in place; there is no vertical filtering. A page of unsupported depth or
// too short a stride is left alone and still reported as success, while a level outside 1..3 is
// refused.
UINT8 CImageEffect::Denoise(UINT8* data, UINT64 len, ImageInfo& info, int level)
{
    (void)len;
    scani_debug_msg("into CImageEffect::Denoise(Lever=%d)\n", level);
    if (data == nullptr)
        return refuseNullPointer("Denoise");
    if (level < 1 || level > 3)
        return refuseInvalidParameter("Denoise");
    const int s = wholePixelBytes(info);
    if (s == 0) {
        scani_debug_msg("out CImageEffect::Denoise()\n");
        return ERROR_None;
    }
    const Kernel& k = kDenoiseKernels[3 - level];
    // A row narrower than the filter is skipped; without this test the unsigned subtraction below
    // would wrap to a huge width.
    if (info.ImageWidth >= static_cast<UINT32>(k.taps)) {
        const UINT64 lastJ = static_cast<UINT64>(info.ImageWidth - k.taps) * s;
        for (UINT32 y = 0; y < info.ImageHeight; ++y) {
            UINT8* row = data + static_cast<size_t>(y) * info.ImageLineBytes;
            // j moves byte by byte while the taps lie s bytes apart, so a sample is averaged with
            // its own channel in neighbouring pixels.
            for (UINT64 j = 0; j <= lastJ; ++j) {
                int sum = 0;
                for (int i = 0; i < k.taps; ++i)
                    sum += k.weights[i] * row[j + static_cast<UINT64>(i) * s];
                // The result goes into the row that later windows read, so smoothing carries on to
                // the right. At level 3 the row 0, 0, 100, 100 first gets 100 / 4 = 25 in place 1,
                // then (25 + 200 + 100) / 4 = 81 in place 2.
                row[j + static_cast<UINT64>(k.written) * s] = static_cast<UINT8>(sum / k.divisor);
            }
        }
    }
    scani_debug_msg("out CImageEffect::Denoise()\n");
    return ERROR_None;
}

// Uses the five-tap filter and inherits the checks and the success on unsupported depths from
// Denoise.
UINT8 CImageEffect::Descreen(UINT8* data, UINT64 len, ImageInfo& info)
{
    return Denoise(data, len, info, 2);
}

void CImageEffect::swapRGB(double& a, double& b)
{
    const double t = a;
    a = b;
    b = t;
}

// Raises the saturation of coloured pixels and then stretches their distance from 127 by a factor
// set by the level. Level 0 succeeds on any depth because it is tested before the depth.
UINT8 CImageEffect::CorrectFading(UINT8* data, UINT64 len, ImageInfo& info, int level)
{
    (void)len;
    scani_debug_msg("-->CImageEffect::CorrectFading(level=%d)\n", level);
    if (data == nullptr)
        return refuseNullPointer("CorrectFading");
    if (level == 0) {
        scani_debug_msg("<--CImageEffect::CorrectFading() do nothing\n");
        return ERROR_None;
    }
    double f;
    switch (level) {
    case 1:
        f = 1.1;
        break;
    case 2:
        f = 1.5;
        break;
    case 3:
        f = 2.5;
        break;
    default:
        return ERROR_ParameterInvalid;
    }
    if (info.BitsPerPixel != 24) {
        scani_debug_msg("<--CImageEffect::CorrectFading() with not Color-24bit\n");
        return ERROR_ParameterInvalid;
    }
    if (static_cast<UINT64>(info.ImageWidth) * 3 > info.ImageLineBytes)
        return ERROR_ParameterInvalid;
    for (UINT32 y = 0; y < info.ImageHeight; ++y) {
        UINT8* p = data + static_cast<size_t>(y) * info.ImageLineBytes;
        for (UINT32 x = 0; x < info.ImageWidth; ++x, p += 3) {
            // Order the scaled values: hi >= mid >= lo.
            double hi = p[0] / 255.0, mid = p[1] / 255.0, lo = p[2] / 255.0;
            if (hi < mid)
                swapRGB(hi, mid);
            if (mid < lo)
                swapRGB(mid, lo);
            if (hi < mid)
                swapRGB(hi, mid);
            // Grey pixels keep their value. Skipping them also protects the next lines, where pure
            // black or pure white would divide 0 by 0.
            if (hi == lo)
                continue;
            const double l = (hi + lo) / 2;
            const double s = (l < 0.5) ? (hi - lo) / (hi + lo) : (hi - lo) / (2 - hi - lo);
            // The gain comes from a saturation of at least 0.65: weaker colours get 1 / 0.65 - 1 =
            // 0.54, stronger ones less, down to 0 at full saturation.
            double a = (0.35 + s >= 1) ? s : 0.65;
            a = 1 / a - 1;
            for (int k = 0; k < 3; ++k) {
                const double c = p[k];
                // Moves the channel away from the lightness 255 * l. For pixel 200, 100, 100 at
                // level 1, the lightness is 150 and 200 becomes 226.9; the contrast step makes
                // that 236.9, stored as 236.
                const double sat = c + (c - 255 * l) * a;
                double v = 127 + (sat - 127) * f;
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                p[k] = static_cast<UINT8>(v);
            }
        }
    }
    scani_debug_msg("out CorrectFading\n");
    return ERROR_None;
}

// Flips every bit in len bytes, row padding included, so a byte v becomes 255 - v and a 1-bit
// pixel changes colour. The depth is just logged, and a second call restores the data.
UINT8 CImageEffect::ImgOpposite(UINT8* data, UINT64 len, UINT8 bitsPerPixel)
{
    scani_debug_msg("-->CImageEffect::ImgOpposite(len= %lu, bitsPerPixel=%d)\n", static_cast<unsigned long>(len),
                    bitsPerPixel);
    if (data == nullptr)
        return refuseNullPointer("ImgOpposite");
    for (UINT64 i = 0; i < len; ++i)
        data[i] = static_cast<UINT8>(~data[i]);
    scani_debug_msg("CImageEffect::ImgOpposite()----->\n");
    return ERROR_None;
}
