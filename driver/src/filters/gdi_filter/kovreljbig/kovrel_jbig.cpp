// JBIG1 (ITU-T T.82) page encoder: arithmetic coder, typical prediction and
// the two-line template, output as a chain of 4096-byte pieces per stripe.
#include "kovrel_jbig_internal.h"

#include <cstdlib>
#include <cstring>

// T.82 probability estimation: LSZ, NMPS, NLPS and SWTCH per state.
const int16_t lsztab[113] = {
    0x5a1d, 0x2586, 0x1114, 0x080b, 0x03d8, 0x01da, 0x00e5, 0x006f, 0x0036, 0x001a, 0x000d, 0x0006,
    0x0003, 0x0001, 0x5a7f, 0x3f25, 0x2cf2, 0x207c, 0x17b9, 0x1182, 0x0cef, 0x09a1, 0x072f, 0x055c,
    0x0406, 0x0303, 0x0240, 0x01b1, 0x0144, 0x00f5, 0x00b7, 0x008a, 0x0068, 0x004e, 0x003b, 0x002c,
    0x5ae1, 0x484c, 0x3a0d, 0x2ef1, 0x261f, 0x1f33, 0x19a8, 0x1518, 0x1177, 0x0e74, 0x0bfb, 0x09f8,
    0x0861, 0x0706, 0x05cd, 0x04de, 0x040f, 0x0363, 0x02d4, 0x025c, 0x01f8, 0x01a4, 0x0160, 0x0125,
    0x00f6, 0x00cb, 0x00ab, 0x008f, 0x5b12, 0x4d04, 0x412c, 0x37d8, 0x2fe8, 0x293c, 0x2379, 0x1edf,
    0x1aa9, 0x174e, 0x1424, 0x119c, 0x0f6b, 0x0d51, 0x0bb6, 0x0a40, 0x5832, 0x4d1c, 0x438e, 0x3bdd,
    0x34ee, 0x2eae, 0x299a, 0x2516, 0x5570, 0x4ca9, 0x44d9, 0x3e22, 0x3824, 0x32b4, 0x2e17, 0x56a8,
    0x4f46, 0x47e5, 0x41cf, 0x3c3d, 0x375e, 0x5231, 0x4c0f, 0x4639, 0x415e, 0x5627, 0x50e7, 0x4b85,
    0x5597, 0x504f, 0x5a10, 0x5522, 0x59eb};

const unsigned char nmpstab[113] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  13,  15,  16,  17,  18,  19,
    20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  9,   37,  38,
    39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,
    58,  59,  60,  61,  62,  63,  32,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,
    77,  78,  79,  48,  81,  82,  83,  84,  85,  86,  87,  71,  89,  90,  91,  92,  93,  94,  86,
    96,  97,  98,  99,  100, 93,  102, 103, 104, 99,  106, 107, 103, 109, 107, 111, 109, 111};

const unsigned char nlpstab[113] = {
    1,   14,  16,  18,  20,  23,  25,  28,  30,  33,  35,  9,   10,  12,  15,  36,  38,  39,  40,
    42,  43,  45,  46,  48,  49,  51,  52,  54,  56,  57,  59,  60,  62,  63,  32,  33,  37,  64,
    65,  67,  68,  69,  70,  72,  73,  74,  75,  77,  78,  79,  48,  50,  50,  51,  52,  53,  54,
    55,  56,  57,  58,  59,  61,  61,  65,  80,  81,  82,  83,  84,  86,  87,  87,  72,  72,  74,
    74,  75,  77,  77,  80,  88,  89,  90,  91,  92,  93,  86,  88,  95,  96,  97,  99,  99,  93,
    95,  101, 102, 103, 104, 99,  105, 106, 107, 103, 105, 108, 109, 110, 111, 110, 112, 112};

const unsigned char swtch[113] = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
    0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1};

void* (*kovrel_jbig_alloc)(size_t size) = std::malloc;

namespace {

constexpr int16_t kPieceSize = 4096;

BUFF* new_piece() {
    BUFF* piece = static_cast<BUFF*>(kovrel_jbig_alloc(sizeof(BUFF)));
    if (piece) {
        piece->len = 0;
        piece->next = nullptr;
    }
    return piece;
}

}  // namespace

// Appends a byte to the chain (a new piece when the current one is full),
// with the T.82 stuffing byte 0x00 behind 0xFF when isStuff is set.
void buff_write_stuff(unsigned char byte, KOVREL_ENCODER* enc, bool isStuff) {
    if (!enc->buffer) {
        enc->failed = true;
        return;
    }
    if (enc->buffer->len >= kPieceSize) {
        BUFF* piece = new_piece();
        if (!piece) {
            enc->failed = true;
            return;
        }
        enc->buffer->next = piece;
        enc->last = enc->buffer;
        enc->buffer = piece;
    }
    enc->buffer->buffer[enc->buffer->len++] = byte;
    if (byte == 0xFF && isStuff) buff_write_stuff(0x00, enc, false);
}

