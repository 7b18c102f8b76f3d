// Dynamic information block of the 3751 and 4796 families and its status
// list, through the dlopen host.
#include <gtest/gtest.h>

#include <functional>

#include "StatusCases.h"

using namespace modtest;

namespace {

constexpr size_t kSize = 392;
// Start of the status pairs, 8 bytes each. Twenty of them fill 74 to 233.
constexpr size_t kPairs = 74;

// Expected text of an all-zero block, in output order. The sleep times and the status list are
// missing from it because zero input omits them, so cases have to insert them at the right place.
// Spellings such as wartermark_data are the keys the module really prints.
Members zeroDynamic() {
    return zeroMembers({"data_crc", "printer_status", "k_drum_remain", "c_drum_remain", "m_drum_remain",
                        "y_drum_remain", "job_owner", "job_id", "job_sn", "job_status", "job_type", "job_copies",
                        "job_pages", "k_toner_remain", "c_toner_remain", "m_toner_remain", "y_toner_remain",
                        "error_mode", "duplex", "finisher_install_config", "tray_in_set_config", "system_time",
                        "watermark_flag", "wartermark_config", "wartermark_len", "finger_config", "finger_encroll",
                        "finger_delete", "finger_mode_st", "finger_job_id", "job_delete_req", "wartermark_data",
                        "host_id"},
                       {"job_owner", "wartermark_data", "host_id"});
}

// Writes the code at 74 + 8 * index and its parameter 4 bytes later: index 2 goes to 90 and 94.
Block& pair(Block& b, int index, int32_t code, int32_t param) {
    return b.i32(kPairs + 8 * static_cast<size_t>(index), code).i32(kPairs + 8 * static_cast<size_t>(index) + 4, param);
}

// Expected text of one list item. A null arg1 leaves the member out, which differs from an empty
// string.
std::string item(const char* id, int seq, const char* arg1 = nullptr) {
    Members m{{"status_id", q(id)}, {"seq", n(seq)}};
    if (arg1) m.set("arg1", q(arg1));
    return m.text();
}

// The four toner values in the order k, c, m, y.
struct Toners {
    int k, c, m, y;
};

// Changes all four values at once, so a case has to state the toners that stay as stored as well
// as the emptied ones.
void setToners(Members& m, Toners t) {
    m.set("k_toner_remain", n(t.k)).set("c_toner_remain", n(t.c)).set("m_toner_remain", n(t.m))
        .set("y_toner_remain", n(t.y));
}

// Expected toner values where the 4796 module, which empties only black
// toner, differs from the 3751 one.
std::function<void(Members&)> toners4796(Toners t) {
    // The lambda holds a copy of the values, because it is stored in the case table and called
    // long after this function has returned.
    return [t](Members& m) { setToners(m, t); };
}

// For 4796 both functions run, first expect3751 and then expect4796, so the second one only has to
// undo what differs.
struct DynCase {
    const char* name;
    std::function<void(Block&)> fill;
    // Expected changes to the all-zero text of the 3751 module, then those
    // the 4796 module makes on top of them (null: none).
    std::function<void(Members&)> expect3751;
    std::function<void(Members&)> expect4796;
};

void same(Members&) {}

const std::vector<DynCase>& cases() {
    // Built on the first call and kept for the whole run, so returning a reference is fine.
    static const std::vector<DynCase> all{
        {"all zero bytes", [](Block&) {}, same, same},
        {"every field at its offset",
         [](Block& b) {
             // The three sleep bytes are codes, not minutes: 1, 2 and 3 are expected as 1, 5 and
             // 15. Toner comes from bytes 6 to 9 and drum from 10 to 13, with values one apart so
             // that a mix-up shows.
             b.u16(0, 0xBEEF).u8(2, 3).bytes(3, {1, 2, 3}).bytes(6, {10, 20, 30, 40}).bytes(10, {11, 21, 31, 41});
             // The 0xEE bytes here, at 234 to 273, at 285 and at 359 lie outside all printed
             // fields and must not appear in the text.
             b.fill(14, 8, 0xEE).text(22, "alice").u32(54, 0xFFFFFFFF).u16(58, 0x1234).u16(60, 7);
             b.u32(62, 2).u32(66, 3).u32(70, 4).fill(234, 40, 0xEE);
             b.bytes(274, {1, 2, 3, 4}).u32(278, 1700000000).bytes(282, {5, 6, 64}).u8(285, 0xEE);
             // The watermark fills all 64 bytes, so there is no NUL before the 7 at byte 350. The
             // host id below does the same up to the last byte of the block.
             b.fill(286, 64, 'W').bytes(350, {7, 8, 9, 10}).u32(354, 123456).u8(358, 1).u8(359, 0xEE);
             b.fill(360, 32, 'H');
         },
         [](Members& m) {
             m.set("data_crc", n(0xBEEF)).set("printer_status", n(3));
             // The sleep members don't exist in the zero text, and the comparison depends on
             // order, so each one is inserted behind its predecessor.
             m.insertAfter("printer_status", "sleep_time", n(1)).insertAfter("sleep_time", "sleep_time2", n(5))
                 .insertAfter("sleep_time2", "sleep_time3", n(15));
             m.set("k_drum_remain", n(11)).set("c_drum_remain", n(21)).set("m_drum_remain", n(31))
                 .set("y_drum_remain", n(41)).set("job_owner", q("alice")).set("job_id", n(4294967295LL))
                 .set("job_sn", n(0x1234)).set("job_status", n(7)).set("job_type", n(2))
                 .set("job_copies", n(3)).set("job_pages", n(4));
             m.set("k_toner_remain", n(10)).set("c_toner_remain", n(20)).set("m_toner_remain", n(30))
                 .set("y_toner_remain", n(40)).set("error_mode", n(1)).set("duplex", n(2))
                 .set("finisher_install_config", n(3)).set("tray_in_set_config", n(4))
                 .set("system_time", n(1700000000)).set("watermark_flag", n(5)).set("wartermark_config", n(6))
                 .set("wartermark_len", n(64)).set("finger_config", n(7)).set("finger_encroll", n(8))
                 .set("finger_delete", n(9)).set("finger_mode_st", n(10)).set("finger_job_id", n(123456))
                 .set("job_delete_req", n(1)).set("wartermark_data", q(std::string(64, 'W')))
                 .set("host_id", q(std::string(32, 'H')));
         },
         nullptr},
        {"sleep codes 4, 5, 6", [](Block& b) { b.bytes(3, {4, 5, 6}); },
         [](Members& m) {
             // Codes 4, 5 and 6 stand for 30, 60 and 480. Code 0 and the unknown code 7 leave
             // their member out, as the next case shows.
             m.insertAfter("printer_status", "sleep_time", n(30)).insertAfter("sleep_time", "sleep_time2", n(60))
                 .insertAfter("sleep_time2", "sleep_time3", n(480));
         },
         nullptr},
        {"sleep code 7 and 0 are omitted, 6 gives 480", [](Block& b) { b.bytes(3, {7, 0, 6}); },
         [](Members& m) { m.insertAfter("printer_status", "sleep_time3", n(480)); }, nullptr},
        {"first pair 0: no list even with later codes; toner as stored",
         [](Block& b) {
             // The first pair decides whether the list is made. With a zero there, the codes in
             // pairs 1 and 5 are ignored and don't empty any toner either.
             b.bytes(6, {60, 50, 40, 30});
             pair(b, 1, 0x30103009, 0);
             pair(b, 5, 0x3010300C, 1);
         },
         [](Members& m) { setToners(m, {60, 50, 40, 30}); }, nullptr},
        {"pairs (0x30103009,0) (0,0) (0x3010202B,3)",
         [](Block& b) {
             // Pair 1 stays zero. Once the first pair is set, a zero pair is skipped and does not
             // end the list.
             b.bytes(6, {60, 50, 40, 30});
             pair(b, 0, 0x30103009, 0);
             pair(b, 2, 0x3010202B, 3);
         },
         [](Members& m) {
             // The second item has seq 1 although it comes from pair 2: seq counts items, not
             // pairs. The zero parameter of the first code gives no arg1.
             m.insertAfter("job_pages", "status_list",
                           arr({item("0x30103009", 0), item("0x3010202B", 1, "paper_weight_0x03")}));
             // Code 0x30103009 empties cyan in the 3751 module, so 50 becomes 0. The 4796 module
             // leaves it at 50.
             setToners(m, {60, 0, 40, 30});
         },
         toners4796({60, 50, 40, 30})},
        {"arg1 of a code outside the name table",
         [](Block& b) {
             // A code without a name uses its own hex text as the prefix, and only for a positive
             // parameter: 5 gives 0x30103009_0x05, while 0 and -3 give no arg1.
             pair(b, 0, 0x30103009, 5);
             pair(b, 1, 0x10, 0);
             pair(b, 2, 0x7FFFFFFF, -3);
         },
         [](Members& m) {
             m.insertAfter("job_pages", "status_list",
                           arr({item("0x30103009", 0, "0x30103009_0x05"), item("0x10", 1), item("0x7FFFFFFF", 2)}));
         },
         nullptr},
        {"named codes: paper_list with 0, paper_weight with -1",
         [](Block& b) {
             // Named codes keep arg1 for zero and negative parameters too: -1 is printed as its
             // unsigned bits, 0xFFFFFFFF.
             pair(b, 0, 0x30102029, 0);
             pair(b, 1, 0x30102031, -1);
         },
         [](Members& m) {
             m.insertAfter("job_pages", "status_list",
                           arr({item("0x30102029", 0, "paper_list_0x00"),
                                item("0x30102031", 1, "paper_weight_0xFFFFFFFF")}));
         },
         nullptr},
        {"only a negative first code: empty list, later negatives skipped",
         [](Block& b) {
             // A negative first code is not zero, so the list is made. Negative codes give no
             // item, so it stays empty and is printed as [].
             pair(b, 0, static_cast<int32_t>(0x80000001u), 1);
             pair(b, 3, -5, 1);
         },
         [](Members& m) { m.insertAfter("job_pages", "status_list", "[]"); }, nullptr},
        {"black and cyan toner codes, the last pair counts",
         [](Block& b) {
             b.bytes(6, {60, 50, 40, 30});
             pair(b, 0, 0x3010300C, 0);
             pair(b, 9, 0x3010300D, 0);
             // Index 19 is the last pair, at bytes 226 to 233. A loop that stopped one short would
             // lose this item.
             pair(b, 19, 0x30103011, 0x1F);
         },
         [](Members& m) {
             m.insertAfter("job_pages", "status_list",
                           arr({item("0x3010300C", 0), item("0x3010300D", 1),
                                item("0x30103011", 2, "0x30103011_0x1F")}));
             // 0x3010300C empties black and 0x3010300D empties cyan. The 4796 module follows only
             // the first, so it still shows 50 for cyan.
             setToners(m, {0, 0, 40, 30});
         },
         toners4796({0, 50, 40, 30})},
        {"every toner code of the 3751 table",
         [](Block& b) {
             b.bytes(6, {60, 50, 40, 30});
             // Together these four codes empty magenta and yellow and leave black and cyan as
             // stored. The 4796 module empties nothing here.
             const int32_t codes[] = {0x3010300A, 0x3010300B, 0x3010300E, 0x30103010};
             for (int i = 0; i < 4; ++i) pair(b, i, codes[i], 0);
         },
         [](Members& m) {
             m.insertAfter("job_pages", "status_list",
                           arr({item("0x3010300A", 0), item("0x3010300B", 1), item("0x3010300E", 2),
                                item("0x30103010", 3)}));
             setToners(m, {60, 50, 0, 0});
         },
         toners4796({60, 50, 40, 30})},
    };
    return all;
}

TEST(DynamicBlock3751, ExactTextPerCase) {
    for (const DynCase& c : cases()) {
        // Block and expected text are rebuilt for each family, so the 4796 changes never reach the
        // 3751 run.
        for (const std::string family : {"3751", "4796"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + family);
            Block block(kSize);
            c.fill(block);
            Members expected = zeroDynamic();
            c.expect3751(expected);
            // The null check is needed because calling an empty std::function throws.
            if (family == "4796" && c.expect4796) c.expect4796(expected);
            const JsonResult r = host(family).parse(1, block.data());
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.text, expected.text());
        }
    }
}

TEST(DynamicBlock3751, ColorTypeBeforeTheStatusList) {
    Block block(kSize);
    // This code would empty cyan, but the toner bytes are already zero, so only the list changes.
    pair(block, 0, 0x30103009, 0);
    const std::vector<unsigned char> cfg = configRecord("mono");
    Members expected = zeroDynamic();
    // The order of the inserts matters: status_list is placed behind color_type, which therefore
    // has to exist first. Both come right after job_pages, ahead of the toner values.
    expected.insertAfter("job_pages", "color_type", q("mono"))
        .insertAfter("color_type", "status_list", arr({item("0x30103009", 0)}));
    EXPECT_EQ(host("3751").parse(1, block.data(), cfg.data()).text, expected.text());
}

}  // namespace
