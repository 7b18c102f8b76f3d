// Dynamic block of the 5310N family: error flag word, category codes and
// warnings, through the dlopen host.
#include <gtest/gtest.h>

#include "StatusCases.h"

using namespace modtest;

namespace {

constexpr size_t kSize = 60;
// Offset of the inverted error flag word, two bytes that directly follow the 32-byte job_owner.
constexpr size_t kFlagWord = 36;

// The names are in output order, and the second list holds those whose zero value is an empty
// string instead of 0.
Members zero5310N() {
    return zeroMembers({"printer_status", "sleep_time", "k_toner_remain", "job_owner", "job_id", "c_paper_tray_lose"},
                       {"job_owner"});
}

// A block whose stored flag word is `word` (the error flag is its complement).
Block blockWith(uint16_t word) {
    Block b(kSize);
    b.u16(kFlagWord, word);
    return b;
}

TEST(Dynamic5310N, StatusListPerCase) {
    // Each row gives the stored word, the bytes to set and the expected list as main id, unique id
    // and seq. Word 0xFFFE means flag 0x1. Unlike Pelgo, this family reports all flagged
    // categories: 0xFF80 sets flags 0x1 to 0x40 and gives eight items, seq 0 to 7, with the drum
    // byte at 47 last. That byte needs some flag to be set, not one of its own. Fatal codes 0x21,
    // 0x25 and 0x2F give 2248 plus the code, but 0x20 gives 2267. With both a tray and a job
    // warning, seq 2 is skipped.
    expectStatusLists("5310N", kSize, kFlagWord, zero5310N(), {
        {"word 0xFFFF: no flag, no warning", 0xFFFF, [](Block&) {}, ""},
        {"fatal 0x25", 0xFFFE, [](Block& b) { b.u8(40, 0x25); }, mainIdList({{1, 2285, 0}})},
        {"fatal 0x20", 0xFFFE, [](Block& b) { b.u8(40, 0x20); }, mainIdList({{1, 2267, 0}})},
        {"fatal 0x2F", 0xFFFE, [](Block& b) { b.u8(40, 0x2F); }, mainIdList({{1, 2295, 0}})},
        {"fatal 0x1F has no conversion", 0xFFFE, [](Block& b) { b.u8(40, 0x1F); }, ""},
        {"fatal 0x30 has no conversion", 0xFFFE, [](Block& b) { b.u8(40, 0x30); }, ""},
        {"cover 2", 0xFFFD, [](Block& b) { b.u8(41, 2); }, mainIdList({{2, 210, 0}})},
        {"cover 1", 0xFFFD, [](Block& b) { b.u8(41, 1); }, mainIdList({{2, 212, 0}})},
        {"cover 3", 0xFFFD, [](Block& b) { b.u8(41, 3); }, mainIdList({{2, 212, 0}})},
        {"cover 4 makes no item", 0xFFFD, [](Block& b) { b.u8(41, 4); }, ""},
        {"cartridge 9 is reported as itself", 0xFFFB, [](Block& b) { b.u8(42, 9); }, mainIdList({{3, 9, 0}})},
        {"cartridge 1", 0xFFFB, [](Block& b) { b.u8(42, 1); }, mainIdList({{3, 3514, 0}})},
        {"cartridge 4", 0xFFFB, [](Block& b) { b.u8(42, 4); }, mainIdList({{3, 3521, 0}})},
        {"paper empty 1", 0xFFF7, [](Block& b) { b.u8(43, 1); }, mainIdList({{4, 34201, 0}})},
        {"paper empty 2 makes no item", 0xFFF7, [](Block& b) { b.u8(43, 2); }, ""},
        {"paper jam 1", 0xFFEF, [](Block& b) { b.u8(44, 1); }, mainIdList({{5, 481, 0}})},
        {"paper jam 2", 0xFFEF, [](Block& b) { b.u8(44, 2); }, mainIdList({{5, 48201, 0}})},
        {"paper jam 3 makes no item", 0xFFEF, [](Block& b) { b.u8(44, 3); }, ""},
        {"flag 0x20 alone", 0xFFDF, [](Block&) {}, mainIdList({{8, 5007, 0}})},
        {"mismatch bits 0x3", 0xFFBF, [](Block& b) { b.u8(45, 0x3); }, mainIdList({{8, 701, 0}})},
        {"mismatch bit 0x2", 0xFFBF, [](Block& b) { b.u8(45, 0x2); }, mainIdList({{8, 707, 0}})},
        {"mismatch bit 0x4 makes no item", 0xFFBF, [](Block& b) { b.u8(45, 0x4); }, ""},
        {"drum 2 under an empty category", 0xFFFE, [](Block& b) { b.u8(47, 2); }, mainIdList({{3, 3532, 0}})},
        {"drum 4 makes no item", 0xFF7F, [](Block& b) { b.u8(47, 4); }, ""},
        {"flag 0x80 has no category", 0xFF7F, [](Block& b) { b.fill(40, 8, 1); }, mainIdList({{3, 3531, 0}})},
        {"drum without any flag is not reported", 0xFFFF, [](Block& b) { b.u8(47, 2); }, ""},
        {"every category at once",
         0xFF80,
         [](Block& b) { b.bytes(40, {0x21, 1, 2, 1, 1, 1, 0, 3}); },
         mainIdList({{1, 2281, 0}, {2, 212, 1}, {3, 3515, 2}, {4, 34201, 3}, {5, 481, 4}, {8, 5007, 5}, {8, 701, 6},
               {3, 3533, 7}})},
        {"word 0x0000 sets every flag", 0x0000, [](Block&) {}, mainIdList({{8, 5007, 0}})},
        {"warnings leave gaps after the tray and job items",
         0xFFFF,
         [](Block& b) { b.u8(3, 2).u8(53, 1).u8(54, 3); },
         mainIdList({{16, 162, 0}, {16, 167, 1}, {16, 3519, 3}})},
        {"job property warning alone", 0xFFFF, [](Block& b) { b.u8(54, 3); }, mainIdList({{16, 3519, 0}})},
        {"toner warnings 1 and 3", 0xFFFF, [](Block& b) { b.u8(3, 1); }, mainIdList({{16, 161, 0}})},
        {"unknown warnings make no item", 0xFFFF, [](Block& b) { b.u8(3, 4).u8(53, 2).u8(54, 1); }, ""},
        {"warnings are ignored while an error flag is set",
         0xFFFE,
         [](Block& b) { b.u8(3, 2).u8(53, 1).u8(54, 3); },
         ""},
    });
}

TEST(Dynamic5310N, FieldsAtTheirOffsets) {
    // With no flag and no warning the output has no status_list member at all, so the first
    // comparison covers the plain fields only.
    Block block = blockWith(0xFFFF);
    // The owner's 32 bytes end at 35, next to the 0xFF bytes of the flag word, so reading past the
    // width would change the text. Bytes 55 to 59 belong to no member, and their 0xEE must leave
    // no trace.
    block.u8(0, 2).u8(1, 30).u8(2, 77).fill(4, 32, 'o').u32(48, 0xFFFFFFFF).u8(52, 1).fill(55, 5, 0xEE);
    // The configuration record is where color_type comes from. It is not part of the block.
    const std::vector<unsigned char> cfg = configRecord("mono");
    Members expected{{"printer_status", n(2)},
                     {"sleep_time", n(30)},
                     {"k_toner_remain", n(77)},
                     {"job_owner", q(std::string(32, 'o'))},
                     {"job_id", n(4294967295LL)},
                     {"c_paper_tray_lose", n(1)},
                     {"color_type", q("mono")}};
    EXPECT_EQ(host("5310N").parse(1, block.data(), cfg.data()).text, expected.text());

    // The same block with one warning byte added: the list appears after color_type and the other
    // members stay as they were.
    block.u8(54, 3);
    expected.set("status_list", mainIdList({{16, 3519, 0}}));
    EXPECT_EQ(host("5310N").parse(1, block.data(), cfg.data()).text, expected.text());
}

}  // namespace