void buff_write(unsigned char byte, KOVREL_ENCODER* enc) { buff_write_stuff(byte, enc, true); }

// Hands every piece of the chain to the callback, in order.
void buff_output(BUFF* chain, data_out_cb cb, void* ctx) {
    for (BUFF* p = chain; p; p = p->next) cb(p->buffer, static_cast<size_t>(p->len), ctx);
}

void buff_free(BUFF* chain) {
    while (chain) {
        BUFF* next = chain->next;
        std::free(chain);
        chain = next;
    }
}

// Writes `byte` SC times (stuffed) and clears SC.
void outSC(KOVREL_ENCODER* enc, unsigned char byte) {
    for (; enc->SC > 0; --enc->SC) buff_write(byte, enc);
}

bool INITENC(KOVREL_ENCODER* enc) {
    enc->C = 0;
    enc->A = 0x10000;
    enc->SC = 0;
    enc->CT = 11;
    enc->Byte = -1;
    enc->last = nullptr;
    enc->buffer = new_piece();
    enc->first = enc->buffer;
    return enc->buffer != nullptr;
}

namespace {

inline void byte_out(KOVREL_ENCODER* enc) {
    uint32_t t = enc->C >> 19;
    if (t > 0xFF) {
        if (enc->Byte >= 0) buff_write(static_cast<unsigned char>(enc->Byte + 1), enc);
        outSC(enc, 0x00);
        enc->Byte = static_cast<int16_t>(t & 0xFF);
    } else if (t == 0xFF) {
        ++enc->SC;
    } else {
        if (enc->Byte >= 0) buff_write(static_cast<unsigned char>(enc->Byte), enc);
        outSC(enc, 0xFF);
        enc->Byte = static_cast<int16_t>(t);
    }
    enc->C &= 0x7FFFF;
    enc->CT = 8;
}

inline void renorm(KOVREL_ENCODER* enc) {
    do {
        enc->A <<= 1;
        enc->C <<= 1;
        if (--enc->CT == 0) byte_out(enc);
    } while (enc->A < 0x8000);
}

inline void code_lps(KOVREL_ENCODER* enc, int cx) {
    const int st = enc->ST[cx];
    const uint32_t lsz = static_cast<uint32_t>(lsztab[st]);
    enc->A -= lsz;
    if (enc->A >= lsz) {
        enc->C += enc->A;
        enc->A = lsz;
    }
    if (swtch[st]) enc->MPS[cx] = static_cast<unsigned char>(1 - enc->MPS[cx]);
    enc->ST[cx] = nlpstab[st];
    renorm(enc);
}

inline void code_mps(KOVREL_ENCODER* enc, int cx) {
    const int st = enc->ST[cx];
    const uint32_t lsz = static_cast<uint32_t>(lsztab[st]);
    enc->A -= lsz;
    if (enc->A >= 0x8000) return;
    if (enc->A < lsz) {
        enc->C += enc->A;
        enc->A = lsz;
    }
    enc->ST[cx] = nmpstab[st];
    renorm(enc);
}

inline void encode(KOVREL_ENCODER* enc, int cx, int pix) {
    if (pix == enc->MPS[cx])
        code_mps(enc, cx);
    else
        code_lps(enc, cx);
}

// Codes n pixels of context 0 that each equal its more probable symbol: the
// same as n calls of code_mps, but the codings that leave A at 0x8000 or
// above (no renormalisation, no change of state) are done in one step.
inline void code_mps_run(KOVREL_ENCODER* enc, uint32_t n) {
    while (n > 0) {
        const uint32_t lsz = static_cast<uint32_t>(lsztab[enc->ST[0]]);
        // A is at least 0x8000 between codings.
        const uint32_t quiet = (enc->A - 0x8000) / lsz;
        if (n <= quiet) {
            enc->A -= n * lsz;
            return;
        }
        enc->A -= quiet * lsz;
        n -= quiet;
        code_mps(enc, 0);
        --n;
    }
}

}  // namespace

// The T.82 procedures by their names; the coder itself uses the inline
// forms above.
void BYTEOUT(KOVREL_ENCODER* enc) { byte_out(enc); }
void RENORME(KOVREL_ENCODER* enc) { renorm(enc); }
void CODELPS(KOVREL_ENCODER* enc, int cx) { code_lps(enc, cx); }
void CODEMPS(KOVREL_ENCODER* enc, int cx) { code_mps(enc, cx); }
void ENCODE(KOVREL_ENCODER* enc, int cx, int pix) { encode(enc, cx, pix); }

