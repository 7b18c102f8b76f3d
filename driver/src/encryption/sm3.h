// SM3 hash (GB/T 32905): 32-byte digests, in one call or in pieces.
#pragma once

#include <cstdint>

struct sm3_context {
    uint32_t total_bytes_High;
    uint32_t total_bytes_Low;
    uint32_t vector[8];
    unsigned char buffer[64];
};

int sm3_init(sm3_context* ctx);
// -1 for no context, no data or length 0.
int sm3_update(sm3_context* ctx, const unsigned char* chunk_data, unsigned int chunk_length);
// Pads, hashes the last block and writes the 32-byte digest.
int sm3_finish(sm3_context* ctx, unsigned char output[32]);
int sm3(const unsigned char* input, unsigned int ilen, unsigned char output[32]);
// The digest of the input; -1 for a missing input or length 0.
int CPMCalSm3(const unsigned char* input, unsigned int ilen, unsigned char output[32]);
