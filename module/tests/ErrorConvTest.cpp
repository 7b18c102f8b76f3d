// Status-code conversion tables and lookups, linked directly.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ErrorConv.h"

using namespace kvmodule;

namespace {

// Checks the tables that turn printer status codes into unique ids, and the functions that search
// them. Table sizes and id ranges are checked first, then single lookups at the edges and gaps of
// each table, then the toner code reader and the fatal id test. A lookup answers 0 when a code has
// no row, so 0 can't serve as a real id. The tests share no state and can run in any order.
TEST(ErrorConv, TableSizesAndBands) {
    EXPECT_EQ(error_flag_map.size(), 17u);
    // Ids 2001 to 2463 without 2443 make 462, and 6000 to 6011 add 12, which gives 474. Together
    // with the range and duplicate checks below, this proves that each id in the bands is used
    // once.
    EXPECT_EQ(fatal_error_map.size(), 474u);
    EXPECT_EQ(paper_jam_map.size(), 82u);
    // One row more than the rb table: position 26 finds an id here, while the rb lookup gives 0
    // for it.
    EXPECT_EQ(toner_status_index_map.size(), 27u);
    EXPECT_EQ(rb_toner_status_index_map.size(), 26u);
    EXPECT_EQ(cover_open_map.size(), 13u);
    EXPECT_EQ(color_error_map.size(), 21u);
    EXPECT_EQ(config_error_index_map.size(), 14u);

    // Every fatal code has its own id inside the fatal bands.
    std::set<int> ids;
    for (const auto& row : fatal_error_map) {
        const int id = row.second;
        // 2443 lies inside the first band but no code may map to it, so it is excluded by name.
        // The failing code is printed as the map key.
        EXPECT_TRUE((id >= 2001 && id <= 2463 && id != 2443) || (id >= 6000 && id <= 6011)) << row.first;
        // insert reports false in second when the id is already in the set, which exposes two
        // codes sharing one id.
        EXPECT_TRUE(ids.insert(id).second) << "duplicate id " << id;
    }
    std::set<int> jamIds;
    for (const auto& row : paper_jam_map) {
        EXPECT_TRUE(row.second >= 401 && row.second <= 482);
        jamIds.insert(row.second);
    }
    // 82 different ids within 401 to 482 mean that the range is filled without a gap or a repeat.
    EXPECT_EQ(jamIds.size(), 82u);
}

TEST(ErrorConv, LookupsPerCase) {
    struct Case {
        const char* name;
        // Wrapping the lookups as int to int lets them share one table and lets a test pass values
        // wider than the printer's own field.
        std::function<int(int)> lookup;
        int arg;
        // 0 stands for a code without a row.
        int expected;
    };
    // The "not cut" rows use codes whose low bits alone would match: 0x161 cut to one byte is
    // 0x61, which gives 482, so the right answer is 0. Fatal ids run on across gaps in the codes:
    // 0x10A gives 2266 and the next band starts at 0x220 with 2267. A config value splits into an
    // index and a sub-code in the low three bits: 0x72 is 14 * 8 + 2.
    const Case cases[] = {
        {"flag 0x1000 has no row", get_error_flag_value, 0x1000, 0},
        {"flag 0x8001", get_error_flag_value, 0x8001, 17},
        {"flag 0x80", get_error_flag_value, 0x80, 8},
        {"flag 0x10080 is not cut to 0x80", get_error_flag_value, 0x10080, 0},
        {"negative flag", get_error_flag_value, -1, 0},
        {"fatal 0x2007", get_fatal_error_unique_id, 0x2007, 0},
        {"fatal 0x2008", get_fatal_error_unique_id, 0x2008, 2444},
        {"fatal 0x1", get_fatal_error_unique_id, 0x1, 2001},
        {"fatal 0x10A", get_fatal_error_unique_id, 0x10A, 2266},
        {"fatal 0x10B", get_fatal_error_unique_id, 0x10B, 0},
        {"fatal 0x220", get_fatal_error_unique_id, 0x220, 2267},
        {"fatal 0x22B", get_fatal_error_unique_id, 0x22B, 2278},
        {"fatal 0x31F", get_fatal_error_unique_id, 0x31F, 2279},
        {"fatal 0x32F", get_fatal_error_unique_id, 0x32F, 2295},
        {"fatal 0x341", get_fatal_error_unique_id, 0x341, 6000},
        {"fatal 0x348", get_fatal_error_unique_id, 0x348, 6003},
        {"fatal 0x368", get_fatal_error_unique_id, 0x368, 6011},
        {"fatal 0x343", get_fatal_error_unique_id, 0x343, 0},
        {"fatal 0x1101", get_fatal_error_unique_id, 0x1101, 2296},
        {"fatal 0x118D", get_fatal_error_unique_id, 0x118D, 2436},
        {"fatal 0x2001", get_fatal_error_unique_id, 0x2001, 2437},
        {"fatal 0x2006", get_fatal_error_unique_id, 0x2006, 2442},
        {"fatal 0x2018", get_fatal_error_unique_id, 0x2018, 2460},
        {"fatal 0x2022", get_fatal_error_unique_id, 0x2022, 2463},
        {"fatal 0x10001 is not cut to 0x1", get_fatal_error_unique_id, 0x10001, 0},
        {"cover 0x8001", get_cover_open_unique_id, 0x8001, 212},
        {"cover 0x4000", get_cover_open_unique_id, 0x4000, 210},
        {"cover 0x10", get_cover_open_unique_id, 0x10, 0},
        {"paper jam 0x4E", get_paper_jam_unique_id, 0x4E, 467},
        {"paper jam 0x4B", get_paper_jam_unique_id, 0x4B, 469},
        {"paper jam 0x8", get_paper_jam_unique_id, 0x8, 408},
        {"paper jam 0x9", get_paper_jam_unique_id, 0x9, 0},
        {"paper jam 0x11", get_paper_jam_unique_id, 0x11, 409},
        {"paper jam 0x4A", get_paper_jam_unique_id, 0x4A, 466},
        {"paper jam 0x58", get_paper_jam_unique_id, 0x58, 480},
        {"paper jam 0x5F", get_paper_jam_unique_id, 0x5F, 0},
        {"paper jam 0x61", get_paper_jam_unique_id, 0x61, 482},
        {"paper jam 0x161 is not cut", get_paper_jam_unique_id, 0x161, 0},
        {"toner position 26", get_toner_status_unique_id, 26, 3530},
        {"toner position 1", get_toner_status_unique_id, 1, 3060},
        {"toner position 25", get_toner_status_unique_id, 25, 3500},
        {"toner position 27", get_toner_status_unique_id, 27, 0},
        {"rb toner position 3", get_rb_toner_status_unique_id, 3, 4040},
        {"rb toner position 26", get_rb_toner_status_unique_id, 26, 0},
        {"rb toner position 259 is not cut to 3", get_rb_toner_status_unique_id, 259, 0},
        {"toner warning 5", get_toner_warning_unique_id, 5, 151},
        {"toner warning 0", get_toner_warning_unique_id, 0, 101},
        {"toner warning 6", get_toner_warning_unique_id, 6, 0},
        {"toner warning -1", get_toner_warning_unique_id, -1, 0},
        {"paper out 0x30", get_paper_out_unique_id, 0x30, 603},
        {"paper out 0xD5", get_paper_out_unique_id, 0xD5, 613},
        {"paper out 0xE0", get_paper_out_unique_id, 0xE0, 0},
        {"paper out 0x130", get_paper_out_unique_id, 0x130, 0},
        {"paper empty 0x83", get_paper_empty_unique_id, 0x83, 342},
        {"tray unstall 2", get_tray_unstall_unique_id, 2, 3518},
        {"paper mismatch 0x80", get_paper_mismatch_unique_id, 0x80, 708},
        {"tray error 0x85", get_tray_error_unique_id, 0x85, 513},
        {"scan error 4", get_scan_error_unique_id, 4, 1004},
        {"scan error 5", get_scan_error_unique_id, 5, 0},
        {"pre-check 2", get_pre_check_error_unique_id, 2, 802},
        {"config 0x9", get_config_unique_id, 0x9, 1201},
        {"config 0xD", get_config_unique_id, 0xD, 1203},
        {"config 0xB", get_config_unique_id, 0xB, 1350},
        {"config 0xC", get_config_unique_id, 0xC, 1351},
        {"config 0xE", get_config_unique_id, 0xE, 1200},
        {"config 0x7", get_config_unique_id, 0x7, 0},
        {"config 0x72 (index 14, sub 2)", get_config_unique_id, 0x72, 1332},
        {"config 0x78 (index 15)", get_config_unique_id, 0x78, 0},
        {"config 0x109 is not cut", get_config_unique_id, 0x109, 0},
    };
    // The name is printed on failure because the rows share a single check line.
    for (const Case& c : cases) EXPECT_EQ(c.lookup(c.arg), c.expected) << c.name;
}

TEST(ErrorConv, TonerStatusArgs) {
    // The cast is needed because 0xFF doesn't fit a signed char and braces refuse narrowing. The
    // 21 positions not listed are zero.
    const char codes[27] = {5, static_cast<char>(0xFF), 0, 13, 14, 1};
    EXPECT_EQ(get_toner_status_args(codes, 0), 5);
    // 0xFF has no row, whether char is signed or not, so it gives 0 just as an empty position
    // does.
    EXPECT_EQ(get_toner_status_args(codes, 1), 0);
    EXPECT_EQ(get_toner_status_args(codes, 2), 0);
    EXPECT_EQ(get_toner_status_args(codes, 3), 13);
    EXPECT_EQ(get_toner_status_args(codes, 4), 0);  // no row for 14
    EXPECT_EQ(get_toner_status_args(codes, 5), 1);
    EXPECT_EQ(get_toner_status_args(nullptr, 0), 0);
    // Positions outside the toner positions are not read.
    EXPECT_EQ(get_toner_status_args(codes, -1), 0);
    // 27 is one past the end of the array, so the index has to be checked before the read.
    EXPECT_EQ(get_toner_status_args(codes, 27), 0);
}

// Takes ids, not printer codes, and probes both sides of the band edges.
TEST(ErrorConv, FatalIdMembership) {
    EXPECT_TRUE(is_fatal_error_unique_id(2001));
    EXPECT_TRUE(is_fatal_error_unique_id(2463));
    EXPECT_TRUE(is_fatal_error_unique_id(6011));
    // Inside the numeric range but unused, so a plain comparison with 2001 and 2463 would give the
    // wrong answer.
    EXPECT_FALSE(is_fatal_error_unique_id(2443));
    EXPECT_FALSE(is_fatal_error_unique_id(2000));
    EXPECT_FALSE(is_fatal_error_unique_id(2464));
}

}  // namespace
