// SM4 block cipher (GB/T 32907): key schedule, one block, ECB and CBC.
#include "sm4.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "words.h"

namespace {

// Implements the SM4 cipher on 16-byte blocks. A key is first expanded into 32 round keys in an
// sm4_context, then sm4_one_round runs all 32 rounds on one block, and the ECB and CBC functions
// call it block by block. Encryption and decryption share the same rounds and differ only in the
// order of the round keys, so the context must be set up for the wanted direction before data is
// passed. The two CPM functions do both steps in one call through the ecb helper.
const uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

// XORed into the four key words before the key schedule starts.
const uint32_t kFK[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

using kv_words::load_be;
using kv_words::rotl;
using kv_words::store_be;

// The non-linear step: the S-box on each byte.
uint32_t tau(uint32_t a) {
    return (uint32_t(kSbox[a >> 24]) << 24) | (uint32_t(kSbox[(a >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox[(a >> 8) & 0xff]) << 8) | uint32_t(kSbox[a & 0xff]);
}

// Round function T and key-schedule function T'.
uint32_t t_round(uint32_t a) {
    // T and T' share the S-box step and differ only in the rotations that spread its result, so
    // the two are not interchangeable.
    const uint32_t b = tau(a);
    return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}
uint32_t t_key(uint32_t a) {
    const uint32_t b = tau(a);
    return b ^ rotl(b, 13) ^ rotl(b, 23);
}

// CK[i]: bytes (4i + j) * 7 mod 256.
uint32_t ck(int i) {
    // Builds the word from the high byte down: ck(0) has the bytes 0, 7, 14, 21 and is 0x00070e15.
    // The cast does the mod 256, as in 37 * 7 = 259, which becomes 3.
    uint32_t v = 0;
    for (int j = 0; j < 4; ++j) v = (v << 8) | static_cast<uint8_t>((4 * i + j) * 7);
    return v;
}

int ecb(int datelen, const unsigned char* input, const unsigned char* key, unsigned char* output, bool encrypt) {
    if (!input || !key || !output) return -1;
    // Checked here because sm4_crypt_ecb would silently leave out a shorter tail and has no way to
    // report it.
    if (datelen <= 0 || datelen % 16 != 0) {
        fputs("inlen err!\r\n", stderr);
        return -1;
    }
    sm4_context ctx;
    if (encrypt)
        sm4_setkey_enc(&ctx, key);
    else
        sm4_setkey_dec(&ctx, key);
    // The direction already lies in the round-key order set above; sm4_crypt_ecb ignores the mode
    // argument.
    sm4_crypt_ecb(&ctx, ctx.mode, datelen, input, output);
    return 0;
}

}  // namespace

void sm4_setkey(unsigned long SK[32], const unsigned char key[16]) {
    // Four key words followed by 32 round keys, each computed from the four words before it.
    uint32_t k[36];
    for (int i = 0; i < 4; ++i) k[i] = load_be(key + 4 * i) ^ kFK[i];
    for (int i = 0; i < 32; ++i) {
        k[i + 4] = k[i] ^ t_key(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ ck(i));
        // unsigned long may be 64 bits wide; the value still fits 32 bits, and sm4_one_round casts
        // it back.
        SK[i] = k[i + 4];
    }
}

void sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]) {
    ctx->mode = SM4_ENCRYPT;
    sm4_setkey(ctx->sk, key);
}

void sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16]) {
    ctx->mode = SM4_DECRYPT;
    sm4_setkey(ctx->sk, key);
    // Swaps slot i with slot 31 - i. Stopping at 16 matters, since going on to 32 would swap every
    // pair back.
    for (int i = 0; i < 16; ++i) {
        const unsigned long t = ctx->sk[i];
        ctx->sk[i] = ctx->sk[31 - i];
        ctx->sk[31 - i] = t;
    }
}

void sm4_one_round(const unsigned long sk[32], const unsigned char input[16], unsigned char output[16]) {
    uint32_t x[36];
    for (int i = 0; i < 4; ++i) x[i] = load_be(input + 4 * i);
    for (int i = 0; i < 32; ++i)
        x[i + 4] = x[i] ^ t_round(x[i + 1] ^ x[i + 2] ^ x[i + 3] ^ static_cast<uint32_t>(sk[i]));
    // The last four words go out in reverse, x[35] first. This is what lets the same rounds undo
    // themselves when the keys are reversed.
    for (int i = 0; i < 4; ++i) store_be(x[35 - i], output + 4 * i);
}

void sm4_crypt_ecb(sm4_context* ctx, int /*mode*/, int length, const unsigned char* input, unsigned char* output) {
    // A length of 40 handles 32 bytes and leaves the last 8 output bytes untouched; a null context
    // does nothing. Each block is loaded fully before it is written, so input and output may be
    // the same buffer.
    for (int done = 0; ctx && length - done >= 16; done += 16) sm4_one_round(ctx->sk, input + done, output + done);
}

void sm4_cbc_encrypt(sm4_context* ctx, int length, unsigned char iv[16], const unsigned char* input,
                     unsigned char* output) {
    unsigned char block[16];
    for (int done = 0; ctx && length - done >= 16; done += 16) {
        for (int i = 0; i < 16; ++i) block[i] = input[done + i] ^ iv[i];
        sm4_one_round(ctx->sk, block, output + done);
        // The ciphertext block becomes the next IV. It stays in the caller's array, so a long
        // message can be encrypted over several calls with the same iv.
        memcpy(iv, output + done, 16);
    }
}

// Needs a context from sm4_setkey_dec, since the block function has no direction of its own.
void sm4_cbc_decrypt(sm4_context* ctx, int length, unsigned char iv[16], const unsigned char* input,
                     unsigned char* output) {
    unsigned char cipher[16], plain[16];
    for (int done = 0; ctx && length - done >= 16; done += 16) {
        memcpy(cipher, input + done, 16);  // input and output may be one buffer
        sm4_one_round(ctx->sk, cipher, plain);
        for (int i = 0; i < 16; ++i) output[done + i] = plain[i] ^ iv[i];
        // Chaining needs the ciphertext, not the plaintext, and by now the input block may have
        // been overwritten, hence the saved copy.
        memcpy(iv, cipher, 16);
    }
}

void sm4_crypt_cbc(sm4_context* ctx, int mode, int length, unsigned char iv[16], const unsigned char* input,
                   unsigned char* output) {
    // mode selects only the chaining, not the key order, so it has to agree with the setkey
    // function used on ctx.
    if (mode == SM4_ENCRYPT)
        sm4_cbc_encrypt(ctx, length, iv, input, output);
    else
        sm4_cbc_decrypt(ctx, length, iv, input, output);
}

int CPMSm4Encrypt_Ecb(int datelen, const unsigned char* input, const unsigned char* key, unsigned char* output) {
    return ecb(datelen, input, key, output, true);
}

int CPMSm4Decrypt_Ecb(int datelen, const unsigned char* input, const unsigned char* key, unsigned char* output) {
    return ecb(datelen, input, key, output, false);
}
