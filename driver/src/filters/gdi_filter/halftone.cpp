// Ordered-dither halftoning of 8-bit gray pages into printer dots.
#include "halftone.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/HalftoneTables.h"
#include "gdi_state.h"
#include "gdi_types.h"
#include "model_table.h"

namespace {

// One threshold screen: `period` x `period` cells read from a table whose
// lines are `stride` bytes apart.
struct Screen {
    const unsigned char* table;
    uint32_t stride;
    uint32_t period;
};

Screen choose_screen(int platform, int b1200dpi, bool newHalftone) {
    if (platform == PLATFORM_C && b1200dpi) return {&HT_TABLE_1200_C[0][0], 28, 16};
    if (platform == PLATFORM_Z && newHalftone)
        return {b1200dpi ? &NEW_HT_HALFTONE_1200_Z[0][0] : &NEW_HT_TABLE_600_Z_M[0][0], 96, 96};
    if (platform == PLATFORM_Z && b1200dpi) return {&HT_TABLE_1200_Z[0][0], 16, 16};
    return {&HT_TABLE_600[0][0], 16, 16};
}

// Set bits of a byte, from a table (no popcount instruction assumed).
struct BitCounts {
    unsigned char n[256];
};
constexpr BitCounts make_bit_counts() {
    BitCounts c{};
    for (int i = 0; i < 256; ++i) c.n[i] = static_cast<unsigned char>((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) +
                                                                     ((i >> 3) & 1) + ((i >> 4) & 1) + ((i >> 5) & 1) +
                                                                     ((i >> 6) & 1) + ((i >> 7) & 1));
    return c;
}
constexpr BitCounts kBitCounts = make_bit_counts();

int popcount8(unsigned v) { return kBitCounts.n[v & 0xFFu]; }

// The 2-bit level of a gray value against a threshold.
inline unsigned level_2bit(unsigned gray, unsigned t, bool negative) {
    int index = gray == 0 ? 255 : 255 - static_cast<int>(gray) - static_cast<int>(t);
    if (index < 0) index = 0;
    const unsigned level = HT_TABLE_2BIG[index];
    return negative ? 3 - level : level;
}

// Walks the page line by line, handing `visit` each pixel's column, gray
// value and screen threshold.
template <typename Visit>
void walk_screen(const unsigned char* src, uint32_t w, uint32_t h, const Screen& s, Visit visit) {
    for (uint32_t y = 0; y < h; ++y) {
        const unsigned char* row = s.table + (y % s.period) * s.stride;
        const unsigned char* line = src + static_cast<size_t>(y) * w;
        uint32_t hx = 0;
        for (uint32_t x = 0; x < w; ++x) {
            visit(x, line[x], row[hx]);
            if (++hx == s.period) hx = 0;
        }
    }
}

// Shared 2-bit pass over the page's pixels as one sequence: four pixels per
// byte, the first in the top bits; every byte of the output is written.
uint64_t dither_2bit(const unsigned char* src, uint32_t w, uint32_t h, unsigned char* out,
                     const Screen& s, bool negative) {
    uint64_t printed = 0;
    unsigned acc = 0;
    int filled = 0;
    size_t pos = 0;
    walk_screen(src, w, h, s, [&](uint32_t, unsigned gray, unsigned t) {
        const unsigned level = level_2bit(gray, t, negative);
        if (level) ++printed;
        acc = (acc << 2) | level;
        if (++filled == 4) {
            out[pos++] = static_cast<unsigned char>(acc);
            acc = 0;
            filled = 0;
        }
    });
    if (filled) out[pos] = static_cast<unsigned char>(acc << (2 * (4 - filled)));
    return printed;
}

// Whether the 64 gray pixels at `p` are all white (255).
bool white64(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, b), _mm_set1_epi8(static_cast<char>(0xFF)))) == 0xFFFF;
#else
    for (int i = 0; i < 64; ++i)
        if (p[i] != 255) return false;
    return true;
#endif
}

// One line of the 2-bit pass for lines of whole bytes (w a multiple of 4):
// `row` is the screen line of the page line.
uint64_t dither_2bit_line(const unsigned char* line, uint32_t w, const unsigned char* row, uint32_t period,
                          unsigned char* dst, bool negative) {
    uint64_t printed = 0;
    uint32_t hx = 0;
    // White is level 0 at every threshold (its index is never above 0).
    const bool whiteIsZero = !negative && HT_TABLE_2BIG[0] == 0;
    for (uint32_t x = 0; x < w; x += 4) {
        // 64 white pixels: sixteen zero bytes.
        if (whiteIsZero && x % 64 == 0 && x + 64 <= w && white64(line + x)) {
            std::memset(dst + x / 4, 0, 16);
            hx = (hx + 64) % period;
            x += 60;
            continue;
        }
        unsigned acc = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const unsigned level = level_2bit(line[x + i], row[hx], negative);
            if (level) ++printed;
            acc = (acc << 2) | level;
            if (++hx == period) hx = 0;
        }
        dst[x / 4] = static_cast<unsigned char>(acc);
    }
    return printed;
}

