// Tone and colour adjustment of the engine: grey and black-and-white
// conversion, gamma, brightness, contrast, curves and ColorAdjustAll.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "CImageEffect.h"
#include "EngineRefusal.h"
#include "PlatformFacts.h"
#include "ToneTables.h"
#include "scani_debug.h"

namespace {

// Limits before casting, because converting a double outside the range of the target type is
// undefined. The fraction is cut off, so callers that want rounding do it first.
inline UINT8 clampByte(double v)
{
    if (v < 0)
        return 0;
    if (v > 255)
        return 255;
    return static_cast<UINT8>(v);
}

inline UINT8 clampInt(long v)
{
    return static_cast<UINT8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Whether a row of ImageWidth pixels of the record's depth fits in its stride.
bool rowFits(const ImageInfo& info)
{
    // Held in 64 bits so that the multiplication by 3 cannot wrap.
    const UINT64 w = info.ImageWidth;
    switch (info.BitsPerPixel) {
    case 24:
        return w * 3 <= info.ImageLineBytes;
    case 8:
        return w <= info.ImageLineBytes;
    case 1:
        // A started byte counts in full: 9 pixels need 2 bytes.
        return (w + 7) / 8 <= info.ImageLineBytes;
    default:
        // Other depths pass, since mapPixels does not touch their pixels; the conversions test the
        // depth themselves.
        return true;
    }
}

// Grey of one colour pixel: 0.30 R + 0.59 G + 0.11 B rounded, or for ID
// cards (R + 2 G + 2 B) / 5, both truncated as integer division does. The
// divisions are exact multiplications: n / 100 = n x 41944 >> 22 for every
// n up to 25550, and n / 5 = n x 52429 >> 18 up to 1275.
inline UINT8 grayOf(unsigned r, unsigned g, unsigned b, bool idCard)
{
    // For 100, 150, 200 the sum is 100 + 300 + 400 = 800, giving 160.
    if (idCard)
        return static_cast<UINT8>(((r + 2 * g + 2 * b) * 52429u) >> 18);
    // The 50 turns truncation into rounding: 100, 150, 200 gives 14100 / 100 = 141. The product
    // stays below 2^32 even for a white pixel.
    return static_cast<UINT8>(((30 * r + 59 * g + 11 * b + 50) * 41944u) >> 22);
}

#if defined(__x86_64__) || defined(__i386__)
// 16 pixels at a time: the three colour planes gathered with byte shuffles,
// the weighted sum in 16-bit lanes and the division as a high multiply.
// Returns the pixels done (a multiple of 16); the caller does the rest.
__attribute__((target("ssse3"))) UINT32 rgbRowToGraySsse3(const UINT8* src, UINT8* dst, UINT32 width, bool idCard)
{
    const __m128i zero = _mm_setzero_si128();
    // Source byte of each plane's pixel k in the three 16-byte parts of 48 bytes (-1: none).
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // Pixel 6 has its first byte at offset 18 of the 48, which is byte 2 of the second part, hence
    // the 2 in place 6. The three masks of a plane fill different places, so their results can be
    // joined by OR.
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m128i wr = _mm_set1_epi16(idCard ? 1 : 30);
    const __m128i wg = _mm_set1_epi16(idCard ? 2 : 59);
    const __m128i wb = _mm_set1_epi16(idCard ? 2 : 11);
    const __m128i bias = _mm_set1_epi16(idCard ? 0 : 50);
    // Both constants exceed 32767, so the cast to short stores them as negative numbers with the
    // same bits; _mm_mulhi_epu16 reads them as unsigned again.
    const __m128i divisor = _mm_set1_epi16(static_cast<short>(idCard ? 52429 : 41944));
    // The high multiply already drops 16 bits, which leaves 18 - 16 = 2 or 22 - 16 = 6 of the
    // shifts used in grayOf.
    const int shift = idCard ? 2 : 6;
    UINT32 x = 0;
    // A step reads exactly the 48 bytes of its 16 pixels, so the loads stay within the row's
    // pixels.
    for (; x + 16 <= width; x += 16) {
        const UINT8* p = src + static_cast<size_t>(x) * 3;
        // All 48 bytes are loaded before anything is stored. The conversion runs in place, and for
        // the first pixels of the page the 16 output bytes overlap the input.
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)),
                                       _mm_shuffle_epi8(v2, r2));
        const __m128i g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)),
                                       _mm_shuffle_epi8(v2, g2));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)),
                                       _mm_shuffle_epi8(v2, b2));
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i rw = h ? _mm_unpackhi_epi8(r, zero) : _mm_unpacklo_epi8(r, zero);
            const __m128i gw = h ? _mm_unpackhi_epi8(g, zero) : _mm_unpacklo_epi8(g, zero);
            const __m128i bw = h ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            // Wrapping 16-bit arithmetic is enough: the largest sum is 25550 for normal weights
            // and 1275 for ID cards.
            __m128i n = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(rw, wr), _mm_mullo_epi16(gw, wg)),
                                      _mm_add_epi16(_mm_mullo_epi16(bw, wb), bias));
            half[h] = _mm_srli_epi16(_mm_mulhi_epu16(n, divisor), shift);
        }
        // The lanes hold at most 255, so the saturating pack changes no value; the low half
        // supplies the first eight pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(half[0], half[1]));
    }
    return x;
}
#endif

