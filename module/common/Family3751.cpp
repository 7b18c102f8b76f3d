// Static and dynamic block parsing of the 3751 and 4796 families.
#include "Family3751.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "StatusItems.h"
#include "kovrel_module/module_api.h"

namespace kvmodule {
namespace fam3751 {

// Describes the static block of these families as a field table and turns their dynamic block into
// JSON. The static side is data only: the table goes into a layout, and module_family ties that
// layout to the block sizes, the command codes and a dynamic parser given by the caller. The
// dynamic side works on a private copy of the block, because status codes found in it may set
// toner bytes to zero before those bytes are written out. The order of steps in the parser
// therefore matters.
std::vector<Field> static_fields() {
    return join_fields(static_header_fields("kernerl_version"),
                       {
                           {"ip_address", 116, FieldKind::IPv4, 0},
                           {"all_paper_count", 120, FieldKind::U32, 0},
                           {"m_paper_count", 124, FieldKind::U32, 0},
                           {"c_paper_count", 128, FieldKind::U32, 0},
                           {"d_paper_count", 132, FieldKind::U32, 0},
                           {"o_paper_count", 136, FieldKind::U32, 0},
                           {"A3_count", 140, FieldKind::U32, 0},
                           {"A4_count", 144, FieldKind::U32, 0},
                           {"A5_count", 148, FieldKind::U32, 0},
                           {"B4_count", 152, FieldKind::U32, 0},
                           {"JIS_B5_count", 156, FieldKind::U32, 0},
                           {"ISO_B5_count", 160, FieldKind::U32, 0},
                           {"11_17_count", 164, FieldKind::U32, 0},
                           {"letter_count", 168, FieldKind::U32, 0},
                           {"legal_count", 172, FieldKind::U32, 0},
                           {"folio_count", 176, FieldKind::U32, 0},
                           {"ofilio_count", 180, FieldKind::U32, 0},
                           {"executive_count", 184, FieldKind::U32, 0},
                           {"statement_count", 188, FieldKind::U32, 0},
                           {"8k_count", 192, FieldKind::U32, 0},
                           {"16k_count", 196, FieldKind::U32, 0},
                           // 200..279 reserved
                           {"cancel_count", 280, FieldKind::U32, 0},
                           {"jam_count", 284, FieldKind::U32, 0},
                           {"c_cartidge_life", 288, FieldKind::U32, 0},
                           {"m_cartidge_life", 292, FieldKind::U32, 0},
                           {"y_cartidge_life", 296, FieldKind::U32, 0},
                           {"k_cartidge_life", 300, FieldKind::U32, 0},
                           {"c_cartidge_count", 304, FieldKind::U32, 0},
                           {"m_cartidge_count", 308, FieldKind::U32, 0},
                           {"y_cartidge_count", 312, FieldKind::U32, 0},
                           {"k_cartidge_count", 316, FieldKind::U32, 0},
                       });
}

StaticLayout static_layout(const char* label) { return {kStaticSize, label, static_fields()}; }

// The family is given the address of layout, so the layout must outlive it; a temporary would
// leave the pointer dangling.
ModuleFamily module_family(const StaticLayout& layout,
                           void (*parse_dynamic)(const unsigned char*, char**, const void*)) {
    return {{kStaticSize, kDynamicSize, -1, -1}, &layout, parse_dynamic, false, make_standard_acl_cmd_id_map(),
            {true, 4}};
}

// Turns a sleep code into minutes, code 3 into 15 for example. 0 stands for a code without a time,
// and the caller then leaves the key out.
int get_sleep_time(unsigned char code) {
    switch (code) {
    case 1: return 1;
    case 2: return 5;
    case 3: return 15;
    case 4: return 30;
    case 5: return 60;
    case 6: return 480;
    default: return 0;
    }
}

namespace {

// Dynamic block layout (392 bytes).
constexpr size_t kSleepCodes = 3;      // three u8 sleep codes at 3, 4, 5
// At 8 bytes a pair the table covers bytes 74 to 233, starting right after job_pages.
constexpr size_t kStatusPairs = 74;    // 20 pairs of (i32 code, i32 parameter)
constexpr int kStatusPairCount = 20;
const char* const kSleepKeys[3] = {"sleep_time", "sleep_time2", "sleep_time3"};

// The fields are split into three tables because the sleep times and the status list are added
// between them.
const Field kHeadFields[] = {
    {"data_crc", 0, FieldKind::U16, 0},
    {"printer_status", 2, FieldKind::U8, 0},
};

const Field kJobFields[] = {
    {"k_drum_remain", 10, FieldKind::U8, 0},
    {"c_drum_remain", 11, FieldKind::U8, 0},
    {"m_drum_remain", 12, FieldKind::U8, 0},
    {"y_drum_remain", 13, FieldKind::U8, 0},
    // 14..21 reserved
    {"job_owner", 22, FieldKind::Text, 32},
    {"job_id", 54, FieldKind::U32, 0},
    {"job_sn", 58, FieldKind::U16, 0},
    {"job_status", 60, FieldKind::U16, 0},
    {"job_type", 62, FieldKind::U32, 0},
    {"job_copies", 66, FieldKind::U32, 0},
    {"job_pages", 70, FieldKind::U32, 0},
};

// The row order is the order in which the fields are added, not that of the offsets:
// wartermark_data at 286 comes after job_delete_req at 358. The last text, host_id, ends at 360 +
// 32 = 392, the end of the block. Keys reach the JSON as spelled here, so correcting a spelling
// changes the output.
const Field kTailFields[] = {
    {"k_toner_remain", kTonerK, FieldKind::U8, 0},
    {"c_toner_remain", kTonerC, FieldKind::U8, 0},
    {"m_toner_remain", kTonerM, FieldKind::U8, 0},
    {"y_toner_remain", kTonerY, FieldKind::U8, 0},
    // 234..273 reserved
    {"error_mode", 274, FieldKind::U8, 0},
    {"duplex", 275, FieldKind::U8, 0},
    {"finisher_install_config", 276, FieldKind::U8, 0},
    {"tray_in_set_config", 277, FieldKind::U8, 0},
    {"system_time", 278, FieldKind::U32, 0},
    {"watermark_flag", 282, FieldKind::U8, 0},
    {"wartermark_config", 283, FieldKind::U8, 0},
    {"wartermark_len", 284, FieldKind::U8, 0},
    {"finger_config", 350, FieldKind::U8, 0},
    {"finger_encroll", 351, FieldKind::U8, 0},
    {"finger_delete", 352, FieldKind::U8, 0},
    {"finger_mode_st", 353, FieldKind::U8, 0},
    {"finger_job_id", 354, FieldKind::U32, 0},
    {"job_delete_req", 358, FieldKind::U8, 0},
    {"wartermark_data", 286, FieldKind::Text, 64},
    {"host_id", 360, FieldKind::Text, 32},
};

// Empties the toner value that a listed status code reports as out.
void apply_toner_code(const DynamicProfile& profile, int code, unsigned char* copy) {
    // The profile maps a status code to an offset in the copy, which must lie below kDynamicSize
    // as it is not checked here. Codes without a row change nothing.
    const auto row = profile.toner_codes.find(static_cast<unsigned int>(code));
    if (row != profile.toner_codes.end()) copy[row->second] = 0;
}

}  // namespace

// The block must hold kDynamicSize bytes. Nothing is written to *json when the object cannot be
// created, so the caller should set it beforehand. The cfg pointer is only passed on to
// add_color_type.
void module_parse_dynamic_information(const DynamicProfile& profile, const unsigned char* block,
                                      char** json, const void* cfg) {
    io_print_bin(block, kDynamicSize, profile.label);

    // The copy is what gets edited and read from here on; the caller's block stays as it came.
    unsigned char copy[kDynamicSize] = {0};
    std::memcpy(copy, block, sizeof copy);

    cJSON* obj = cJSON_CreateObject();
    if (obj == nullptr) return;

    add_fields(obj, copy, kHeadFields);
    for (size_t i = 0; i < 3; ++i) {
        const int minutes = get_sleep_time(copy[kSleepCodes + i]);
        // A code of 0 or above 6 adds no key, so a reader of the JSON must expect each of the
        // three to be absent.
        if (minutes != 0) cJSON_AddNumberToObject(obj, kSleepKeys[i], minutes);
    }
    add_fields(obj, copy, kJobFields);
    add_color_type(obj, cfg);

    // The first pair decides for the whole table: when its code is 0, there is no status_list key
    // and no toner value is emptied.
    if (rd_i32le(copy, kStatusPairs) != 0) {
        cJSON* list = cJSON_CreateArray();
        if (list != nullptr) {
            int seq = 0;
            for (int i = 0; i < kStatusPairCount; ++i) {
                // Pair 2, for example, starts at 74 + 16 = 90, with its code at 90 and its
                // parameter at 94.
                const size_t pair = kStatusPairs + 8 * static_cast<size_t>(i);
                const int code = rd_i32le(copy, pair);
                // An empty pair is skipped and does not end the list, so codes after a gap are
                // still taken.
                if (i > 0 && code == 0) continue;
                status_code_form::add_item_to_list(list, code, rd_i32le(copy, pair + 4), seq);
                // Only codes that became list items empty a toner value.
                if (code > 0) apply_toner_code(profile, code, copy);
            }
            cJSON_AddItemToObject(obj, "status_list", list);
        }
    }

    // Has to follow the status loop: the toner fields are read from the copy, and read earlier
    // they would still show the values that a status code reports as out.
    add_fields(obj, copy, kTailFields);
    store_json(obj, json);
}

}  // namespace fam3751
}  // namespace kvmodule
