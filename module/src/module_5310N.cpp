// Status module of the 5310N printer family (libmodule_5310N): a 172-byte
// static block, a 60-byte dynamic block whose status list is built from an
// error flag word, and the audit block.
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

namespace fam5310n {

using kvmodule::Field;
using kvmodule::FieldKind;

// Describes the family's blocks as tables and converts its raw status bytes into the numeric ids
// of the status list. The shared flagged parser copies the dynamic block, inverts its flag word
// and calls add_errors if a bit is set, otherwise add_warnings. Those two run the byte converters
// and append items through the main-id form, which discards ids of 0. The family record at the end
// ties layouts, parsers and command settings together for the exported functions.
constexpr int kStaticSize = 172;
constexpr int kDynamicSize = 60;

// Entries stand in JSON order, not offset order: ip_address follows the header fields although it
// is read from offset 152. The last field ends at byte 164, inside the 172-byte block.
const kvmodule::StaticLayout static_layout{
    kStaticSize, "5310N-static",
    kvmodule::join_fields(kvmodule::static_header_fields("kernel_version"),
                          {
                              {"ip_address", 152, FieldKind::IPv4, 0},
                              {"A4_letter_count", 116, FieldKind::U32, 0},
                              {"legal_filio_count", 120, FieldKind::U32, 0},
                              {"A5_count", 136, FieldKind::U32, 0},
                              {"B5_exe_count", 124, FieldKind::U32, 0},
                              {"B6_env_count", 128, FieldKind::U32, 0},
                              {"other_count", 132, FieldKind::U32, 0},
                              {"jam_count", 140, FieldKind::U32, 0},
                              {"cartridge_life", 144, FieldKind::U32, 0},
                              {"cartidge_print_count", 148, FieldKind::U32, 0},
                              {"cartridge_printable_pages", 156, FieldKind::U32, 0},
                              {"drum_printable_pages", 160, FieldKind::U32, 0},
                              // 164..171 reserved
                          })};

// Dynamic block layout (60 bytes).
constexpr size_t kTonerLowWarning = 3;
constexpr size_t kErrorFlagWord = 36;  // u16, stored inverted
constexpr size_t kFatalError = 40;
constexpr size_t kCoverOpen = 41;
constexpr size_t kCartridgeStatus = 42;
constexpr size_t kPaperEmpty = 43;
constexpr size_t kPaperJam = 44;
constexpr size_t kPaperMismatch = 45;
constexpr size_t kDrumUnitStatus = 47;
constexpr size_t kTrayEmptyWarning = 53;
constexpr size_t kJobProperty = 54;

// The status bytes named above are left out of this table because they reach the JSON only as
// status_list items.
const Field kDynamicFields[] = {
    {"printer_status", 0, FieldKind::U8, 0},
    {"sleep_time", 1, FieldKind::U8, 0},
    {"k_toner_remain", 2, FieldKind::U8, 0},
    {"job_owner", 4, FieldKind::Text, 32},
    {"job_id", 48, FieldKind::U32, 0},
    {"c_paper_tray_lose", 52, FieldKind::U8, 0},
};

// Status ids this family reports without a table.
constexpr int kPaperEmptyStatus = 34201;
constexpr int kPaperJamSecondStatus = 48201;
constexpr int kPaperSizeStatus = 5007;
constexpr int kTrayEmptyWarningStatus = 167;
constexpr int kJobPropertyStatus = 3519;
constexpr int kWarningMainId = 16;

// The printer's fatal byte to the fatal code of the shared table.
const kvmodule::ErrorMap8 fatal_error_map = [] {
    kvmodule::ErrorMap8 m{{0x20, 0x220}};
    // The low byte is kept and 0x300 is set above it, so 0x21 maps to 0x321 and 0x2F to 0x32F.
    // Only 0x20 breaks the pattern, with 0x220.
    for (int code = 0x21; code <= 0x2F; ++code) m[static_cast<unsigned char>(code)] = 0x300 | code;
    return m;
}();

int convert_fatal_error(unsigned char code) { return kvmodule::get_error_value(code, fatal_error_map); }

// Unlike the other converters here, an unlisted code is passed through as the status id, so 7 is
// reported as 7.
int convert_cartridge_status(unsigned char code) {
    switch (code) {
    case 1: return 3514;
    case 2: return 3515;
    case 3: return 3516;
    case 4: return 3521;
    default: return code;
    }
}

int convert_paper_jam(unsigned char code) {
    switch (code) {
    case 1: return 481;
    case 2: return kPaperJamSecondStatus;
    default: return 0;
    }
}

// The lowest bit wins when both are set: a value of 3 gives 701, and 707 is reported only without
// bit 0x1.
int convert_paper_mismatch(unsigned char bits) {
    if (bits & 0x1) return 701;
    if (bits & 0x2) return 707;
    return 0;
}

int convert_drum_units(unsigned char code) {
    switch (code) {
    case 1: return 3531;
    case 2: return 3532;
    case 3: return 3533;
    default: return 0;
    }
}

int convert_toner_warning(unsigned char code) {
    switch (code) {
    case 1: return 161;
    case 2: return 162;
    case 3: return 163;
    default: return 0;
    }
}

// Errors by category, each category checked on its own.
void add_errors(cJSON*& list, const unsigned char* b, unsigned int flag, int& seq) {
    using kvmodule::get_error_flag_value;
    using kvmodule::main_id_form::add_item_to_list;

    // The flag bit and a non-zero detail byte are both required. The byte is first mapped to a
    // fatal code, and that code is then looked up for its unique id.
    if ((flag & 0x1) && b[kFatalError] != 0)
        add_item_to_list(list, get_error_flag_value(0x1),
                         kvmodule::get_fatal_error_unique_id(convert_fatal_error(b[kFatalError])), seq);
    if ((flag & 0x2) && b[kCoverOpen] != 0) {
        const unsigned char cover = b[kCoverOpen];
        // Values 1 and 3 share one cover id and 2 has its own; any other value adds nothing.
        if (cover == 1 || cover == 3)
            add_item_to_list(list, get_error_flag_value(0x2), kvmodule::get_cover_open_unique_id(0x8001), seq);
        else if (cover == 2)
            add_item_to_list(list, get_error_flag_value(0x2), kvmodule::get_cover_open_unique_id(0x4000), seq);
    }
    if ((flag & 0x4) && b[kCartridgeStatus] != 0)
        add_item_to_list(list, get_error_flag_value(0x4), convert_cartridge_status(b[kCartridgeStatus]), seq);
    if ((flag & 0x8) && b[kPaperEmpty] == 1)
        add_item_to_list(list, get_error_flag_value(0x8), kPaperEmptyStatus, seq);
    // No zero check is needed on the jam byte, because convert_paper_jam gives 0 for anything but
    // 1 and 2 and the add function ignores it.
    if (flag & 0x10) add_item_to_list(list, get_error_flag_value(0x10), convert_paper_jam(b[kPaperJam]), seq);
    // This bit carries no detail byte, so the status id is fixed. It is filed under the same main
    // id as the mismatch below, and both items can appear together.
    if (flag & 0x20) add_item_to_list(list, get_error_flag_value(0x80), kPaperSizeStatus, seq);
    if (flag & 0x40)
        add_item_to_list(list, get_error_flag_value(0x80), convert_paper_mismatch(b[kPaperMismatch]), seq);
    // No flag bit guards the drum status, but add_errors runs only when some flag bit is set. The
    // item shares its main id with the cartridge errors.
    if (b[kDrumUnitStatus] != 0)
        add_item_to_list(list, get_error_flag_value(0x4), convert_drum_units(b[kDrumUnitStatus]), seq);
}

// Warnings, reported only while no error flag is set. The tray and job
// warnings each leave a gap of one in the sequence numbers.
void add_warnings(cJSON*& list, const unsigned char* b, int& seq) {
    using kvmodule::main_id_form::add_item_to_list;
    if (b[kTonerLowWarning] != 0)
        add_item_to_list(list, kWarningMainId, convert_toner_warning(b[kTonerLowWarning]), seq);
    if (b[kTrayEmptyWarning] == 1) {
        add_item_to_list(list, kWarningMainId, kTrayEmptyWarningStatus, seq);
        // Added on top of the step made by add_item_to_list. With toner, tray and job warnings all
        // present, the items carry seq 0, 1 and 3.
        ++seq;
    }
    if (b[kJobProperty] == 3) {
        add_item_to_list(list, kWarningMainId, kJobPropertyStatus, seq);
        ++seq;
    }
}

// The values follow the member order of FlaggedDynamicLayout. The field count is computed from the
// table, so a new entry is picked up without further change, provided it fits in the 60 bytes.
const kvmodule::FlaggedDynamicLayout dynamic_layout{
    kDynamicSize, "5310N", kErrorFlagWord, kDynamicFields,
    sizeof kDynamicFields / sizeof kDynamicFields[0], add_errors, add_warnings};

// The sizes are indexed by block type. Type 3 reports 1036 bytes here even though
// parse_information answers 1 for it without parsing. The layout is held by pointer and must live
// as long as this record.
const kvmodule::ModuleFamily family{
    {kStaticSize, kDynamicSize, kvmodule::kAuditSize, 1036},
    &static_layout,
    kvmodule::parse_flagged_dynamic<dynamic_layout>,
    true,
    kvmodule::make_standard_acl_cmd_id_map(),
    {false, 6},
};

}  // namespace fam5310n

KOVREL_DEFINE_MODULE_EXPORTS(fam5310n::family)