// One row of colour pixels to grey; dst may be the start of src's row or
// any place at or before it.
void rgbRowToGray(const UINT8* src, UINT8* dst, UINT32 width, bool idCard)
{
    UINT32 x = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once and the answer kept. The SSSE3 routine must not run without this
    // test, as its instructions would fault on a processor that lacks them.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        x = rgbRowToGraySsse3(src, dst, width, idCard);
#endif
    // Finishes what the vector loop left, such as the last 4 of 100 pixels, or does the full row
    // when that loop did not run. Both paths use the same weights and multipliers, so a pixel's
    // grey does not depend on its position.
    for (; x < width; ++x)
        dst[x] = grayOf(src[3 * x], src[3 * x + 1], src[3 * x + 2], idCard);
}

// The neutral start for tables built up with swap_pix.
void identity(UINT8* t)
{
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<UINT8>(i);
}

// Maps each pixel of a 24-bit page through one table per channel, or each
// pixel of an 8-bit page through the grey table; other depths stay as they are.
void mapPixels(const ImageInfo& info, UINT8* data, const UINT8* t0, const UINT8* t1, const UINT8* t2,
               const UINT8* grey)
{
    if (info.BitsPerPixel == 24) {
        for (UINT32 y = 0; y < info.ImageHeight; ++y) {
            UINT8* p = data + static_cast<size_t>(y) * info.ImageLineBytes;
            // The loop covers ImageWidth pixels and then jumps by the stride, so padding bytes are
            // not mapped.
            for (UINT32 x = 0; x < info.ImageWidth; ++x, p += 3) {
                p[0] = t0[p[0]];
                p[1] = t1[p[1]];
                p[2] = t2[p[2]];
            }
        }
    } else if (info.BitsPerPixel == 8) {
        for (UINT32 y = 0; y < info.ImageHeight; ++y) {
            UINT8* p = data + static_cast<size_t>(y) * info.ImageLineBytes;
            for (UINT32 x = 0; x < info.ImageWidth; ++x)
                p[x] = grey[p[x]];
        }
    }
}

// Ends a conversion to one bit per pixel: the rows below the converted ones
// are white and the record describes the new page.
void finishBwPage(UINT8* data, ImageInfo& info, UINT32 outW, UINT32 outH, UINT32 rowBytes, UINT64* outLen)
{
    // Rows are missing here when the height was rounded up to a multiple of 32. This has to run
    // before ImageHeight is overwritten below.
    for (UINT32 y = info.ImageHeight; y < outH; ++y)
        memset(data + static_cast<size_t>(y) * rowBytes, 0xFF, rowBytes);
    *outLen = static_cast<UINT64>(rowBytes) * outH;
    // The record changes last, because the conversion loops still need the old stride and height
    // to find their source rows.
    info.ImageLineBytes = rowBytes;
    info.BitsPerPixel = 1;
    info.ImageWidth = outW;
    info.ImageHeight = outH;
}

// The row buffer of a conversion (at least one byte); null, logged, when
// memory is short.
UINT8* rowBuffer(const char* name, UINT32 bytes)
{
    // The caller owns the buffer and frees it. At least one byte is requested because malloc(0)
    // may return null, which would look like a shortage of memory.
    UINT8* row = static_cast<UINT8*>(malloc(bytes > 0 ? bytes : 1));
    if (row == nullptr)
        scani_debug_msg("<--CImageEffect::%s(convertBuff) with ERROR_NULL_Point\n", name);
    return row;
}

// Fills table entries from..to (inclusive) on one quadratic Bezier segment.
void bezierSpan(UINT8* table, INT64 from, INT64 to, tag_POINT p0, tag_POINT p1, tag_POINT p2)
{
    for (INT64 x = from; x <= to; ++x) {
        // Spans computed from a brightness or contrast value may not write outside the 256
        // entries.
        if (x < 0 || x > 255)
            continue;
        // q.x goes in as the level and q.y comes back as the mapped level.
        tag_POINT q{x, 0};
        CImageEffect::Bezier_Curve2(p0, p1, p2, q);
        table[x] = clampInt(static_cast<long>(q.y));
    }
}

// The fixed black-and-white gamma of the platforms whose row asks for it.
constexpr float kFixedBwGamma = 0.3f;

}  // namespace

// --- tone pre-curves and gamma ------------------------------------------

void CImageEffect::buildPreCurves()
{
    // Fills the two level curves that CreateGammaTable reads, so this has to happen before the
    // first gamma table is built. Both curves are put together from separate formulas for dark and
    // bright levels.
    for (int i = 0; i < 256; ++i) {
        const double x = i;
        double c;
        if (i < 50)
            c = 326.56441 * x / (223.04027 + x);
        else if (i < 160)
            c = 1.3433091 + 1.3679907 * x - 0.0028273626 * x * x + 9.1069919e-6 * x * x * x;
        else
            c = 382.17813 - 0.2533356 * x - 3965432.2 / (x * x);
        // Level 100 gives 118.98 and is stored as 118. Level 255 gives 256.6, so the limit to 255
        // is really needed at the top.
        m_PreCurveColor[i] = clampByte(std::trunc(c));

        double g;
        if (i < 80)
            g = 0.56917985 + 1.8279807 * x - 0.015226293 * x * x + 0.00013340606 * x * x * x;
        else
            g = 2.4442346 + 1.4804465 * x - 0.0024925889 * x * x + 5.6432708e-6 * x * x * x;
        m_PreCurveGray[i] = clampByte(std::trunc(g));
    }
}

