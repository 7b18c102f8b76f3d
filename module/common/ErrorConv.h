// Status-code conversion: turns the printers' error categories and
// per-category codes into main ids (the category) and unique ids (one
// condition). Tables are built when the library loads and only read after.
#pragma once

#include <map>

namespace kvmodule {

using ErrorMap16 = std::map<unsigned short, int>;
using ErrorMap8 = std::map<unsigned char, int>;

extern const ErrorMap16 error_flag_map;
extern const ErrorMap16 fatal_error_map;
extern const ErrorMap16 cover_open_map;
extern const ErrorMap8 toner_status_index_map;
extern const ErrorMap8 rb_toner_status_index_map;
extern const ErrorMap8 toner_status_map;
extern const ErrorMap8 paper_empty_map;
extern const ErrorMap8 tray_unstall_map;
extern const ErrorMap8 paper_jam_map;
extern const ErrorMap8 tray_error_map;
extern const ErrorMap8 paper_out_map;
extern const ErrorMap8 paper_mis_match_map;
extern const ErrorMap8 pre_check_error_map;
extern const ErrorMap8 color_error_map;
extern const ErrorMap8 scan_error_map;
extern const ErrorMap8 memory_error_map;
extern const ErrorMap8 config_error_index_map;
extern const ErrorMap8 config_error_map;
extern const int toner_warning_index_map[6];

// The row of a table, 0 when the key is absent.
int get_error_value(unsigned short key, const ErrorMap16& map);
int get_error_value(unsigned char key, const ErrorMap8& map);

// Lookups by code. A code outside the key range of its table (negative, or
// above 0xFFFF for 16-bit keys, above 0xFF for 8-bit keys) gives 0; it is
// never cut down to a different key.
int get_error_flag_value(int flag);
int get_fatal_error_unique_id(int code);
int get_cover_open_unique_id(int code);
int get_toner_status_unique_id(int position);
int get_rb_toner_status_unique_id(int position);
// The code byte at `position` of codes: 0 for a null text, a byte 0x0 or
// 0xFF, or a position outside the toner positions 0 to 26.
int get_toner_status_args(const char* codes, int position);
int get_toner_warning_unique_id(int index);
int get_paper_empty_unique_id(int code);
int get_paper_jam_unique_id(int code);
int get_tray_unstall_unique_id(int code);
int get_paper_mismatch_unique_id(int code);
int get_tray_error_unique_id(int code);
int get_paper_out_unique_id(int code);
int get_scan_error_unique_id(int code);
int get_pre_check_error_unique_id(int code);
int get_config_unique_id(int code);

// Whether id is a unique id that fatal_error_map gives.
bool is_fatal_error_unique_id(int id);

}  // namespace kvmodule