// A byte with its bit order reversed (bit 7 becomes bit 0).
struct BitReversal {
    unsigned char n[256];
};
constexpr BitReversal make_bit_reversal() {
    BitReversal r{};
    for (int i = 0; i < 256; ++i) {
        unsigned v = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) v |= 0x80u >> b;
        r.n[i] = static_cast<unsigned char>(v);
    }
    return r;
}
constexpr BitReversal kBitReversal = make_bit_reversal();

// One bit per pixel for one line of whole bytes (w a multiple of 8): 16
// pixels at a time are compared with their 16 thresholds (the screens'
// periods are multiples of 16, so a block never wraps), the same dots as the
// pixel walk. `atOrBelow` sets the bit where the threshold is at or below
// the gray value (platform M's negative print) instead of where gray is
// below it; the first `invertedBytes` bytes are inverted. Writes the line's
// w / 8 bytes and returns its printed dots.
uint64_t dither_1bit_line(const unsigned char* line, uint32_t w, const unsigned char* row, uint32_t period,
                          unsigned char* dst, bool atOrBelow, uint32_t invertedBytes) {
    uint64_t printed = 0;
    // One finished byte: inverted where asked, counted, stored.
    auto put = [&](uint32_t b, unsigned v) {
        if (b < invertedBytes) v = ~v & 0xFFu;
        printed += static_cast<uint64_t>(popcount8(v));
        dst[b] = static_cast<unsigned char>(v);
    };
    uint32_t x = 0;
    uint32_t hx = 0;
#if defined(__SSE2__)
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (; x + 16 <= w; x += 16) {
        // 64 white pixels outside the inverted bytes print nothing (no
        // threshold is above 255): eight zero bytes.
        if (!atOrBelow && x % 64 == 0 && x / 8 >= invertedBytes && x + 64 <= w && white64(line + x)) {
            std::memset(dst + x / 8, 0, 8);
            hx = (hx + 64) % period;
            x += 48;
            continue;
        }
        // Unsigned "gray < threshold" as a signed compare of both shifted by 0x80.
        const __m128i g = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)), flip);
        const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + hx)), flip);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(g, t)));
        if (atOrBelow) mask = ~mask & 0xFFFFu;
        // movemask puts the first pixel in bit 0; the page wants it in bit 7.
        put(x / 8, kBitReversal.n[mask & 0xFFu]);
        put(x / 8 + 1, kBitReversal.n[mask >> 8]);
        hx += 16;
        if (hx == period) hx = 0;
    }
#endif
    for (; x < w; x += 8) {
        unsigned acc = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            const unsigned gray = line[x + i];
            const unsigned t = row[hx + i];
            acc = (acc << 1) | (atOrBelow ? (t <= gray) : (gray < t));
        }
        put(x / 8, acc);
        hx += 8;
        if (hx == period) hx = 0;
    }
    return printed;
}

// The screens of the W4390QW Plus models on platform Z.
bool new_halftone(int platform) {
    return platform == PLATFORM_Z && gPPDFile.compare(0, std::strlen(kModelW4390QWPlus), kModelW4390QWPlus) == 0;
}

}  // namespace

void HalftoneNote(int platform) {
    fputs(new_halftone(platform) ? "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n"
                                 : "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n",
          stderr);
}

bool LineHalftone::begin(Kind kind, uint32_t width, unsigned char* out, uint32_t realWidth, int negative,
                         int b1200dpi, int platform) {
    m_printed = 0;
    m_out = out;
    m_width = width;
    if (!out || width == 0 || width % 8 != 0) return false;
    if (kind == Kind::TwoBit) {
        m_table = &HT_TABLE_600[0][0];
        m_stride = 16;
        m_period = 16;
        m_twoBit = true;
        m_negative = negative != 0;
        m_count = true;
        m_lineBytes = width / 4;
        return true;
    }
    if (platform == PLATFORM_NONE) return false;
    const Screen s = choose_screen(platform, b1200dpi, new_halftone(platform));
    m_table = s.table;
    m_stride = s.stride;
    m_period = s.period;
    m_twoBit = platform == PLATFORM_M && b1200dpi;
    m_negative = negative != 0;
    m_count = !m_twoBit && (platform == PLATFORM_C || platform == PLATFORM_Z);
    m_atOrBelow = !m_twoBit && negative && platform == PLATFORM_M;
    m_invertedBytes = m_count && negative ? std::min(width / 8, realWidth / 8) : 0;
    m_lineBytes = m_twoBit ? width / 4 : width / 8;
    return true;
}

