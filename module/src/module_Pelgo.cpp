// Status module of the Pelgo printer family (libmodule_Pelgo): a 204-byte
// static block, a 188-byte dynamic block whose status list reports the first
// error category that applies, and the audit block.
#include <cjson/cJSON.h>

#include <map>

#include "AclReply.h"
#include "AuditBlock.h"
#include "ErrorConv.h"
#include "ModuleCommon.h"
#include "ModuleFamily.h"
#include "StaticBlock.h"
#include "StatusItems.h"
#include "kovrel_module/module_api.h"

namespace pelgo {

using kvmodule::Field;
using kvmodule::FieldKind;

// Both block sizes are used twice, in the layouts and in the family table at the end. A field
// added past the current end needs the size raised first, and the bytes the device sends have to
// grow with it.
constexpr int kStaticSize = 204;
constexpr int kDynamicSize = 188;

// Rows are offset, kind and text width, and they need not follow offset order:
// unique_serial_number at 144 comes last. Its 16 bytes end at 159, just before printer_all_pages
// at 160, so widening it would overlap that counter.
const kvmodule::StaticLayout static_layout{
    kStaticSize, "pelgo-static",
    kvmodule::join_fields(kvmodule::static_header_fields("kernerl_version"),
                          {
                              {"ip_address", 132, FieldKind::IPv4, 0},
                              {"A3_count", 116, FieldKind::U32, 0},
                              {"A4_count", 120, FieldKind::U32, 0},
                              {"A5_count", 124, FieldKind::U32, 0},
                              // 128..131 reserved
                              {"black_white_printed_count", 136, FieldKind::U32, 0},
                              {"color_printed_count", 140, FieldKind::U32, 0},
                              {"printer_all_pages", 160, FieldKind::U32, 0},
                              {"printer_cancel_pages", 164, FieldKind::U32, 0},
                              {"jam_count", 168, FieldKind::U32, 0},
                              {"unique_serial_number", 144, FieldKind::Text, 16},
                              // 172..203 reserved
                          })};

// Dynamic block layout (188 bytes).
constexpr size_t kTonerLowWarning = 6;    // bits
constexpr size_t kExhaustedWarning = 7;   // bits
// Because the word is stored inverted, a clear bit means an error: stored 0xFFFB is flag 0x4, and
// stored 0xFFFF is no error at all.
constexpr size_t kErrorFlagWord = 40;     // u16, stored inverted
constexpr size_t kFatalError = 44;        // u16
constexpr size_t kCoverOpen = 46;
// The 17 bytes run from 47 to 63, so one more position would read the paper-empty bits at 64.
constexpr size_t kCartridgeStatus = 47;   // 17 bytes, positions 0 to 16
constexpr int kCartridgePositions = 17;
constexpr size_t kPaperEmpty = 64;        // bits
constexpr size_t kPaperJam = 65;
constexpr size_t kPaperMismatch = 66;     // bits
constexpr size_t kPaperSourceMatch = 67;
constexpr size_t kScanStatus = 68;
constexpr size_t kOutbinFull = 69;
constexpr size_t kInternalStorage = 70;
constexpr size_t kAttributeIssue = 71;

// Bytes 6, 7 and 40 to 71 have no row here because they feed the status list through the offsets
// above. The text fields leave no room to grow: job_owner ends at 39, right before the error flag
// word, and host_id ends at 165, right before job_request_delete.
const Field kDynamicFields[] = {
    {"printer_status", 0, FieldKind::U8, 0},
    {"sleep_time", 1, FieldKind::U8, 0},
    {"k_toner_remain", 2, FieldKind::U8, 0},
    {"c_toner_remain", 3, FieldKind::U8, 0},
    {"m_toner_remain", 4, FieldKind::U8, 0},
    {"y_toner_remain", 5, FieldKind::U8, 0},
    {"job_owner", 8, FieldKind::Text, 32},
    {"job_id", 72, FieldKind::U32, 0},
    {"job_sn", 76, FieldKind::U16, 0},
    {"job_status", 78, FieldKind::U16, 0},
    {"job_type", 80, FieldKind::U32, 0},
    {"job_copies", 84, FieldKind::U32, 0},
    {"job_pages", 88, FieldKind::U32, 0},
    {"printed_copies", 92, FieldKind::U32, 0},
    {"printed_pages", 96, FieldKind::U32, 0},
    {"delay_time", 176, FieldKind::U16, 0},
    {"error_mode", 175, FieldKind::U8, 0},
    {"product_serialnum", 100, FieldKind::Text, 16},
    {"system_time", 180, FieldKind::U32, 0},
    {"watermark_enable", 116, FieldKind::U8, 0},
    {"watermark_config", 117, FieldKind::U8, 0},
    {"watermark_config_len", 118, FieldKind::U8, 0},
    {"watermark_info", 120, FieldKind::Text, 12},
    {"finger_config", 119, FieldKind::U8, 0},
    {"finger_enroll", 132, FieldKind::U8, 0},
    {"finger_delete", 133, FieldKind::U8, 0},
    {"host_id", 134, FieldKind::Text, 32},
    {"job_request_delete", 166, FieldKind::U8, 0},
    {"print_status", 167, FieldKind::U8, 0},
    {"finger_print_job_id", 168, FieldKind::U32, 0},
    {"finger_module_status", 172, FieldKind::U8, 0},
    {"finger_install_confing", 173, FieldKind::U8, 0},
    {"tray_inset_config", 174, FieldKind::U8, 0},
};

using StatusMap = kvmodule::ErrorMap8;

const StatusMap paper_open_map{{0x1, 201}, {0x2, 203},  {0x4, 204}, {0x8, 205},
                               {0x10, 206}, {0x20, 207}, {0x40, 208}};
const StatusMap paper_empty_map{{0x1, 341}, {0x2, 302},  {0x4, 303}, {0x8, 304},
                                {0x10, 306}, {0x20, 307}, {0x40, 342}};
const StatusMap paper_mismatch_map{{0x1, 509}, {0x2, 502}, {0x4, 503}, {0x8, 504}, {0x10, 506}};
const StatusMap outbin_full_map{{0x1, 1351}, {0x2, 1352}, {0x4, 1353}, {0x8, 1354}};
const StatusMap paper_source_match_map{{0x1, 701}, {0x2, 708}};
const StatusMap cartridge_map{{0x0, 3540},  {0x1, 3060},  {0x2, 3040},  {0x3, 3020},  {0x4, 3080},
                              {0x5, 3140},  {0x6, 3120},  {0x7, 3100},  {0x8, 3160},  {0x9, 3220},
                              {0x10, 3200}, {0x11, 3180}, {0x12, 3240}, {0x13, 3380}, {0x14, 3400},
                              {0x15, 3460}, {0x16, 3480}};
const StatusMap exhausted_warning_map{{0x1, 701}, {0x2, 708}};
const StatusMap toner_warning_map{{0x1, 102},  {0x2, 144},  {0x4, 114},  {0x8, 115},
                                  {0x10, 124}, {0x20, 125}, {0x40, 134}, {0x80, 135}};

// Warnings have no bit in the error flag word, so their main id is this constant instead of a
// result of get_error_flag_value.
constexpr int kWarningMainId = 16;
constexpr int kFatalIdBase = 2295;
// The jam code is added to this base without a table: code 3 becomes 411. The scan, storage and
// attribute bases below work the same way.
constexpr int kPaperJamIdBase = 408;
constexpr int kScanIdBase = 1000;
constexpr int kStorageIdBase = 1100;
constexpr int kAttributeIdBase = 1340;

// Takes the map first, the reverse of get_error_value. A key without a row has to come back as 0,
// since cartridge_status tests for that value.
int convert_status_code(const StatusMap& map, unsigned char key) { return kvmodule::get_error_value(key, map); }

// One item per bit from 0x1 to lastBit, lowest first, that is set in bits.
void add_bits(cJSON*& list, int main_id, const StatusMap& map, unsigned char bits, unsigned lastBit,
              int& seq) {
    // lastBit is included in the loop. With paper_empty_map, bits 0x5 give 341 and then 303.
    // Keeping seq a reference lets the numbering run on over several calls.
    for (unsigned bit = 0x1; bit <= lastBit; bit <<= 1)
        if (bits & bit)
            kvmodule::main_id_form::add_item_to_list(list, main_id,
                                                     convert_status_code(map, static_cast<unsigned char>(bit)), seq);
}

// The fatal id is 2295 + the printer's code; a sum that is not an id of the
// fatal table (as the code 0xFFFF would be after a 16-bit wrap) reports no item.
int fatal_status(unsigned int code) {
    // The sum is made in int, so it cannot wrap: code 0xFFFF gives 67830, which the table check
    // turns down, where 16-bit arithmetic would give 2294.
    const int id = kFatalIdBase + static_cast<int>(code);
    return kvmodule::is_fatal_error_unique_id(id) ? id : 0;
}

// A cartridge position without a row of cartridge_map reports no item.
int cartridge_status(int position, unsigned char value) {
    // The zero test has to come before any offset is added, otherwise a missing row would yield a
    // small bogus id such as 14 instead of no item.
    const int base = convert_status_code(cartridge_map, static_cast<unsigned char>(position));
    if (base == 0) return 0;
    return value == 1 ? base + 14 : base + position;
}

// Makes the items of the first error category that applies.
void add_first_error(cJSON*& list, const unsigned char* b, unsigned int flag, int& seq) {
    using kvmodule::get_error_flag_value;
    using kvmodule::main_id_form::add_item_to_list;

    // The code takes bytes 44 and 45, low byte first, and the cover byte follows at 46.
    const unsigned int fatal = kvmodule::rd_u16le(b, kFatalError);
    // Most branches need both the flag bit and a non-zero detail byte, so a flagged category
    // without detail falls through to the next one. The order of the branches is the priority of
    // the errors, and moving one changes what is reported.
    if ((flag & 0x1) && fatal != 0) {
        // A code outside the fatal table still takes this branch: fatal_status returns 0, no item
        // is made, and the later categories are not looked at.
        add_item_to_list(list, get_error_flag_value(0x1), fatal_status(fatal), seq);
    } else if ((flag & 0x2) && b[kCoverOpen] != 0) {
        add_item_to_list(list, get_error_flag_value(0x2), convert_status_code(paper_open_map, b[kCoverOpen]), seq);
    } else if (flag & 0x4) {
        // This branch is entered on the flag alone and can add several items, one for each
        // position with a non-zero byte that has a row in cartridge_map.
        for (int p = 0; p < kCartridgePositions; ++p) {
            const unsigned char value = b[kCartridgeStatus + static_cast<size_t>(p)];
            if (value != 0) add_item_to_list(list, get_error_flag_value(0x4), cartridge_status(p, value), seq);
        }
    } else if ((flag & 0x8) && b[kPaperEmpty] != 0) {
        // One byte can hold several empty sources, so it is split into bits: 0x41 gives the items
        // 341 and 342.
        add_bits(list, get_error_flag_value(0x8), paper_empty_map, b[kPaperEmpty], 0x40, seq);
    } else if ((flag & 0x10) && b[kPaperJam] != 0) {
        add_item_to_list(list, get_error_flag_value(0x10), kPaperJamIdBase + b[kPaperJam], seq);
    } else if ((flag & 0x20) && b[kPaperMismatch] != 0) {
        // From here on the argument of get_error_flag_value is no longer the bit that was tested.
        // Flags 0x20 and 0x40 both ask for 0x80 and so share a main id, while 0x80 asks for 0x200
        // and 0x100 asks for 0x40. Don't align the two numbers.
        add_bits(list, get_error_flag_value(0x80), paper_mismatch_map, b[kPaperMismatch], 0x8, seq);
    } else if ((flag & 0x40) && b[kPaperSourceMatch] != 0) {
        add_item_to_list(list, get_error_flag_value(0x80),
                         convert_status_code(paper_source_match_map, b[kPaperSourceMatch]), seq);
    } else if ((flag & 0x80) && b[kScanStatus] != 0) {
        add_item_to_list(list, get_error_flag_value(0x200), kScanIdBase + b[kScanStatus], seq);
    } else if ((flag & 0x100) && b[kOutbinFull] != 0) {
        add_item_to_list(list, get_error_flag_value(0x40), convert_status_code(outbin_full_map, b[kOutbinFull]), seq);
    } else if ((flag & 0x200) && b[kInternalStorage] != 0) {
        add_item_to_list(list, get_error_flag_value(0x400), kStorageIdBase + b[kInternalStorage], seq);
    } else if ((flag & 0x400) && b[kAttributeIssue] != 0) {
        add_item_to_list(list, get_error_flag_value(0x800), kAttributeIdBase + b[kAttributeIssue], seq);
    }
}

// Warning bits, reported only while no error flag is set.
void add_warnings(cJSON*& list, const unsigned char* b, int& seq) {
    add_bits(list, kWarningMainId, toner_warning_map, b[kTonerLowWarning], 0x40, seq);
    // Shares seq with the toner warnings, so these items are numbered after them.
    add_bits(list, kWarningMainId, exhausted_warning_map, b[kExhaustedWarning], 0x8, seq);
}

// The object is a template argument of parse_flagged_dynamic below, so it has to stay at namespace
// scope and be defined before family. The row count comes from sizeof, so a new field needs only
// its row.
const kvmodule::FlaggedDynamicLayout dynamic_layout{
    kDynamicSize, "Pelgo", kErrorFlagWord, kDynamicFields,
    sizeof kDynamicFields / sizeof kDynamicFields[0], add_first_error, add_warnings};

// Pelgo has its own command code table: type 2 is 0xFF29 here and 0xFF28 in the other families.
// The table is built when the library is loaded.
const kvmodule::ModuleFamily family{
    {kStaticSize, kDynamicSize, kvmodule::kAuditSize, -1},
    &static_layout,
    kvmodule::parse_flagged_dynamic<dynamic_layout>,
    true,
    kvmodule::make_pelgo_acl_cmd_id_map(),
    {true, 6},
};

}  // namespace pelgo

// Stands outside the namespace, which is why the family is named with its qualifier.
KOVREL_DEFINE_MODULE_EXPORTS(pelgo::family)
