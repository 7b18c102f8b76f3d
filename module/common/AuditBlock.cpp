// Audit information block parsing.
#include "AuditBlock.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "ModuleCommon.h"

namespace kvmodule {

namespace {

// Three job records of 52 bytes at offsets 0, 52 and 104.
constexpr size_t kRecordSize = 52;
constexpr int kRecordCount = 3;

struct RecordField {
    const char* suffix;
    size_t offset;
    FieldKind kind;
    size_t width;
};

// Offsets count from the start of a record. The owner text at 20 with width 32 ends at 52, exactly
// where the next record begins.
const RecordField kRecordFields[] = {
    {"id", 0, FieldKind::U32, 0},
    {"copy", 4, FieldKind::U32, 0},
    {"total_pages", 8, FieldKind::U32, 0},
    {"print_pages", 12, FieldKind::U32, 0},
    {"from", 16, FieldKind::U32, 0},
    {"owner", 20, FieldKind::Text, 32},
};

}  // namespace

void module_parse_audit_information(const unsigned char* block, char** json) {
    // The block must hold at least 156 bytes, as that many are copied whatever it contains.
    unsigned char copy[kAuditSize] = {0};
    std::memcpy(copy, block, sizeof copy);

    cJSON* obj = cJSON_CreateObject();
    if (obj == nullptr) return;
    for (int r = 0; r < kRecordCount; ++r) {
        const size_t base = kRecordSize * static_cast<size_t>(r);
        for (const RecordField& rf : kRecordFields) {
            const std::string key = "job" + std::to_string(r + 1) + "_" + rf.suffix;
            // Field only points at the key text, so the string has to live until add_field
            // returns. For r = 2 the owner becomes job3_owner, read at 104 + 20 = 124.
            add_field(obj, copy, Field{key.c_str(), base + rf.offset, rf.kind, rf.width});
        }
    }
    store_json(obj, json);
}

}  // namespace kvmodule