// Puts the gamma power on top of a pre-curve. Since the pre-curve is part of the table, a gamma of
// 1 still changes the page: the table then equals the pre-curve.
void CImageEffect::CreateGammaTable()
{
    // Any depth other than 24 takes the grey curve.
    const UINT8* pre = (m_GammaBits == 24) ? m_PreCurveColor : m_PreCurveGray;
    const double g = m_Gamma;
    for (int i = 0; i < 256; ++i) {
        // This is 255 * (pre / 255) ^ (1 / g). With gamma 2 a pre-curve value of 64 gives 127.75,
        // rounded to 128; gammas below 1 darken.
        const double v = 255.0 * std::pow(255.0, -1.0 / g) * std::pow(static_cast<double>(pre[i]), 1.0 / g);
        m_GammaTable[i] = static_cast<UINT8>(std::floor(0.5 + std::min(255.0, v)));
    }
}

// Rebuilds the table only when depth or gamma differ from the last call. This works as long as
// m_GammaBits and m_Gamma describe the table in m_GammaTable, so they must be changed together
// with it.
void CImageEffect::CreateGammaTable(UINT8 bits, double gamma)
{
    if (bits == m_GammaBits && gamma == m_Gamma)
        return;
    m_GammaBits = bits;
    m_Gamma = gamma;
    CreateGammaTable();
}

// Sends len bytes through one table, whatever channel they belong to and including row padding.
// The test on gamma is written as a negation so that NaN is refused along with 0 and negative
// values.
UINT8 CImageEffect::GammaCorretion(UINT8* data, UINT64 len, UINT8 bits, double gamma)
{
    scani_debug_msg("-->CImageEffect::GammaCorretion(len=%lu, bits=%d, gamma=%f)\n", static_cast<unsigned long>(len),
                    bits, gamma);
    if (data == nullptr)
        return refuseNullPointer("GammaCorretion");
    // A gamma of 0 would divide by zero when the table is built.
    if (bits < 8 || !(gamma > 0))
        return refuseInvalidParameter("GammaCorretion");
    CreateGammaTable(bits, gamma);
    for (UINT64 i = 0; i < len; ++i)
        data[i] = m_GammaTable[data[i]];
    return ERROR_None;
}

// --- conversions ------------------------------------------------------------

UINT8 CImageEffect::ConvertRGBtoGray(UINT8* data, ImageInfo& info, UINT64 len, UINT64* outLen)
{
    (void)len;
    scani_debug_msg("-->CImageEffect::ConvertRGBtoGray(width=%u, height=%u, lineBytes=%u)\n", info.ImageWidth,
                    info.ImageHeight, info.ImageLineBytes);
    // Only 24-bit rows that hold their pixels can be read as triples.
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("ConvertRGBtoGray");
    if (info.BitsPerPixel != 24 || !rowFits(info))
        return refuseInvalidParameter("ConvertRGBtoGray");
    // Rounded up, so it is never below the width once rowFits has passed. A stride of 302 for 100
    // pixels gives 101, and the byte left over is whitened below.
    const UINT32 newStride = (info.ImageLineBytes + 2) / 3;
    // In place, row by row and left to right: a grey row never reaches the
    // colour bytes not yet read (it is a third as long and starts no later).
    for (UINT32 y = 0; y < info.ImageHeight; ++y) {
        const UINT8* src = data + static_cast<size_t>(y) * info.ImageLineBytes;
        UINT8* dst = data + static_cast<size_t>(y) * newStride;
        rgbRowToGray(src, dst, info.ImageWidth, m_bIDscan);
        memset(dst + info.ImageWidth, 0xFF, newStride - info.ImageWidth);
    }
    // Changed after the loop, which needs the old stride to find the colour rows. Width and height
    // stay as they were.
    info.ImageLineBytes = newStride;
    info.BitsPerPixel = 8;
    *outLen = static_cast<UINT64>(newStride) * info.ImageHeight;
    return ERROR_None;
}