void CLEARBITS(KOVREL_ENCODER* enc) {
    const uint32_t t = (enc->C + enc->A - 1) & 0xFFFF0000u;
    enc->C = t < enc->C ? t + 0x8000 : t;
}

void FINALWRITES(KOVREL_ENCODER* enc) {
    enc->C <<= enc->CT;
    if (enc->C > 0x7FFFFFF) {
        if (enc->Byte >= 0) buff_write(static_cast<unsigned char>(enc->Byte + 1), enc);
        if (enc->C & 0x7FFF800) outSC(enc, 0x00);
    } else {
        if (enc->Byte >= 0) buff_write(static_cast<unsigned char>(enc->Byte), enc);
        outSC(enc, 0xFF);
    }
    enc->SC = 0;
    if (enc->C & 0x7FFF800) {
        buff_write(static_cast<unsigned char>((enc->C >> 19) & 0xFF), enc);
        if (enc->C & 0x7F800) buff_write(static_cast<unsigned char>((enc->C >> 11) & 0xFF), enc);
    }
}

// Drops the trailing 0x00 bytes of the stripe's data, wherever in the chain
// they lie; a 0xFF left at the end keeps its stuffing byte. Emptied pieces
// stay in the chain with length 0.
void buf_remove_zeros(KOVREL_ENCODER* enc) {
    BUFF* lastNonZeroPiece = nullptr;
    int16_t lastNonZeroIndex = -1;
    for (BUFF* p = enc->first; p; p = p->next) {
        for (int16_t i = p->len; i > 0; --i) {
            if (p->buffer[i - 1] != 0x00) {
                lastNonZeroPiece = p;
                lastNonZeroIndex = static_cast<int16_t>(i - 1);
                break;
            }
        }
    }
    bool seen = false;
    for (BUFF* p = enc->first; p; p = p->next) {
        if (seen) {
            p->len = 0;
        } else if (p == lastNonZeroPiece) {
            p->len = static_cast<int16_t>(lastNonZeroIndex + 1);
            seen = true;
        }
    }
    if (!lastNonZeroPiece) {
        for (BUFF* p = enc->first; p; p = p->next) p->len = 0;
        return;
    }
    if (lastNonZeroPiece->buffer[lastNonZeroIndex] == 0xFF) {
        // The stuffing byte goes right behind the 0xFF, which may be in an
        // earlier piece than the current one; order of the chain keeps it so.
        if (lastNonZeroPiece->len < kPieceSize) {
            lastNonZeroPiece->buffer[lastNonZeroPiece->len++] = 0x00;
        } else {
            BUFF* next = lastNonZeroPiece->next;
            if (next) {
                next->buffer[0] = 0x00;
                next->len = 1;
            } else {
                buff_write_stuff(0x00, enc, false);
            }
        }
    }
}

void FLUSH(KOVREL_ENCODER* enc) {
    buf_remove_zeros(enc);
    buff_write_stuff(0xFF, enc, false);
    buff_write_stuff(0x02, enc, false);
}

void CODELPS_8157(KOVREL_ENCODER* enc, int cx, int state) {
    const uint32_t lsz = static_cast<uint32_t>(lsztab[state]);
    enc->A -= lsz;
    if (enc->A >= lsz) {
        enc->C += enc->A;
        enc->A = lsz;
    }
    if (swtch[state]) enc->MPS[cx] = static_cast<unsigned char>(1 - enc->MPS[cx]);
    enc->ST[cx] = nlpstab[state];
    renorm(enc);
}

bool CODEMPS_8157(KOVREL_ENCODER* enc, int cx, int state) {
    const uint32_t lsz = static_cast<uint32_t>(lsztab[state]);
    enc->A -= lsz;
    if (enc->A >= 0x8000) return false;
    if (enc->A < lsz) {
        enc->C += enc->A;
        enc->A = lsz;
    }
    enc->ST[cx] = nmpstab[state];
    renorm(enc);
    return true;
}

uint32_t ENCODE_8157(KOVREL_ENCODER* enc, int cx, int pix, uint32_t previous_enc) {
    const uint32_t S = enc->ST[cx];
    uint32_t U = S;
    if ((previous_enc & 0x7FF) == 1024u + static_cast<uint32_t>(cx)) {
        const uint32_t P = previous_enc >> 12;
        if (previous_enc == static_cast<uint32_t>(cx) + 0xDC00u)
            U = 14;
        else if (previous_enc & 0x800)
            U = nlpstab[P];
        else
            U = nmpstab[P];
    }
    if (pix != enc->MPS[cx]) {
        CODELPS_8157(enc, cx, static_cast<int>(U));
        return ((2 * S + 1) << 11) + 1024 + static_cast<uint32_t>(cx);
    }
    if (!CODEMPS_8157(enc, cx, static_cast<int>(U))) return 0;
    return ((2 * S) << 11) + 1024 + static_cast<uint32_t>(cx);
}