void LineHalftone::line(uint32_t y, const unsigned char* gray) {
    const unsigned char* row = m_table + (y % m_period) * m_stride;
    unsigned char* dst = m_out + static_cast<size_t>(y) * m_lineBytes;
    if (m_twoBit)
        m_printed += dither_2bit_line(gray, m_width, row, m_period, dst, m_negative);
    else
        m_printed += dither_1bit_line(gray, m_width, row, m_period, dst, m_atOrBelow, m_invertedBytes);
}

void LineHalftone::end() {
    if (m_count) gImageCoverage += m_printed;
    m_printed = 0;
}

int HalftoneDither(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                   unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi,
                   int platform) {
    HalftoneNote(platform);
    if (!pSrcImgData || !pTarImgData || platform == PLATFORM_NONE) return 0;

    LineHalftone lines;
    if (lines.begin(LineHalftone::Kind::Dither, srcImgWbytes, pTarImgData, realImgWByte, bNegative, b1200dpi,
                    platform)) {
        for (uint32_t y = 0; y < srcImgHpixels; ++y)
            lines.line(y, pSrcImgData + static_cast<size_t>(y) * srcImgWbytes);
        lines.end();
        return 1;
    }

    // Lines that are not whole bytes (a page turned by 90 degrees): the
    // pixels are packed as one sequence.
    const Screen s = choose_screen(platform, b1200dpi, new_halftone(platform));
    if (platform == PLATFORM_M && b1200dpi) {
        dither_2bit(pSrcImgData, srcImgWbytes, srcImgHpixels, pTarImgData, s, bNegative != 0);
        return 1;
    }
    const bool countCoverage = platform == PLATFORM_C || platform == PLATFORM_Z;
    const bool invertBits = bNegative && countCoverage;
    const bool negativeM = bNegative && platform == PLATFORM_M;
    uint64_t printed = 0;
    unsigned acc = 0;
    int filled = 0;
    size_t pos = 0;
    walk_screen(pSrcImgData, srcImgWbytes, srcImgHpixels, s, [&](uint32_t x, unsigned gray, unsigned t) {
        const unsigned bit = negativeM ? (t <= gray) : (gray < t);
        acc = (acc << 1) | bit;
        if (++filled == 8) {
            // The byte's last pixel decides whether it lies within the
            // real raster (negative print leaves the padding white).
            if (invertBits && x < realImgWByte) acc = ~acc & 0xFFu;
            if (countCoverage) printed += static_cast<uint64_t>(popcount8(acc));
            pTarImgData[pos++] = static_cast<unsigned char>(acc);
            acc = 0;
            filled = 0;
        }
    });
    if (filled) {
        // Only when the pixel count is not a multiple of 8: keep the last
        // pixels, left-aligned, rather than drop them.
        acc <<= (8 - filled);
        if (countCoverage) printed += static_cast<uint64_t>(popcount8(acc));
        pTarImgData[pos] = static_cast<unsigned char>(acc);
    }
    if (countCoverage) gImageCoverage += printed;
    return 1;
}

int HalftoneDither2Bit(const unsigned char* pSrcImgData, uint32_t srcImgWbytes,
                       uint32_t srcImgHpixels, unsigned char* pTarImgData, int bNegative) {
    if (!pSrcImgData || !pTarImgData) return 0;
    LineHalftone lines;
    if (lines.begin(LineHalftone::Kind::TwoBit, srcImgWbytes, pTarImgData, srcImgWbytes, bNegative, 0, PLATFORM_NONE)) {
        for (uint32_t y = 0; y < srcImgHpixels; ++y)
            lines.line(y, pSrcImgData + static_cast<size_t>(y) * srcImgWbytes);
        lines.end();
        return 1;
    }
    const Screen s{&HT_TABLE_600[0][0], 16, 16};
    gImageCoverage += dither_2bit(pSrcImgData, srcImgWbytes, srcImgHpixels, pTarImgData, s, bNegative != 0);
    return 1;
}
