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

// T.82 BYTEOUT for the byte t = C >> 19 of the code register; the caller
// then keeps the low 19 bits of C and sets CT to 8.
[[gnu::noinline]] void byte_out_value(KOVREL_ENCODER* enc, uint32_t t) {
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
}

inline void byte_out(KOVREL_ENCODER* enc) {
    byte_out_value(enc, enc->C >> 19);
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

// The probability estimation table by a context's state s = 2 x state
// index + MPS: the states that follow an MPS and an LPS (the MPS switch of
// SWTCH folded in), and LSZ together with the MPS as LSZ x 2 + MPS, the one
// value a coding without renormalisation needs.
struct StateTable {
    uint8_t nextMps[2 * 113];
    uint8_t nextLps[2 * 113];
    uint16_t lszMps[2 * 113];
};

StateTable make_state_table() {
    StateTable t{};
    for (int st = 0; st < 113; ++st) {
        for (int mps = 0; mps < 2; ++mps) {
            const int s = 2 * st + mps;
            t.nextMps[s] = static_cast<uint8_t>(2 * nmpstab[st] + mps);
            t.nextLps[s] = static_cast<uint8_t>(2 * nlpstab[st] + (swtch[st] ? 1 - mps : mps));
            t.lszMps[s] = static_cast<uint16_t>(2 * lsztab[st] + mps);
        }
    }
    return t;
}

const StateTable kStates = make_state_table();

// Probability states of the contexts for one kovrel_compress call: the state
// s of every context, and its LSZ x 2 + MPS. All contexts start in state 0
// with MPS 0.
struct ContextStates {
    ContextStates() {
        std::memset(state, 0, sizeof state);
        for (uint16_t& v : lszMps) v = kStates.lszMps[0];
    }
    uint8_t state[1024];
    uint16_t lszMps[1024];
};

// The plain T.82 coder of kovrel_compress with its registers in local
// variables (the hot loop must not keep them in memory). Codes exactly as
// ENCODE does.
class FastCoder {
public:
    FastCoder(KOVREL_ENCODER* enc, ContextStates* states)
        : m_enc(enc), m_states(states), m_A(enc->A), m_C(enc->C), m_CT(enc->CT) {}
    // Puts the registers back into the coder state (end of a stripe).
    void store() {
        m_enc->A = m_A;
        m_enc->C = m_C;
        m_enc->CT = static_cast<int16_t>(m_CT);
    }

    void code(unsigned cx, unsigned pix) {
        const uint32_t v = m_states->lszMps[cx];
        const uint32_t lsz = v >> 1;
        m_A -= lsz;
        unsigned next;
        if (pix == (v & 1u)) {
            if (m_A >= 0x8000) return;
            if (m_A < lsz) {
                m_C += m_A;
                m_A = lsz;
            }
            next = kStates.nextMps[m_states->state[cx]];
        } else {
            if (m_A >= lsz) {
                m_C += m_A;
                m_A = lsz;
            }
            next = kStates.nextLps[m_states->state[cx]];
        }
        m_states->state[cx] = static_cast<uint8_t>(next);
        m_states->lszMps[cx] = kStates.lszMps[next];
        renorm();
    }

    // White runs need context 0's more probable symbol to be white.
    bool whiteRuns() const { return (m_states->lszMps[0] & 1u) == 0; }

    // n pixels 0 in context 0 whose MPS is 0: the same as n calls of
    // code(0, 0), but the codings that leave A at 0x8000 or above (no
    // renormalisation, no change of state) are done in one step.
    void white(uint32_t n) {
        while (n > 0) {
            const uint32_t lsz = m_states->lszMps[0] >> 1u;
            // A is at least 0x8000 between codings.
            const uint32_t quiet = (m_A - 0x8000) / lsz;
            if (n <= quiet) {
                m_A -= n * lsz;
                return;
            }
            m_A -= quiet * lsz;
            n -= quiet;
            code(0, 0);
            --n;
        }
    }

private:
    // T.82 RENORME: A (below 0x8000, above 0) and C shift left until A
    // reaches 0x8000, a byte going out each time CT counts down to 0; the
    // shifts between two bytes are made at once.
    void renorm() {
        int n = __builtin_clz(m_A) - 16;
        while (n >= m_CT) {
            m_A <<= m_CT;
            m_C <<= m_CT;
            n -= m_CT;
            byte_out_value(m_enc, m_C >> 19);
            m_C &= 0x7FFFF;
            m_CT = 8;
        }
        m_A <<= n;
        m_C <<= n;
        m_CT -= n;
    }

    KOVREL_ENCODER* m_enc;
    ContextStates* m_states;
    uint32_t m_A;
    uint32_t m_C;
    int m_CT;
};

// The 8157 rule: every coding goes through ENCODE_8157 with its record.
struct Coder8157 {
    KOVREL_ENCODER* enc;
    uint32_t previous = 0;
    void code(unsigned cx, unsigned pix) {
        previous = ENCODE_8157(enc, static_cast<int>(cx), static_cast<int>(pix), previous);
    }
    bool whiteRuns() const { return false; }
    void white(uint32_t) {}
};

bool zero64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v == 0;
}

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
        code.code(kTpbContext, typical == prevTypical ? 1 : 0);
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
                // The next eight bytes white here and the next nine in the
                // line above (the context reaches two pixels ahead): 64 more
                // such codings, after which both registers are white.
                while (above && k + 10 <= stride && zero64(line + k + 1) && zero64(above + k + 1) &&
                       above[k + 9] == 0) {
                    white += 64;
                    k += 8;
                    h1 = 0;
                    h2 = 0;
                }
                continue;
            }
            if (white) {
                code.white(white);
                white = 0;
            }
            // Pixel b of the byte sees h1 and h2 shifted left by b.
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b) {
                const unsigned cx = ((h2 >> (9 - b)) & 0x3F0) | ((h1 >> (8 - b)) & 0x00F);
                code.code(cx, (h1 >> (7 - b)) & 1);
            }
            h1 <<= 8;
            h2 <<= 8;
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
    // Probability states of the whole call.
    ContextStates states;
    const size_t stride = width / 8;
    bool prevTypical = false;
    for (uint32_t y = 0; y < height;) {
        if (!INITENC(&enc)) return false;
        const uint32_t yEnd = height - y > l0 ? y + l0 : height;
        FastCoder coder(&enc, &states);
        code_lines(coder, data, stride, y, yEnd, prevTypical);
        coder.store();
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