// Works out the size of the 1-bit page that replaces an 8-bit one in the same buffer. The row
// length it gives never exceeds the old stride, which is what lets the conversions write rows back
// in place.
bool CImageEffect::bwOutputSize(const ImageInfo& info, UINT64 len, UINT32& outW, UINT32& outH,
                                UINT32& rowBytes) const
{
    if (!info.isAlign32) {
        outW = info.ImageWidth;
        outH = info.ImageHeight;
        // Taken from the stride and not from the width: an 8-bit stride of 2480 gives 310 bytes.
        rowBytes = (info.ImageLineBytes + 7) / 8;
        return true;
    }
    // Rounds up to a multiple of 32 pixels: a width of 2480 becomes 2496, or 312 bytes per row.
    UINT64 w = (static_cast<UINT64>(info.ImageWidth) + 31) / 32 * 32;
    // A tiny page may lack the room for rounding up. With width and stride 3, 32 pixels would need
    // 4 bytes, so the width drops to 0.
    if (w / 8 > info.ImageLineBytes)
        w = w >= 32 ? w - 32 : 0;
    UINT64 h = (static_cast<UINT64>(info.ImageHeight) + 31) / 32 * 32;
    // The rounded height must fit the len bytes of the source buffer, otherwise one block of 32
    // rows is given up.
    if (h * w / 8 > len)
        h = h >= 32 ? h - 32 : 0;
    outW = static_cast<UINT32>(w);
    outH = static_cast<UINT32>(h);
    rowBytes = static_cast<UINT32>(w / 8);
    return true;
}

// Thresholds an 8-bit page to one bit per pixel in the same buffer, where a set bit is white. In
// ID card mode the threshold parameter is ignored in favour of fixed limits with a memory between
// them.
UINT8 CImageEffect::ConvertGraytoBW(UINT8* data, ImageInfo& info, UINT64 len, UINT8 threshold, UINT64* outLen)
{
    scani_debug_msg("-->CImageEffect::convertGraytoBW(nThreshold=%d, m_bIDscan=%d)\n", threshold, m_bIDscan ? 1 : 0);
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("convertGraytoBW");
    if (info.BitsPerPixel != 8 || !rowFits(info))
        return refuseInvalidParameter("convertGraytoBW");
    UINT32 outW, outH, rowBytes;
    bwOutputSize(info, len, outW, outH, rowBytes);
    UINT8* row = rowBuffer("convertGraytoBW", rowBytes);
    if (row == nullptr)
        return ERROR_NULL_Point;
    // Rounding can make the output larger or smaller than the source, so the loops cover the part
    // common to both.
    const UINT32 rows = outH < info.ImageHeight ? outH : info.ImageHeight;
    const UINT32 cols = outW < info.ImageWidth ? outW : info.ImageWidth;
    int state = 0;  // ID card rule: the bit between 125 and 129 keeps the previous value
    for (UINT32 y = 0; y < rows; ++y) {
        // Starting from white means that only black pixels need a write, and the columns added by
        // rounding stay white.
        memset(row, 0xFF, rowBytes);
        const UINT8* src = data + static_cast<size_t>(y) * info.ImageLineBytes;
        for (UINT32 x = 0; x < cols; ++x) {
            int bit;
            if (m_bIDscan) {
                if (src[x] >= 130)
                    state = 1;
                else if (src[x] <= 124)
                    state = 0;
                // Levels 200, 127, 120, 127 give 1, 1, 0, 0. Because state lives outside the row
                // loop, a row that starts in the undecided range takes over the last value of the
                // row above.
                bit = state;
            } else {
                bit = src[x] >= threshold ? 1 : 0;
            }
            if (!bit)
                row[x >> 3] &= static_cast<UINT8>(~(0x80 >> (x & 7)));
        }
        // The row is built aside and copied once complete, because in the first row the output
        // lies on top of the levels still being read.
        memcpy(data + static_cast<size_t>(y) * rowBytes, row, rowBytes);
    }
    free(row);
    finishBwPage(data, info, outW, outH, rowBytes, outLen);
    return ERROR_None;
}

// Compares each pixel with a cell of a repeating threshold matrix instead of one fixed value, so
// grey areas turn into dot patterns.
UINT8 CImageEffect::ConvertGraytoBWwithHalftone(UINT8* data, ImageInfo& info, UINT64 len, UINT64* outLen)
{
    scani_debug_msg("-->CImageEffect::ConvertGraytoBWwithHalftone()\n");
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("ConvertGraytoBWwithHalftone");
    if (info.BitsPerPixel != 8 || !rowFits(info))
        return refuseInvalidParameter("ConvertGraytoBWwithHalftone");
    scani_debug_msg("ConvertGraytoBWwithHalftone(): st_SrcImg.iResolution = %d\n", info.iResolution);
    UINT32 outW, outH, rowBytes;
    bwOutputSize(info, len, outW, outH, rowBytes);
    UINT8* row = rowBuffer("ConvertGraytoBWwithHalftone", rowBytes);
    if (row == nullptr)
        return ERROR_NULL_Point;
    // Once is enough here: the pixel loop writes both black and white bits, and the bits beyond
    // cols are never touched again.
    memset(row, 0xFF, rowBytes);
    // The platform decides which of the two matrices is used.
    const bool lowered = platformFacts(static_cast<UINT8>(m_iDevicePlatform)).has(Fact::CappedHalftone);
    const uint8_t(&matrix)[kHalftoneSize][kHalftoneSize] = lowered ? halftoneTable_9086 : halftoneTable;
    // Pages below 300 in iResolution have their levels remapped through LUT before the comparison.
    const bool lowRes = info.iResolution < 300;
    const UINT32 rows = outH < info.ImageHeight ? outH : info.ImageHeight;
    const UINT32 cols = outW < info.ImageWidth ? outW : info.ImageWidth;
    for (UINT32 y = 0; y < rows; ++y) {
        const UINT8* src = data + static_cast<size_t>(y) * info.ImageLineBytes;
        // Adding StartLine keeps the pattern in step across bands: the second band goes on with
        // the matrix row that follows the last one used, so no seam appears.
        const uint8_t* mrow = matrix[(static_cast<UINT64>(info.StartLine) + y) % kHalftoneSize];
        for (UINT32 x = 0; x < cols; ++x) {
            const UINT8 v = lowRes ? LUT[src[x]] : src[x];
            const UINT8 mask = static_cast<UINT8>(0x80 >> (x & 7));
            if (v >= mrow[x % kHalftoneSize])
                row[x >> 3] |= mask;
            else
                row[x >> 3] &= static_cast<UINT8>(~mask);
        }
        memcpy(data + static_cast<size_t>(y) * rowBytes, row, rowBytes);
    }
    free(row);
    finishBwPage(data, info, outW, outH, rowBytes, outLen);
    return ERROR_None;
}

