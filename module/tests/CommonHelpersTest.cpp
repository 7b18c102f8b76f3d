// The shared helpers of the status modules, linked directly.
#include <gtest/gtest.h>

#include <cstring>

#include "ModuleCommon.h"

using namespace kvmodule;

namespace {

TEST(CommonHelpers, SkipSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  192.168.0.5", "192.168.0.5"}, {"     ", ""}, {"abc  ", "abc  "}, {"", ""},
        {" a b ", "a b "},                {"x", "x"},
    };
    for (const Case& c : cases) {
        char field[16];
        // The 'Q' filler makes leftovers visible: the loop below wants zeros from the end of the
        // text up to the full width, not just one terminator.
        std::memset(field, 'Q', sizeof field);
        std::strcpy(field, c.in);
        skip_space(field, sizeof field);
        EXPECT_STREQ(field, c.out) << '"' << c.in << '"';
        for (size_t i = std::strlen(c.out); i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << c.in << " at " << i;
    }
    // A field without a NUL byte is read to its width only.
    char full[6] = {' ', ' ', 'a', 'b', 'c', 'd'};
    // Four characters move to the front and the two bytes they free become zero.
    skip_space(full, sizeof full);
    EXPECT_EQ(std::string(full, 6), std::string("abcd\0\0", 6));
}

TEST(CommonHelpers, InetNtoaSafe) {
    const unsigned char bytes[4] = {0xC0, 0xA8, 0x00, 0x01};
    unsigned int address;
    // Copying the bytes keeps them in network order in memory, so the test holds on either byte
    // order.
    std::memcpy(&address, bytes, 4);

    char out[128] = {0};
    EXPECT_EQ(inet_ntoa_safe(address, out, sizeof out), 0);
    EXPECT_STREQ(out, "192.168.0.1");

    // Four characters and the NUL fit. Truncation still counts as success.
    char small[5];
    EXPECT_EQ(inet_ntoa_safe(address, small, sizeof small), 0);
    EXPECT_STREQ(small, "192.");

    // A null buffer or a negative size returns 1. Size 0 returns 0 and must write nothing, which
    // the 'k' check proves.
    EXPECT_EQ(inet_ntoa_safe(address, nullptr, 16), 1);
    EXPECT_EQ(inet_ntoa_safe(address, out, -1), 1);
    std::memset(out, 'k', 4);
    EXPECT_EQ(inet_ntoa_safe(address, out, 0), 0);
    EXPECT_EQ(out[0], 'k');
}

TEST(CommonHelpers, ByteOrderAndReaders) {
    EXPECT_EQ(endian_swap(0x11223344u), 0x44332211u);
    EXPECT_EQ(endian_swap(endian_swap(0xA1B2C3D4u)), 0xA1B2C3D4u);
    const unsigned int one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    EXPECT_EQ(is_small_endian(), first == 1 ? 1 : 0);

    // 0x84 has its top bit set, so the signed and unsigned 32-bit readers are told apart. The 'c'
    // behind the NUL must not reach rd_text's result.
    const uint8_t b[] = {0x01, 0x02, 0x03, 0x84, 'a', 'b', 0, 'c'};
    EXPECT_EQ(rd_u16le(b, 0), 0x0201);
    EXPECT_EQ(rd_u16be(b, 0), 0x0102);
    EXPECT_EQ(rd_u32le(b, 0), 0x84030201u);
    EXPECT_EQ(rd_i32le(b, 0), static_cast<int32_t>(0x84030201u));
    EXPECT_EQ(rd_text(b, 4, 4), "ab");
    EXPECT_EQ(rd_text(b, 4, 1), "a");
}

}  // namespace
