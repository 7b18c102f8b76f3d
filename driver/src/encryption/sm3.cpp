// SM3 hash (GB/T 32905): 32-byte digests, in one call or in pieces.
#include "sm3.h"

#include <cstring>

#include "words.h"

namespace {

// Computes SM3 digests by running a 64-byte compression function over the message and carrying
// eight state words from block to block. The context holds that state, the byte count and a partly
// filled block, so sm3_init must come first, then sm3_update as often as needed, then sm3_finish.
// sm3_finish changes the context, which needs sm3_init again before another message. sm3 runs the
// whole sequence on a local context.
const uint32_t kIV[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                         0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

using kv_words::load_be;
using kv_words::rotl;
using kv_words::store_be;

uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

// The compression function over one 64-byte block.
void SM3_CF(uint32_t v[8], const unsigned char block[64]) {
    // w has 68 words, not 64, because w1[63] needs w[67].
    uint32_t w[68], w1[64];
    for (int j = 0; j < 16; ++j) w[j] = load_be(block + 4 * j);
    for (int j = 16; j < 68; ++j)
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    for (int j = 0; j < 64; ++j) {
        // The constant and both Boolean functions change at round 16: plain XOR before it,
        // majority (ff) and choice (gg) from there on.
        const uint32_t t = j < 16 ? 0x79cc4519 : 0x7a879d8a;
        // j runs to 63, and rotl takes the count modulo 32, so round 33 rotates t by 1.
        const uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, j), 7);
        const uint32_t ss2 = ss1 ^ rotl(a, 12);
        const uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
        const uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
        const uint32_t tt1 = ff + d + ss2 + w1[j];
        const uint32_t tt2 = gg + h + ss1 + w[j];
        d = c;
        c = rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl(f, 19);
        f = e;
        e = p0(tt2);
    }
    // The old state is XORed with the round result, which chains this block to the ones before it.
    v[0] ^= a, v[1] ^= b, v[2] ^= c, v[3] ^= d, v[4] ^= e, v[5] ^= f, v[6] ^= g, v[7] ^= h;
}

}  // namespace

int sm3_init(sm3_context* ctx) {
    if (!ctx) return -1;
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->vector, kIV, sizeof kIV);
    return 0;
}

int sm3_update(sm3_context* ctx, const unsigned char* chunk_data, unsigned int chunk_length) {
    if (!ctx || !chunk_data || chunk_length == 0) return -1;
    // The fill level is not stored but follows from the byte count: after 70 bytes, 6 are waiting
    // in the buffer.
    unsigned int fill = ctx->total_bytes_Low % 64;
    const uint32_t low = ctx->total_bytes_Low + chunk_length;
    // A sum smaller than before means the low word wrapped, so a carry goes into the high word.
    if (low < ctx->total_bytes_Low) ++ctx->total_bytes_High;
    ctx->total_bytes_Low = low;
    while (chunk_length > 0) {
        const unsigned int take = chunk_length < 64 - fill ? chunk_length : 64 - fill;
        memcpy(ctx->buffer + fill, chunk_data, take);
        fill += take;
        chunk_data += take;
        chunk_length -= take;
        // A full block is compressed at once, so fewer than 64 bytes remain between calls.
        // sm3_finish relies on this for room for its 0x80 byte.
        if (fill == 64) {
            SM3_CF(ctx->vector, ctx->buffer);
            fill = 0;
        }
    }
    return 0;
}

int sm3_finish(sm3_context* ctx, unsigned char output[32]) {
    if (!ctx || !output) return -1;
    // The message length in bits, as a 64-bit big-endian number.
    const uint64_t bytes = (uint64_t(ctx->total_bytes_High) << 32) | ctx->total_bytes_Low;
    const uint64_t bits = bytes * 8;
    unsigned int fill = static_cast<unsigned int>(bytes % 64);
    ctx->buffer[fill++] = 0x80;
    // The length takes bytes 56 to 63. With 55 waiting bytes the marker brings fill to 56 and all
    // fits; with 56 it becomes 57, so this block is zero-filled and compressed and the length goes
    // into another.
    if (fill > 56) {
        memset(ctx->buffer + fill, 0, 64 - fill);
        SM3_CF(ctx->vector, ctx->buffer);
        fill = 0;
    }
    memset(ctx->buffer + fill, 0, 56 - fill);
    store_be(static_cast<uint32_t>(bits >> 32), ctx->buffer + 56);
    store_be(static_cast<uint32_t>(bits), ctx->buffer + 60);
    SM3_CF(ctx->vector, ctx->buffer);
    for (int i = 0; i < 8; ++i) store_be(ctx->vector[i], output + 4 * i);
    return 0;
}

int sm3(const unsigned char* input, unsigned int ilen, unsigned char output[32]) {
    sm3_context ctx;
    if (sm3_init(&ctx) != 0 || sm3_update(&ctx, input, ilen) != 0) return -1;
    return sm3_finish(&ctx, output);
}

int CPMCalSm3(const unsigned char* input, unsigned int ilen, unsigned char output[32]) {
    if (!input || ilen == 0 || !output) return -1;
    return sm3(input, ilen, output);
}