// Goes through grey in the same buffer, so info already describes an 8-bit page when the second
// step starts. If that step fails, the page stays grey and info still matches it.
UINT8 CImageEffect::ConvertRGBtoBW(UINT8* data, ImageInfo& info, UINT64 len, int threshold, UINT64* outLen)
{
    scani_debug_msg("-->CImageEffect::ConvertRGBtoBW(threshold=%d)\n", threshold);
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("ConvertRGBtoBW");
    UINT64 grayLen = 0;
    UINT8 rc = ConvertRGBtoGray(data, info, len, &grayLen);
    if (rc != ERROR_None)
        return rc;
    // -1 selects halftoning; any other value is cut to its low 8 bits, so 300 would act as 44.
    if (threshold == -1)
        return ConvertGraytoBWwithHalftone(data, info, grayLen, outLen);
    return ConvertGraytoBW(data, info, grayLen, static_cast<UINT8>(threshold & 0xFF), outLen);
}

// --- curves -------------------------------------------------------------------

void CImageEffect::Bezier_Curve2(tag_POINT p0, tag_POINT p1, tag_POINT p2, tag_POINT& q)
{
    // The curve's x is p0.x + 2t(p1.x - p0.x) + a * t^2. Solving that for the wanted q.x gives t,
    // from which y follows.
    const INT64 a = p0.x - 2 * p1.x + p2.x;
    double t;
    if (a != 0) {
        // A quarter of the usual discriminant, as the factor 2 has been cancelled throughout.
        INT64 d = (p1.x - p0.x) * (p1.x - p0.x) - a * (p0.x - q.x);
        if (d < 0)  // an abscissa outside the segment: take its nearest end
            d = 0;
        const double h = std::sqrt(static_cast<double>(d));
        t = (p0.x - p1.x + h) / static_cast<double>(a);
        // Of the two solutions, the one within 0..1 lies on the segment. For points (0,0), (58,0),
        // (78,38) and x 39, a is -38, d is 1882 and t is 0.385, giving y = 6.
        if (t < 0 || t > 1)
            t = (p0.x - p1.x - h) / static_cast<double>(a);
    } else if (p0.x == p1.x) {
        // All three points share one x, so there is nothing to solve and the curve's start is
        // used.
        t = 0;
    } else {
        // With a at 0 the equation is linear, and p0.x differs from p1.x here, so the division is
        // valid.
        t = static_cast<double>(p0.x - q.x) / (2.0 * static_cast<double>(p0.x - p1.x));
    }
    const double y = (1 - t) * (1 - t) * p0.y + 2 * t * (1 - t) * p1.y + t * t * p2.y + 0.5;
    q.y = static_cast<INT64>(y);
}

// Shifts one half of the range by v and bends the other half so that it still ends at 0 or 255
// instead of being clipped flat. The value is expected in -100..100 and is scaled to -127..127.
void CImageEffect::GetBrightTable(UINT8* table, int value)
{
    int v = static_cast<int>(1.27 * value);
    v = v < -127 ? -127 : (v > 127 ? 127 : v);
    if (v >= 0) {
        for (int i = 0; i < 128; ++i)
            table[i] = clampInt(i + v);
        // For value 50, v is 63: level 100 becomes 163, level 127 becomes 190, and the curve leads
        // from there to 255 at 255.
        bezierSpan(table, 128, 255, {127, 127 + v}, {255 - v, 255}, {255, 255});
    } else {
        // The mirrored case: for value -50 the curve runs from 0 to 64 at level 127, and level 128
        // follows with 65, so both halves join.
        bezierSpan(table, 0, 127, {0, 0}, {-v, 0}, {127, 127 + v});
        for (int i = 128; i < 256; ++i)
            table[i] = clampInt(i + v);
    }
}

