// 32-bit words of the SM3 and SM4 algorithms: rotation and big-endian
// loads and stores.
#pragma once

#include <cstdint>

namespace kv_words {

inline uint32_t rotl(uint32_t x, int n) {
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

inline uint32_t load_be(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace kv_words
