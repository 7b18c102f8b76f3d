// The static information block: the printer's fixed description of itself
// (versions, production data, serial number, address, lifetime counters).
#pragma once

#include <vector>

#include "ModuleCommon.h"

namespace kvmodule {

// One family's static block: its size, the label of its debug dump and its
// fields in the order they appear in the JSON object.
struct StaticLayout {
    int size;
    const char* label;
    std::vector<Field> fields;
};

// The eight header fields that open every static block (offsets 0 to 115);
// kernelKey names the field at offset 16.
std::vector<Field> static_header_fields(const char* kernelKey);

// Joins field lists in order.
std::vector<Field> join_fields(std::vector<Field> first, const std::vector<Field>& rest);

// Dumps the block through io_print_bin, copies layout.size bytes and stores
// the JSON object of the layout's fields in *json.
void parse_static_block(const StaticLayout& layout, const unsigned char* block, char** json);

}  // namespace kvmodule
