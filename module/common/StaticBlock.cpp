// Static information block parsing shared by all families.
#include "StaticBlock.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "kovrel_module/module_api.h"

namespace kvmodule {

// Turns a static block into JSON by walking a field table. A family builds its table once by
// joining the common header with its own fields, and parse_static_block then dumps, copies and
// converts a block with it. Table order decides the order of the JSON keys, while offsets alone
// decide where values are read.
std::vector<Field> static_header_fields(const char* kernelKey) {
    return {
        {"firmware_version", 0, FieldKind::Text, 8},
        {"boot_version", 8, FieldKind::Text, 8},
        {kernelKey, 16, FieldKind::Text, 8},
        {"card_memory_size", 24, FieldKind::U32, 0},
        {"product_date", 28, FieldKind::Text, 16},
        {"product_batch_number", 44, FieldKind::Text, 32},
        {"engine_version", 76, FieldKind::Text, 8},
        {"serial_number", 84, FieldKind::Text, 32},
    };
}

std::vector<Field> join_fields(std::vector<Field> first, const std::vector<Field>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// The block must hold layout.size bytes, and each field's offset plus its width must stay within
// that size, since add_field checks neither.
void parse_static_block(const StaticLayout& layout, const unsigned char* block, char** json) {
    io_print_bin(block, layout.size, layout.label);

    // Every field is read from this copy, never from the host's block.
    std::vector<unsigned char> copy(static_cast<size_t>(layout.size), 0);
    std::memcpy(copy.data(), block, copy.size());

    cJSON* obj = cJSON_CreateObject();
    if (obj == nullptr) return;
    for (const Field& f : layout.fields) add_field(obj, copy.data(), f);
    store_json(obj, json);
}

}  // namespace kvmodule