namespace {

// How one pixel is coded: plain T.82, or the 8157 rule with its record.
// A run of white pixels in a white context (context 0, pixel 0) may be
// coded at once when the coder allows it.
struct PlainCoder {
    KOVREL_ENCODER* enc;
    void operator()(int cx, int pix) { encode(enc, cx, pix); }
    bool whiteRuns() const { return enc->MPS[0] == 0; }
    void white(uint32_t n) { code_mps_run(enc, n); }
};

struct Coder8157 {
    KOVREL_ENCODER* enc;
    uint32_t previous = 0;
    void operator()(int cx, int pix) { previous = ENCODE_8157(enc, cx, pix, previous); }
    bool whiteRuns() const { return false; }
    void white(uint32_t) {}
};

bool line_is_zero(const unsigned char* line, size_t stride) {
    for (size_t i = 0; i < stride; ++i)
        if (line[i]) return false;
    return true;
}

// Codes lines [y, yEnd) of the image: the SLNTP pseudo-pixel, then, for a
// line that is not typical, every pixel in its ten-pixel context.
template <typename Coder>
void code_lines(Coder& code, const unsigned char* data, size_t stride, uint32_t y, uint32_t yEnd,
                bool& prevTypical) {
    for (; y < yEnd; ++y) {
        const unsigned char* line = data + static_cast<size_t>(y) * stride;
        const unsigned char* above = y > 0 ? line - stride : nullptr;
        const bool typical = above ? std::memcmp(line, above, stride) == 0 : line_is_zero(line, stride);
        code(kTpbContext, typical == prevTypical ? 1 : 0);
        prevTypical = typical;
        if (typical) continue;
        // h1: current line, pixel x at bit 7 and x-1.. above it;
        // h2: line above, pixel x at bit 15, x+1 and x+2 below it.
        uint32_t h1 = 0;
        uint32_t h2 = above ? static_cast<uint32_t>(above[0]) << 8 : 0;
        uint32_t white = 0;  // white pixels in a white context, not yet coded
        for (size_t k = 0; k < stride; ++k) {
            h1 |= line[k];
            if (above && k + 1 < stride) h2 |= above[k + 1];
            // The byte's eight pixels and the context bits they see (h1 bits
            // 0-11, h2 bits 6-18) all white: eight codings of context 0.
            if ((h1 & 0xFFF) == 0 && (h2 & 0x7FFC0) == 0 && code.whiteRuns()) {
                white += 8;
                h1 <<= 8;
                h2 <<= 8;
                continue;
            }
            if (white) {
                code.white(white);
                white = 0;
            }
            for (int b = 0; b < 8; ++b) {
                const int cx = static_cast<int>(((h2 >> 9) & 0x3F0) | ((h1 >> 8) & 0x00F));
                code(cx, static_cast<int>((h1 >> 7) & 1));
                h1 <<= 1;
                h2 <<= 1;
            }
        }
        if (white) code.white(white);
    }
}

// Ends the stripe, hands it out and frees it; false when bytes were lost.
bool finish_stripe(KOVREL_ENCODER* enc, void* ctx, data_out_cb cb) {
    CLEARBITS(enc);
    FINALWRITES(enc);
    FLUSH(enc);
    const bool ok = !enc->failed;
    if (ok && cb) buff_output(enc->first, cb, ctx);
    buff_free(enc->first);
    enc->first = enc->buffer = enc->last = nullptr;
    return ok;
}

}  // namespace

bool kovrel_compress(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                     void* data_out_ctx, data_out_cb cb) {
    if (width % 8 != 0 || l0 == 0) return false;
    if (height == 0) return true;
    if (!data) return false;
    KOVREL_ENCODER enc;
    std::memset(&enc, 0, sizeof enc);
    const size_t stride = width / 8;
    bool prevTypical = false;
    PlainCoder coder{&enc};
    for (uint32_t y = 0; y < height;) {
        if (!INITENC(&enc)) return false;
        const uint32_t yEnd = height - y > l0 ? y + l0 : height;
        code_lines(coder, data, stride, y, yEnd, prevTypical);
        y = yEnd;
        if (!finish_stripe(&enc, data_out_ctx, cb)) return false;
    }
    return true;
}

bool kovrel_compress_8157(uint32_t width, uint32_t height, const unsigned char* data,
                          void* data_out_ctx, data_out_cb cb) {
    if (width % 8 != 0) return false;
    if (height > 0 && !data) return false;
    KOVREL_ENCODER enc;
    std::memset(&enc, 0, sizeof enc);
    if (!INITENC(&enc)) return false;
    bool prevTypical = false;
    Coder8157 coder{&enc};
    code_lines(coder, data, width / 8, 0, height, prevTypical);
    return finish_stripe(&enc, data_out_ctx, cb);
}
