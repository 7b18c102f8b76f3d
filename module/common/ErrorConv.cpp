// Status-code conversion tables and their lookups.
#include "ErrorConv.h"

#include <set>

namespace kvmodule {

namespace {

// Codes first..last map to consecutive ids from firstId.
template <typename Key>
void add_range(std::map<Key, int>& m, int first, int last, int firstId) {
    // The loop counts in int, so a range ending at the largest key of the table still ends. A code
    // already in the map gets its id replaced.
    for (int code = first; code <= last; ++code) m[static_cast<Key>(code)] = firstId + (code - first);
}

// The ranges continue each other's ids: 0x1 to 0x10A are 266 codes and take 2001 to 2266, so the
// next range starts at 2267. Making a range longer therefore runs into the ids of the one after
// it.
ErrorMap16 build_fatal_error_map() {
    ErrorMap16 m;
    add_range(m, 0x1, 0x10A, 2001);
    add_range(m, 0x220, 0x22B, 2267);
    add_range(m, 0x31F, 0x32F, 2279);
    const unsigned short special[] = {0x341, 0x342, 0x344, 0x348, 0x351, 0x352,
                                      0x354, 0x358, 0x361, 0x362, 0x364, 0x368};
    // These codes have gaps between them, so they are numbered by their place in the list: 0x341
    // gives 6000 and 0x368 gives 6011. Inserting a code in the middle would shift the ids after
    // it.
    int id = 6000;
    for (unsigned short code : special) m[code] = id++;
    add_range(m, 0x1101, 0x118D, 2296);
    add_range(m, 0x2001, 0x2006, 2437);
    add_range(m, 0x2008, 0x2018, 2444);  // 0x2007 has no row, id 2443 is unused
    add_range(m, 0x2020, 0x2022, 2461);
    return m;
}

// Position 1 gives 3060 and position 3 gives 3020, the reverse of what the formula would yield,
// hence the rows written out. From 4 on the formula holds, 3080 up to 3500 for 25; position 26
// leaves it again with 3530.
ErrorMap8 build_toner_status_index_map() {
    ErrorMap8 m{{0, 3000}, {1, 3060}, {2, 3040}, {3, 3020}, {26, 3530}};
    for (int k = 4; k <= 25; ++k) m[static_cast<unsigned char>(k)] = 3000 + 20 * k;
    return m;
}

// Unlike the table above, this one has no row for position 26, so its lookup gives 0 there.
ErrorMap8 build_rb_toner_status_index_map() {
    ErrorMap8 m{{0, 3000}, {1, 3020}, {2, 3040}, {3, 4040}};
    for (int k = 4; k <= 25; ++k) m[static_cast<unsigned char>(k)] = 3000 + 20 * k;
    return m;
}

// Codes 0x9 to 0x10 and 0x59 to 0x5F have no row and look up as 0.
ErrorMap8 build_paper_jam_map() {
    ErrorMap8 m;
    add_range(m, 0x1, 0x8, 401);
    add_range(m, 0x11, 0x4A, 409);
    m[0x4B] = 469;
    m[0x4C] = 470;
    m[0x4D] = 471;
    // The ids do not follow the codes here: 0x4E and 0x4F take 467 and 468, right after the 466 of
    // 0x4A, while 0x4B to 0x4D take 469 to 471. One range over 0x11 to 0x58 would give different
    // ids.
    m[0x4E] = 467;
    m[0x4F] = 468;
    add_range(m, 0x50, 0x58, 472);
    m[0x60] = 481;
    m[0x61] = 482;
    return m;
}

// Keys 1..count give base + key.
ErrorMap8 build_offset_map(int count, int base) {
    ErrorMap8 m;
    add_range(m, 1, count, base + 1);
    return m;
}

// Gives 1200 for key 1 up to 1330 for key 14. The steps of ten leave room for the small offsets
// that get_config_unique_id adds.
ErrorMap8 build_config_error_index_map() {
    ErrorMap8 m;
    for (int k = 1; k <= 14; ++k) m[static_cast<unsigned char>(k)] = 1190 + 10 * k;
    return m;
}

std::set<int> collect_ids(const ErrorMap16& m) {
    std::set<int> ids;
    for (const auto& row : m) ids.insert(row.second);
    return ids;
}

// A code as a key of a table with keys up to maxKey, or -1 when it is outside.
int as_key(int code, int maxKey) { return (code < 0 || code > maxKey) ? -1 : code; }

// The range check has to come before the cast: 0x10001 cast to 16 bits would be 1 and find a row
// that belongs to another code.
int lookup16(int code, const ErrorMap16& m) {
    const int key = as_key(code, 0xFFFF);
    return key < 0 ? 0 : get_error_value(static_cast<unsigned short>(key), m);
}

int lookup8(int code, const ErrorMap8& m) {
    const int key = as_key(code, 0xFF);
    return key < 0 ? 0 : get_error_value(static_cast<unsigned char>(key), m);
}

}  // namespace

// Values are matched whole, not bit by bit: 0x3 has no row and gives 0, although 0x1 and 0x2 have
// one. Flag 0 also gives 0, so the result does not tell it from an unknown flag.
const ErrorMap16 error_flag_map{{0x0, 0},    {0x1, 1},     {0x2, 2},     {0x4, 3},    {0x8, 4},
                                {0x10, 5},   {0x20, 6},    {0x40, 7},    {0x80, 8},   {0x100, 9},
                                {0x200, 10}, {0x400, 11},  {0x800, 12},  {0x2000, 13}, {0x4000, 14},
                                {0x8000, 15}, {0x8001, 17}};
const ErrorMap16 fatal_error_map = build_fatal_error_map();
const ErrorMap16 cover_open_map{{0x1, 201},    {0x2, 202},    {0x4, 203},    {0x8, 204},   {0x20, 205},
                                {0x40, 206},   {0x80, 207},   {0x200, 208},  {0x2000, 209}, {0x4000, 210},
                                {0x8000, 211}, {0x8001, 212}, {0x8002, 213}};
const ErrorMap8 toner_status_index_map = build_toner_status_index_map();
const ErrorMap8 rb_toner_status_index_map = build_rb_toner_status_index_map();
const ErrorMap8 toner_status_map = build_offset_map(13, 0);
const ErrorMap8 paper_empty_map{{0x1, 301},  {0x2, 302},  {0x4, 303},  {0x8, 304},  {0x10, 305}, {0x20, 306},
                                {0x40, 307}, {0x80, 308}, {0x81, 340}, {0x82, 341}, {0x83, 342}};
const ErrorMap8 tray_unstall_map{{1, 3517}, {2, 3518}};
const ErrorMap8 paper_jam_map = build_paper_jam_map();
const ErrorMap8 tray_error_map{{0x1, 501},  {0x2, 502},  {0x4, 503},  {0x8, 504},  {0x10, 505},
                               {0x20, 506}, {0x40, 507}, {0x80, 508}, {0x81, 509}, {0x82, 510},
                               {0x83, 511}, {0x84, 512}, {0x85, 513}};
// Keys are the upper four bits of a code, not the code itself; get_paper_out_unique_id does the
// shift.
const ErrorMap8 paper_out_map = build_offset_map(13, 600);
const ErrorMap8 paper_mis_match_map{{0x1, 701},  {0x2, 702},  {0x4, 703},  {0x8, 704},
                                    {0x10, 705}, {0x20, 706}, {0x40, 707}, {0x80, 708}};
const ErrorMap8 pre_check_error_map{{1, 801}, {2, 802}};
const ErrorMap8 color_error_map = build_offset_map(21, 900);
const ErrorMap8 scan_error_map = build_offset_map(4, 1000);
const ErrorMap8 memory_error_map = build_offset_map(3, 1100);
const ErrorMap8 config_error_index_map = build_config_error_index_map();
const ErrorMap8 config_error_map{{1, 1}, {2, 2}, {5, 3}};
const int toner_warning_index_map[6] = {101, 110, 120, 130, 140, 151};

// Must stay below fatal_error_map: objects in one source file are initialized in the order they
// are defined, and this set is built from the finished map.
static const std::set<int> fatal_error_ids = collect_ids(fatal_error_map);

int get_error_value(unsigned short key, const ErrorMap16& map) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

// The key type selects the overload, so the lookups cast to unsigned char or unsigned short before
// calling.
int get_error_value(unsigned char key, const ErrorMap8& map) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

int get_error_flag_value(int flag) { return lookup16(flag, error_flag_map); }
int get_fatal_error_unique_id(int code) { return lookup16(code, fatal_error_map); }
int get_cover_open_unique_id(int code) { return lookup16(code, cover_open_map); }
int get_toner_status_unique_id(int position) { return lookup8(position, toner_status_index_map); }
int get_rb_toner_status_unique_id(int position) { return lookup8(position, rb_toner_status_index_map); }

int get_toner_status_args(const char* codes, int position) {
    // Positions beyond the toner position table are not read.
    if (codes == nullptr || position < 0 || position > 26) return 0;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. Codes 1 to 13
    // come back as themselves, others as 0. The text must reach at least up to the given position.
    const unsigned char code = static_cast<unsigned char>(codes[position]);
    if (code == 0x0 || code == 0xFF) return 0;
    return get_error_value(code, toner_status_map);
}

int get_toner_warning_unique_id(int index) {
    if (index < 0 || index > 5) return 0;
    return toner_warning_index_map[index];
}

int get_paper_empty_unique_id(int code) { return lookup8(code, paper_empty_map); }
int get_paper_jam_unique_id(int code) { return lookup8(code, paper_jam_map); }
int get_tray_unstall_unique_id(int code) { return lookup8(code, tray_unstall_map); }
int get_paper_mismatch_unique_id(int code) { return lookup8(code, paper_mis_match_map); }
int get_tray_error_unique_id(int code) { return lookup8(code, tray_error_map); }

// Only the upper four bits count: 0x35 gives 3 and so 603. Upper values 0, 14 and 15 have no row
// and give 0.
int get_paper_out_unique_id(int code) {
    if (as_key(code, 0xFF) < 0) return 0;
    return get_error_value(static_cast<unsigned char>(code >> 4), paper_out_map);
}

int get_scan_error_unique_id(int code) { return lookup8(code, scan_error_map); }
int get_pre_check_error_unique_id(int code) { return lookup8(code, pre_check_error_map); }

// Splits the code into an upper part that selects the base id and three low bits that select the
// condition. For 0x15 the upper part is 2, base 1210, and the low bits are 5, which adds 3: 1213.
int get_config_unique_id(int code) {
    if (as_key(code, 0xFF) < 0) return 0;
    const int base = get_error_value(static_cast<unsigned char>(code >> 3), config_error_index_map);
    // Tested before the low bits, so that a code such as 0x03, whose upper part has no row, gives
    // 0 and not 1350.
    if (base == 0) return 0;
    const int sub = code & 7;
    // Low bits 3 and 4 give one shared id each, whatever the base.
    if (sub == 3) return 1350;
    if (sub == 4) return 1351;
    // Low bits 0, 6 and 7 have no row, add 0 and leave the plain base id.
    return base + get_error_value(static_cast<unsigned char>(sub), config_error_map);
}

bool is_fatal_error_unique_id(int id) { return fatal_error_ids.count(id) != 0; }

}  // namespace kvmodule