// Negative values pull levels towards 127, positive ones push them away along an S-shaped curve.
// Level 127 stays fixed in both cases.
void CImageEffect::GetContrastTable(UINT8* table, int value)
{
    int c = static_cast<int>(1.27 * value);
    c = c < -127 ? -127 : (c > 127 ? 127 : c);
    if (c <= 0) {
        // For value -50, c is -63 and level 227 becomes 100 * 64 / 127 + 127 = 177. At -100 the
        // whole table is 127, and at 0 it maps levels to themselves.
        for (int i = 0; i < 256; ++i)
            table[i] = clampInt((i - 127) * (c + 127) / 127 + 127);
        return;
    }
    // The S passes through (a, b), (127, 127) and (d, e). For value 50, c is 63 and the points are
    // (95, 33) and (160, 222): dark levels get darker and bright ones brighter.
    const long a = static_cast<long>(64 + c / 2);
    const long b = static_cast<long>(64 - c / 2);
    const long d = static_cast<long>(191 - c / 2);
    const long e = static_cast<long>(191 + c / 2);
    bezierSpan(table, 0, a, {0, 0}, {c, 0}, {a, b});
    // Neighbouring segments share their end points. At value 100, a is 127 and this segment
    // shrinks to one level, which the next call then sets to 127, so the order of the calls
    // matters.
    bezierSpan(table, a, 127, {a, b}, {127, 127 - c}, {127, 127});
    bezierSpan(table, 127, d, {127, 127}, {127, 127 + c}, {d, e});
    bezierSpan(table, d, 255, {d, e}, {255 - c, 255}, {255, 255});
}

// Appends map to what table already does: if table[10] is 20 and map[20] is 35, table[10] becomes
// 35. The two must be different arrays, or entries would be looked up after being changed.
void CImageEffect::swap_pix(UINT8* table, const UINT8* map)
{
    for (int i = 0; i < 256; ++i)
        table[i] = map[table[i]];
}

// Adds to the table it is given and does not reset it, so the caller has to supply an identity
// table or earlier steps to build on.
void CImageEffect::GetBrightAndContrastTable(UINT8* table, int bright, int contrast)
{
    UINT8 b[256], c[256];
    GetBrightTable(b, bright);
    GetContrastTable(c, contrast);
    // The order decides the result. With brightness 50 and contrast -100, flattening to 127 first
    // and then brightening gives 190; the other way round, the brightness would be lost in a
    // uniform 127.
    if (contrast <= 0) {
        swap_pix(table, c);
        swap_pix(table, b);
    } else {
        swap_pix(table, b);
        swap_pix(table, c);
    }
}

// A fixed steep curve in three parts: both ends are bent and the middle is a straight line of
// slope about 2.
void CImageEffect::GetHighConsentTable(UINT8* table)
{
    bezierSpan(table, 0, 78, {0, 0}, {58, 0}, {78, 38});
    // Meets both curves: level 78 gives 38, and level 172 gives 94 * 187 / 94 + 38 = 225.
    for (int i = 78; i <= 172; ++i)
        table[i] = clampInt((i - 78) * 187 / 94 + 38);
    bezierSpan(table, 172, 255, {172, 225}, {187, 255}, {255, 255});
}

// Only the sign of direction is used. From 0 upwards the table brightens, taking level 100 to 195;
// below 0 it darkens, taking level 100 to 78.
void CImageEffect::GetExposureTable(double direction, UINT8* table)
{
    for (int i = 0; i < 256; ++i) {
        double v;
        if (direction >= 0)
            v = 307.24079 * i / (57.375479 + i);
        else
            v = 1.6013889 + 0.60740167 * i + 0.0015186405 * i * i;
        table[i] = clampByte(std::floor(v + 0.5));
    }
}

void CImageEffect::GetOppositeTable(UINT8* table)
{
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<UINT8>(255 - i);
}

// Applies separate brightness and contrast settings for R, G and B plus a common pair. All
// settings are checked before a pixel is changed.
UINT8 CImageEffect::DoBrightAndContrast(UINT8* data, UINT64 len, ImageInfo& info, ST_BrightParam bright,
                                        ST_ContrastParam contrast)
{
    (void)len;
    scani_debug_msg("-->CImageEffect::DoBrightAndContrast(bright=%d,%d,%d,%d contrast=%d,%d,%d,%d)\n", bright.All,
                    bright.R, bright.G, bright.B, contrast.All, contrast.R, contrast.G, contrast.B);
    if (data == nullptr)
        return refuseNullPointer("DoBrightAndContrast");
    const int values[8] = {bright.All, bright.R, bright.G, bright.B,
                           contrast.All, contrast.R, contrast.G, contrast.B};
    bool any = false;
    for (int v : values) {
        if (v != 0)
            any = true;
        if (v < -100 || v > 100)
            return refuseInvalidParameter("DoBrightAndContrast");
    }
    // Tested before the depth, so a call with nothing to do succeeds even on a 1-bit page, which
    // would otherwise be refused.
    if (!any) {
        scani_debug_msg("<--CImageEffect::DoBrightAndContrast() do nothing with 0\n");
        return ERROR_None;
    }
    if (info.BitsPerPixel < 8) {
        scani_debug_msg("<--CImageEffect::DoBrightAndContrast() with COLORTYPE_MONO\n");
        return ERROR_ParameterInvalid;
    }
    if (!rowFits(info))
        return refuseInvalidParameter("DoBrightAndContrast");
    // m_RAccess is applied to the first byte of a pixel. On a BGR page that byte is blue, so the
    // settings are exchanged instead of the tables.
    if (info.isBGR == 1) {
        std::swap(bright.R, bright.B);
        std::swap(contrast.R, contrast.B);
    }
    // The channel tables are members and the next calls add to them; without the reset, the
    // settings of an earlier page would be applied again.
    resetRGBAccess();
    GetBrightAndContrastTable(m_RAccess, bright.R, contrast.R);
    GetBrightAndContrastTable(m_GAccess, bright.G, contrast.G);
    GetBrightAndContrastTable(m_BAccess, bright.B, contrast.B);
    UINT8 common[256];
    identity(common);
    GetBrightAndContrastTable(common, bright.All, contrast.All);

    // Colour pixels get their channel's table first and the common one after it. An 8-bit page
    // goes through common alone, so its R, G and B settings have no effect.
    if (info.BitsPerPixel == 24) {
        swap_pix(m_RAccess, common);
        swap_pix(m_GAccess, common);
        swap_pix(m_BAccess, common);
    }
    mapPixels(info, data, m_RAccess, m_GAccess, m_BAccess, common);
    return ERROR_None;
}

