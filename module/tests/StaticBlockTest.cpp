// Static information blocks of the three layouts, through the dlopen host.
#include <gtest/gtest.h>

#include <functional>

#include "ModuleHost.h"
#include "TestBlocks.h"

using namespace modtest;

namespace {

// Builds static blocks byte by byte, parses them in each family that shares the case and compares
// the complete JSON text. Expected results start as the members of an all-zero block, made from
// this common header plus the counters of the family. Each case then changes the block with one
// function and the expected members with another, so the two must be kept in step. Because member
// order is part of the text, keys are added in the order the module writes them.
Members header(const char* kernelKey) {
    return {{"firmware_version", q("")}, {"boot_version", q("")}, {kernelKey, q("")},
            {"card_memory_size", n(0)},  {"product_date", q("")}, {"product_batch_number", q("")},
            {"engine_version", q("")},   {"serial_number", q("")}};
}

// Key spellings, odd ones included, have to match the module's output letter for letter. No
// address is listed, because a zero address is left out of the text.
Members zero3751() {
    Members m = header("kernerl_version");
    for (const char* key : {"all_paper_count", "m_paper_count", "c_paper_count", "d_paper_count", "o_paper_count",
                            "A3_count", "A4_count", "A5_count", "B4_count", "JIS_B5_count", "ISO_B5_count",
                            "11_17_count", "letter_count", "legal_count", "folio_count", "ofilio_count",
                            "executive_count", "statement_count", "8k_count", "16k_count", "cancel_count",
                            "jam_count", "c_cartidge_life", "m_cartidge_life", "y_cartidge_life",
                            "k_cartidge_life", "c_cartidge_count", "m_cartidge_count", "y_cartidge_count",
                            "k_cartidge_count"})
        m.set(key, n(0));
    return m;
}

// A5_count stands third here, as in the JSON, although its counter is sixth in the block, at
// offset 136.
Members zero5310N() {
    Members m = header("kernel_version");
    for (const char* key : {"A4_letter_count", "legal_filio_count", "A5_count", "B5_exe_count", "B6_env_count",
                            "other_count", "jam_count", "cartridge_life", "cartidge_print_count",
                            "cartridge_printable_pages", "drum_printable_pages"})
        m.set(key, n(0));
    return m;
}

Members zeroPelgo() {
    Members m = header("kernerl_version");
    for (const char* key : {"A3_count", "A4_count", "A5_count", "black_white_printed_count", "color_printed_count",
                            "printer_all_pages", "printer_cancel_pages", "jam_count"})
        m.set(key, n(0));
    // Written last in the JSON, although its text sits between the counters at offsets 144 to 159.
    m.set("unique_serial_number", q(""));
    return m;
}

// Any name not tested here gets the 3751 members, which is right for 4796. A family with another
// layout needs its own branch.
Members zeroFor(const std::string& family) {
    if (family == "5310N") return zero5310N();
    if (family == "Pelgo") return zeroPelgo();
    return zero3751();
}

// Header fields that every layout shares; every text fills its whole width,
// so a field that ran into the next one would show.
void fullHeader(Block& b) {
    // The fields touch: 0, 8 and 16 are 8 bytes wide, the date at 28 has 16, the batch number at
    // 44 has 32, the engine version at 76 has 8, and the serial number at 84 has 32 and ends at
    // 116. No NUL separates them.
    b.text(0, "FW-12345").text(8, "BT-67890").text(16, "KN-24680").u32(24, 512)
        .text(28, "2023-11-05 08:30").text(44, "BATCH-0000000000000000000000-042")
        .text(76, "EN-13579").text(84, "SERIAL-000000000000000000000-777");
}
// The key is a parameter because 5310N spells it kernel_version and the other families
// kernerl_version.
void fullHeaderExpect(Members& m, const char* kernelKey) {
    m.set("firmware_version", q("FW-12345")).set("boot_version", q("BT-67890")).set(kernelKey, q("KN-24680"))
        .set("card_memory_size", n(512)).set("product_date", q("2023-11-05 08:30"))
        .set("product_batch_number", q("BATCH-0000000000000000000000-042"))
        .set("engine_version", q("EN-13579")).set("serial_number", q("SERIAL-000000000000000000000-777"));
}

struct StaticCase {
    const char* name;
    std::vector<std::string> families;
    // Receives a block of zeros with the exact size for the family, so a case writes just the
    // bytes it is about.
    std::function<void(Block&)> fill;
    // Receives the all-zero members and applies the matching changes.
    std::function<void(Members&)> expect;
};

const std::vector<std::string> k3751{"3751", "4796"};
const std::vector<std::string> kAll{"3751", "4796", "5310N", "Pelgo"};

const std::vector<StaticCase>& cases() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<StaticCase> all{
        {"all zero bytes: empty texts, zero counters, no address", kAll, [](Block&) {}, [](Members&) {}},
        {"header texts of full width are not joined", {"3751", "4796", "Pelgo"}, fullHeader,
         [](Members& m) { fullHeaderExpect(m, "kernerl_version"); }},
        {"header texts of full width, 5310N key", {"5310N"}, fullHeader,
         [](Members& m) { fullHeaderExpect(m, "kernel_version"); }},
        {"a text ends at its first NUL", kAll,
         [](Block& b) { b.text(0, "V1").bytes(2, {0, 'x', 'y'}).text(84, "  SN 9 ").u32(24, 0xFFFFFFFF); },
         [](Members& m) {
             // The x and y after the NUL must not appear, while the spaces around the serial
             // number are kept. The memory size is unsigned, so 0xFFFFFFFF reads as 4294967295.
             m.set("firmware_version", q("V1")).set("serial_number", q("  SN 9 "))
                 .set("card_memory_size", n(4294967295LL));
         }},
        {"address C0 A8 01 64", k3751, [](Block& b) { b.bytes(116, {0xC0, 0xA8, 0x01, 0x64}); },
         [](Members& m) { m.insertAfter("serial_number", "ip_address", q("192.168.1.100")); }},
        {"every counter at its own offset", k3751,
         [](Block& b) {
             // Covers offsets 120 to 199 with the values 100 to 119; A3_count, the sixth, is at
             // 140 and reads 105.
             for (uint32_t i = 0; i < 20; ++i) b.u32(120 + 4 * i, 100 + i);
             b.fill(200, 80, 0xEE);  // reserved
             // The last ten counters fill 280 to 319, the end of the 320-byte block.
             for (uint32_t i = 0; i < 10; ++i) b.u32(280 + 4 * i, 1000 + i);
             // Replaces the first value written by the loop to prove that counters are unsigned;
             // the expected side makes the same change after its own loop.
             b.u32(120, 0xFFFFFFFF);
         },
         [](Members& m) {
             // In block order, since the index gives both the offset and the value.
             const char* counters[] = {"all_paper_count", "m_paper_count", "c_paper_count", "d_paper_count",
                                       "o_paper_count", "A3_count", "A4_count", "A5_count", "B4_count",
                                       "JIS_B5_count", "ISO_B5_count", "11_17_count", "letter_count",
                                       "legal_count", "folio_count", "ofilio_count", "executive_count",
                                       "statement_count", "8k_count", "16k_count"};
             for (int i = 0; i < 20; ++i) m.set(counters[i], n(100 + i));
             m.set("all_paper_count", n(4294967295LL));
             const char* tail[] = {"cancel_count", "jam_count", "c_cartidge_life", "m_cartidge_life",
                                   "y_cartidge_life", "k_cartidge_life", "c_cartidge_count",
                                   "m_cartidge_count", "y_cartidge_count", "k_cartidge_count"};
             for (int i = 0; i < 10; ++i) m.set(tail[i], n(1000 + i));
         }},
        {"5310N counters, address, A5 third", {"5310N"},
         [](Block& b) {
             // Nine counters occupy 116 to 151, so the address comes after them at 152, unlike
             // 3751 where it comes first at 116.
             for (uint32_t i = 0; i < 9; ++i) b.u32(116 + 4 * i, 1 + i);
             b.bytes(152, {10, 0, 0, 7}).u32(156, 10).u32(160, 11).fill(164, 8, 0xEE);
         },
         [](Members& m) {
             m.insertAfter("serial_number", "ip_address", q("10.0.0.7"));
             // Named in block order with values 1 to 11; changing a value doesn't move the member,
             // so A5_count stays third in the text.
             m.set("A4_letter_count", n(1)).set("legal_filio_count", n(2)).set("B5_exe_count", n(3))
                 .set("B6_env_count", n(4)).set("other_count", n(5)).set("A5_count", n(6))
                 .set("jam_count", n(7)).set("cartridge_life", n(8)).set("cartidge_print_count", n(9))
                 .set("cartridge_printable_pages", n(10)).set("drum_printable_pages", n(11));
         }},
        {"Pelgo counters, address, serial; offset 128 never reported", {"Pelgo"},
         [](Block& b) {
             // The 99 at offset 128 must not appear anywhere in the result.
             b.u32(116, 1).u32(120, 2).u32(124, 3).u32(128, 99).bytes(132, {0xC0, 0xA8, 0x00, 0x01});
             // The serial text fills its 16 bytes without a NUL. The counter behind it holds four
             // letters A, so reading past the width would add AAAA to the text.
             b.u32(136, 4).u32(140, 5).text(144, "SN-0123456789ABC").u32(160, 0x41414141).u32(164, 7);
             b.u32(168, 8).fill(172, 32, 0xEE);
         },
         [](Members& m) {
             m.insertAfter("serial_number", "ip_address", q("192.168.0.1"));
             m.set("A3_count", n(1)).set("A4_count", n(2)).set("A5_count", n(3))
                 .set("black_white_printed_count", n(4)).set("color_printed_count", n(5))
                 .set("printer_all_pages", n(0x41414141)).set("printer_cancel_pages", n(7))
                 .set("jam_count", n(8)).set("unique_serial_number", q("SN-0123456789ABC"));
         }},
    };
    return all;
}

TEST(StaticBlock, ExactTextPerCase) {
    for (const StaticCase& c : cases()) {
        for (const std::string& family : c.families) {
            SCOPED_TRACE(std::string(c.name) + " / " + family);
            const ModuleHost& h = host(family);
            // Exactly the size the module asks for, with nothing spare behind the last field.
            Block block(static_cast<size_t>(h.infoSize(0)));
            c.fill(block);
            // Made anew for each family and case, so changes don't carry over.
            Members expected = zeroFor(family);
            c.expect(expected);
            const JsonResult r = h.parse(0, block.data());
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.text, expected.text());
        }
    }
}

TEST(StaticBlock, ReadsOnlyItsOwnCopyOfTheBlock) {
    // The same bytes give the same text whatever follows the block.
    for (const std::string& family : kAll) {
        const ModuleHost& h = host(family);
        const size_t size = static_cast<size_t>(h.infoSize(0));
        Block exact(size);
        Block longer(size + 64);
        // Non-zero bytes directly behind the block would alter the text if a field were read
        // beyond its end.
        longer.fill(size, 64, 'Z');
        EXPECT_EQ(h.parse(0, exact.data()).text, h.parse(0, longer.data()).text) << family;
    }
}

}  // namespace
