// SM4 block cipher (GB/T 32907): key schedule, one block, ECB and CBC.
#pragma once

#include <cstddef>

struct sm4_context {
    int mode;
    unsigned long sk[32];  // round keys, 32 bits used in each slot
};

constexpr int SM4_ENCRYPT = 1;
constexpr int SM4_DECRYPT = 0;

void sm4_setkey(unsigned long SK[32], const unsigned char key[16]);
void sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]);
// Round keys in reverse order.
void sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16]);
void sm4_one_round(const unsigned long sk[32], const unsigned char input[16], unsigned char output[16]);
// Transforms the whole 16-byte blocks of the input; a shorter tail is left
// out (it would be read and written past the buffers).
void sm4_crypt_ecb(sm4_context* ctx, int mode, int length, const unsigned char* input, unsigned char* output);
// Mode 1 encrypts, any other decrypts; the IV is updated. Whole blocks only.
void sm4_crypt_cbc(sm4_context* ctx, int mode, int length, unsigned char iv[16], const unsigned char* input,
                   unsigned char* output);
void sm4_cbc_encrypt(sm4_context* ctx, int length, unsigned char iv[16], const unsigned char* input,
                     unsigned char* output);
void sm4_cbc_decrypt(sm4_context* ctx, int length, unsigned char iv[16], const unsigned char* input,
                     unsigned char* output);

// ECB over datelen bytes (a non-zero multiple of 16); 0 or -1.
int CPMSm4Encrypt_Ecb(int datelen, const unsigned char* input, const unsigned char* key, unsigned char* output);
int CPMSm4Decrypt_Ecb(int datelen, const unsigned char* input, const unsigned char* key, unsigned char* output);