// The simpler form for a buffer without a page record: one table serves every byte, so the
// channels are treated alike and row padding is mapped too.
UINT8 CImageEffect::DoBrightAndContrast(UINT8* data, UINT64 len, UINT32 lineBytes, UINT8 bits, int bright,
                                        int contrast)
{
    scani_debug_msg("-->CImageEffect::DoBrightAndContrast(bright=%d, contrast=%d)\n", bright, contrast);
    if (data == nullptr)
        return refuseNullPointer("DoBrightAndContrast");
    if ((bits != 24 && bits != 8) || bright < -100 || bright > 100 || contrast < -100 || contrast > 100 ||
        lineBytes == 0)
        return refuseInvalidParameter("DoBrightAndContrast");
    UINT8 table[256];
    identity(table);
    GetBrightAndContrastTable(table, bright, contrast);
    // A trailing part of a row is left alone: with 1000 bytes and 300 per line, 900 are changed.
    const UINT64 rows = len / lineBytes;
    for (UINT64 i = 0; i < rows * lineBytes; ++i)
        data[i] = table[data[i]];
    return ERROR_None;
}

// Applies one of four fixed curves per channel, and another to all channels. The choices are 1
// brighter, 2 darker, 3 steeper contrast and 4 inverted; other numbers leave a table as it is.
UINT8 CImageEffect::ColorCurse_Ajust(UINT8* data, UINT64 len, ImageInfo& info, Color_Accoss curve)
{
    scani_debug_msg("-->CImageEffect::ColorCurse_Ajust(len=%lu, curve=%d,%d,%d,%d)\n",
                    static_cast<unsigned long>(len), curve.All, curve.R, curve.G, curve.B);
    if (data == nullptr)
        return refuseNullPointer("ColorCurse_Ajust");
    if (curve.All == 0 && curve.R == 0 && curve.G == 0 && curve.B == 0) {
        scani_debug_msg("<--CImageEffect::ColorCurse_Ajust() do nothing\n");
        return ERROR_None;
    }
    if (!rowFits(info))
        return refuseInvalidParameter("ColorCurse_Ajust");
    if (info.isBGR == 1)
        std::swap(curve.R, curve.B);
    // The index is the choice number, so entry 0 stays unfilled and the lambda below must not let
    // a choice of 0 reach it.
    UINT8 curves[5][256];
    GetExposureTable(1.0, curves[1]);
    GetExposureTable(-1.0, curves[2]);
    GetHighConsentTable(curves[3]);
    GetOppositeTable(curves[4]);
    resetRGBAccess();
    auto apply = [&curves](UINT8* table, int choice) {
        if (choice >= 1 && choice <= 4)
            swap_pix(table, curves[choice]);
    };
    apply(m_RAccess, curve.R);
    apply(m_GAccess, curve.G);
    apply(m_BAccess, curve.B);
    // The common curve works on the output of the channel curves. Exchanging the two groups would
    // give other levels, for instance when brightening is combined with inversion.
    apply(m_RAccess, curve.All);
    apply(m_GAccess, curve.All);
    apply(m_BAccess, curve.All);

    // An 8-bit page has no channels of its own and is mapped through m_RAccess, whose contents
    // include the common curve.
    mapPixels(info, data, m_RAccess, m_GAccess, m_BAccess, m_RAccess);
    return ERROR_None;
}

// --- all tone steps -------------------------------------------------------------

