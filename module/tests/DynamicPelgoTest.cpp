// Dynamic block of the Pelgo family: the first error category that applies,
// or the warning bits, through the dlopen host.
#include <gtest/gtest.h>

#include "StatusCases.h"

using namespace modtest;

namespace {

// Feeds hand-built status blocks to the Pelgo module and compares the JSON it returns, member
// order included. One test starts from a zeroed block per case and checks the status list picked
// from the flag word and its detail bytes. The other gives each reported field a recognisable
// value, so a shifted offset or width changes the text. Both depend on the offsets written here
// matching the layout the module reads, with the flag word inverted before it is stored.
constexpr size_t kSize = 188;
// Two bytes wide. Stored 0xFFFF means no flag, so a block left all zero here would read as every
// flag set.
constexpr size_t kFlagWord = 40;
// First of 17 one-byte positions, 47 to 63; the next detail byte, paper empty, follows at 64.
constexpr size_t kCartridge = 47;

// The names stand in the order of the JSON text. The second list repeats the four names whose
// value is text, so they start as an empty string instead of 0.
Members zeroPelgo() {
    return zeroMembers({"printer_status", "sleep_time", "k_toner_remain", "c_toner_remain", "m_toner_remain",
                        "y_toner_remain", "job_owner", "job_id", "job_sn", "job_status", "job_type", "job_copies",
                        "job_pages", "printed_copies", "printed_pages", "delay_time", "error_mode",
                        "product_serialnum", "system_time", "watermark_enable", "watermark_config",
                        "watermark_config_len", "watermark_info", "finger_config", "finger_enroll", "finger_delete",
                        "host_id", "job_request_delete", "print_status", "finger_print_job_id",
                        "finger_module_status", "finger_install_confing", "tray_inset_config"},
                       {"job_owner", "product_serialnum", "watermark_info", "host_id"});
}

// The stored word for an error flag (the printer stores it inverted).
uint16_t word(uint16_t flag) { return static_cast<uint16_t>(~flag); }

TEST(DynamicPelgo, StatusListPerCase) {
    // Each row names the case, the stored flag word, the bytes to change and the expected list of
    // category, id and position. Fatal codes map to 2295 plus the code, so 5 gives 2300 and 168
    // gives 2463. A zero detail byte passes control to the next flagged category, but a non-zero
    // value without a row ends the search with an empty list. The cartridge flag ends it even when
    // its 17 bytes are zero, which is why the fall-through row uses 0x7FB, leaving out 0x4.
    expectStatusLists("Pelgo", kSize, kFlagWord, zeroPelgo(), {
        {"no flag, no warning", word(0), [](Block&) {}, ""},
        {"fatal first, cartridges not reported", word(0x5),
         [](Block& b) { b.u16(44, 5).fill(kCartridge, 17, 1); }, mainIdList({{1, 2300, 0}})},
        {"fatal 141 is the last code of its band", word(0x1),
         [](Block& b) { b.u16(44, 141); }, mainIdList({{1, 2436, 0}})},
        {"fatal 168 gives the table's last id", word(0x1),
         [](Block& b) { b.u16(44, 168); }, mainIdList({{1, 2463, 0}})},
        {"fatal 148 would give the unused id 2443", word(0x1), [](Block& b) { b.u16(44, 148); }, ""},
        {"fatal 169 is beyond the table", word(0x1), [](Block& b) { b.u16(44, 169); }, ""},
        {"fatal 0xFFFF is not wrapped into the table", word(0x1), [](Block& b) { b.u16(44, 0xFFFF).u8(46, 1); }, ""},
        {"fatal 0 lets the cartridge test run", word(0x5),
         [](Block& b) { b.u8(kCartridge + 3, 1); }, mainIdList({{3, 3034, 0}})},
        {"fatal 0 and cover set", word(0x3), [](Block& b) { b.u8(46, 0x1); }, mainIdList({{2, 201, 0}})},
        {"cover 0x40", word(0x2), [](Block& b) { b.u8(46, 0x40); }, mainIdList({{2, 208, 0}})},
        {"cover 3 has no row and ends the chain", word(0x2A),
         [](Block& b) { b.u8(46, 3).u8(64, 1).u8(66, 1); }, ""},
        {"cartridge values 1 and 2, positions 0, 3 and 16", word(0x4),
         [](Block& b) { b.u8(kCartridge + 0, 1).u8(kCartridge + 3, 2).u8(kCartridge + 16, 2); },
         mainIdList({{3, 3554, 0}, {3, 3023, 1}, {3, 3216, 2}})},
        {"cartridge positions 10 to 15 have no row", word(0x4),
         [](Block& b) { b.fill(kCartridge + 10, 6, 1).u8(kCartridge + 9, 5); }, mainIdList({{3, 3229, 0}})},
        {"no cartridge byte set: no item and no later test", word(0xC), [](Block& b) { b.u8(64, 0x41); }, ""},
        {"paper empty 0x41", word(0x8), [](Block& b) { b.u8(64, 0x41); }, mainIdList({{4, 341, 0}, {4, 342, 1}})},
        {"paper empty 0x7F", word(0x8), [](Block& b) { b.u8(64, 0x7F); },
         mainIdList({{4, 341, 0}, {4, 302, 1}, {4, 303, 2}, {4, 304, 3}, {4, 306, 4}, {4, 307, 5}, {4, 342, 6}})},
        {"paper empty 0x80 is not examined", word(0x8), [](Block& b) { b.u8(64, 0x80); }, ""},
        {"paper jam 1", word(0x10), [](Block& b) { b.u8(65, 1); }, mainIdList({{5, 409, 0}})},
        {"paper jam 74", word(0x10), [](Block& b) { b.u8(65, 74); }, mainIdList({{5, 482, 0}})},
        {"mismatch 0x10 is not examined and ends the chain", word(0x60),
         [](Block& b) { b.u8(66, 0x10).u8(67, 1); }, ""},
        {"mismatch 0xF", word(0x20), [](Block& b) { b.u8(66, 0xF); },
         mainIdList({{8, 509, 0}, {8, 502, 1}, {8, 503, 2}, {8, 504, 3}})},
        {"paper source 2", word(0x40), [](Block& b) { b.u8(67, 2); }, mainIdList({{8, 708, 0}})},
        {"paper source 3 has no row", word(0x40), [](Block& b) { b.u8(67, 3); }, ""},
        {"scan 3", word(0x80), [](Block& b) { b.u8(68, 3); }, mainIdList({{10, 1003, 0}})},
        {"output bin 4", word(0x100), [](Block& b) { b.u8(69, 4); }, mainIdList({{7, 1353, 0}})},
        {"internal storage 2", word(0x200), [](Block& b) { b.u8(70, 2); }, mainIdList({{11, 1102, 0}})},
        {"attribute 1", word(0x400), [](Block& b) { b.u8(71, 1); }, mainIdList({{12, 1341, 0}})},
        {"a set bit with a zero byte falls through", word(0x7FB),
         [](Block& b) { b.u8(71, 2); }, mainIdList({{12, 1342, 0}})},
        {"flag 0x800 has no category; warnings are not reported", word(0x800),
         [](Block& b) { b.u8(6, 0x3).u8(7, 0x1); }, ""},
        {"toner 0x3 and exhausted 0x1 warnings", word(0), [](Block& b) { b.u8(6, 0x3).u8(7, 0x1); },
         mainIdList({{16, 102, 0}, {16, 144, 1}, {16, 701, 2}})},
        {"toner warning bits 0x1 to 0x40", word(0), [](Block& b) { b.u8(6, 0xFF); },
         mainIdList({{16, 102, 0}, {16, 144, 1}, {16, 114, 2}, {16, 115, 3}, {16, 124, 4}, {16, 125, 5}, {16, 134, 6}})},
        {"exhausted bits without a row", word(0), [](Block& b) { b.u8(7, 0xFE); }, mainIdList({{16, 708, 0}})},
    });
}

TEST(DynamicPelgo, FieldsAtTheirOffsets) {
    Block b(kSize);
    // No error flag is set, so the status list comes from the warning byte at offset 6.
    b.u16(kFlagWord, 0xFFFF);
    // The owner text fills bytes 8 to 39 with no NUL, so the parser has to stop at the width of
    // 32. Bytes 42 and 43 belong to no reported field; 0xEE would show if a neighbour read them.
    b.bytes(0, {1, 2, 3, 4, 5, 6}).u8(6, 0x6).fill(8, 32, 'o').fill(42, 2, 0xEE);
    // The largest 32-bit job id must come out as 4294967295, not as -1. From offset 78 on, each
    // value equals its own offset.
    b.u32(72, 0xFFFFFFFF).u16(76, 77).u16(78, 78).u32(80, 80).u32(84, 84).u32(88, 88).u32(92, 92).u32(96, 96);
    // Single bytes hold their offset minus 100, so 116 holds 16 and 133 holds 33.
    b.fill(100, 16, 'S').bytes(116, {16, 17, 18, 19}).fill(120, 12, 'W').bytes(132, {32, 33});
    // Bytes 172 to 175 feed finger_module_status, finger_install_confing, tray_inset_config and
    // error_mode in that order, although error_mode appears much earlier in the JSON.
    b.fill(134, 32, 'H').bytes(166, {66, 67}).u32(168, 168).bytes(172, {72, 73, 74, 75}).u16(176, 0xBEEF);
    // The last filler runs from 184 to 187 and so ends exactly at kSize.
    b.fill(178, 2, 0xEE).u32(180, 1700000000).fill(184, 4, 0xEE);
    const std::vector<unsigned char> cfg = configRecord("color");
    // Listed in output order, which differs from block order: delay_time, read from offset 176,
    // comes before product_serialnum from offset 100.
    Members m{{"printer_status", n(1)},
              {"sleep_time", n(2)},
              {"k_toner_remain", n(3)},
              {"c_toner_remain", n(4)},
              {"m_toner_remain", n(5)},
              {"y_toner_remain", n(6)},
              {"job_owner", q(std::string(32, 'o'))},
              {"job_id", n(4294967295LL)},
              {"job_sn", n(77)},
              {"job_status", n(78)},
              {"job_type", n(80)},
              {"job_copies", n(84)},
              {"job_pages", n(88)},
              {"printed_copies", n(92)},
              {"printed_pages", n(96)},
              {"delay_time", n(0xBEEF)},
              {"error_mode", n(75)},
              {"product_serialnum", q(std::string(16, 'S'))},
              {"system_time", n(1700000000)},
              {"watermark_enable", n(16)},
              {"watermark_config", n(17)},
              {"watermark_config_len", n(18)},
              {"watermark_info", q(std::string(12, 'W'))},
              {"finger_config", n(19)},
              {"finger_enroll", n(32)},
              {"finger_delete", n(33)},
              {"host_id", q(std::string(32, 'H'))},
              {"job_request_delete", n(66)},
              {"print_status", n(67)},
              {"finger_print_job_id", n(168)},
              {"finger_module_status", n(72)},
              {"finger_install_confing", n(73)},
              {"tray_inset_config", n(74)},
              {"color_type", q("color")}};
    // Toner warning bits 0x2 and 0x4.
    m.set("status_list", mainIdList({{16, 144, 0}, {16, 114, 1}}));
    // Comparing the whole text also catches an extra, missing or misplaced member.
    EXPECT_EQ(host("Pelgo").parse(1, b.data(), cfg.data()).text, m.text());
}

}  // namespace