UINT8 CImageEffect::ColorAdjustAll(int colourMode, ImageInfo& info, UINT8* data, AdjustParameter p)
{
    scani_debug_msg("-->CImageEffect::ColorAdjustAll(mode=%d, bits=%d, width=%u, height=%u, gamma=%d, threshold=%d, "
                    "ColorCurse=%d,%d,%d,%d)\n",
                    colourMode, info.BitsPerPixel, info.ImageWidth, info.ImageHeight, p.Gamma, p.Threshold,
                    p.ColorCurve.All, p.ColorCurve.R, p.ColorCurve.G, p.ColorCurve.B);
    if (data == nullptr)
        return refuseNullPointer("ColorAdjustAll");
    // Covers the buffer including row padding, and is replaced when the page shrinks to grey.
    UINT64 len = static_cast<UINT64>(info.ImageLineBytes) * info.ImageHeight;
    // Keeps the depth on entry, which info no longer shows after a conversion.
    const UINT8 bits = info.BitsPerPixel;
    UINT8 rc;

    // Black and white is a separate path of gamma, conversion and inversion; smoothing, curves,
    // brightness and contrast are not applied in it.
    if (colourMode == IMGEFFECT_MODE_BW) {
        // A page that is already black and white has nothing to convert.
        if (bits != 8 && bits != 24)
            return ERROR_None;
        // Halftoned pages and ID card scans are converted without gamma.
        if (p.Threshold != -1 && !m_bIDscan) {
            // Stays at 1.0 when the platform asks for neither of the two cases below; the table's
            // pre-curve is applied even then.
            double gamma = 1.0;
            const BwGamma bwGamma = platformFacts(static_cast<UINT8>(m_iDevicePlatform)).bwGamma;
            if (bwGamma == BwGamma::Caller)
                gamma = static_cast<float>(p.Gamma) / 10.0f;
            else if (bwGamma == BwGamma::Fixed03)
                gamma = kFixedBwGamma;
            rc = GammaCorretion(data, len, bits, gamma);
            if (rc != ERROR_None)
                return rc;
        }
        UINT64 outLen = 0;
        if (p.Threshold == -1) {
            rc = (bits == 8) ? ConvertGraytoBWwithHalftone(data, info, len, &outLen)
                             : ConvertRGBtoBW(data, info, len, -1, &outLen);
        } else {
            rc = (bits == 8) ? ConvertGraytoBW(data, info, len, static_cast<UINT8>(p.Threshold & 0xFF), &outLen)
                             : ConvertRGBtoBW(data, info, len, p.Threshold, &outLen);
        }
        if (rc != ERROR_None)
            return rc;
        // The new, shorter length is used here. Inversion also turns the white filling of added
        // rows and columns black.
        if (p.Opposite != 0)
            ImgOpposite(data, outLen, info.BitsPerPixel);
        return ERROR_None;
    }

    // An 8-bit page in grey mode needs no conversion and goes straight to the steps below.
    if (colourMode == IMGEFFECT_MODE_GRAY && bits == 24) {
        UINT64 grayLen = 0;
        rc = ConvertRGBtoGray(data, info, len, &grayLen);
        if (rc != ERROR_None)
            return rc;
        // The later steps must see the shorter grey page and not the old colour length.
        len = grayLen;
    }
    // Smoothing comes first so that it averages the scanned levels, before gamma and curves bend
    // them. From here on an error ends the call, and the steps already done stay in the buffer.
    if (p.Descreen != 0) {
        rc = Descreen(data, len, info);
        if (rc != ERROR_None) {
            scani_debug_msg("<--CImageEffect::ColorAdjustAll() Descreen error\n");
            return rc;
        }
    }
    // Gamma is given in tenths, so 22 means 2.2. The value 10 has to be skipped explicitly,
    // because a table for 1.0 would still apply the pre-curve.
    if (p.Gamma != 10) {
        // bits is the depth on entry, so grey made from a 24-bit page uses the colour pre-curve.
        rc = GammaCorretion(data, len, bits, static_cast<float>(p.Gamma) / 10.0f);
        if (rc != ERROR_None) {
            scani_debug_msg("<--CImageEffect::ColorAdjustAll() gamma error\n");
            return rc;
        }
    }
    // Fading correction accepts nothing but 24-bit pages, so other depths are kept away from it
    // here instead of failing the whole call.
    if ((colourMode == IMGEFFECT_MODE_COLOR || colourMode == IMGEFFECT_MODE_AUTOCOLOR) && bits == 24 &&
        info.BitsPerPixel == 24 && p.ProcessLever != 0) {
        rc = CorrectFading(data, len, info, p.ProcessLever);
        if (rc != ERROR_None) {
            scani_debug_msg("<--CImageEffect::ColorAdjustAll() CorrectFading error\n");
            return rc;
        }
    }
    const Color_Accoss& cc = p.ColorCurve;
    if (cc.All != 0 || cc.R != 0 || cc.G != 0 || cc.B != 0) {
        rc = ColorCurse_Ajust(data, len, info, cc);
        if (rc != ERROR_None) {
            scani_debug_msg("<--CImageEffect::ColorAdjustAll() ColorCurse_Ajust error\n");
            return rc;
        }
    }
    const ST_BrightParam& b = p.Bright;
    const ST_ContrastParam& c = p.Contrast;
    if (b.All != 0 || b.R != 0 || b.G != 0 || b.B != 0 || c.All != 0 || c.R != 0 || c.G != 0 || c.B != 0) {
        rc = DoBrightAndContrast(data, len, info, b, c);
        if (rc != ERROR_None) {
            scani_debug_msg("<--CImageEffect::ColorAdjustAll() ColorCurse_Ajust error\n");
            return rc;
        }
    }
    // Inversion comes last, so the curves and the brightness above work on the levels of the
    // positive page.
    if (p.Opposite != 0)
        ImgOpposite(data, len, info.BitsPerPixel);
    return ERROR_None;
}
