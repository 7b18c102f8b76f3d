// Static and dynamic blocks of the 3751 and 4796 families, which share one
// layout and one parser and differ in their labels and toner table.
#pragma once

#include <cstddef>
#include <map>

#include "StaticBlock.h"

namespace kvmodule {
namespace fam3751 {

constexpr int kStaticSize = 320;
constexpr int kDynamicSize = 392;

// The 320-byte static layout, fields in JSON order.
std::vector<Field> static_fields();

// Sleep code to minutes: 1, 5, 15, 30, 60, 480 for codes 1 to 6, else 0.
int get_sleep_time(unsigned char code);

// What differs between the 3751 and 4796 dynamic parsers.
struct DynamicProfile {
    const char* label;
    // Status code to the block offset of the toner value it empties.
    const std::map<unsigned int, size_t>& toner_codes;
};

// Offsets of the four toner values in the dynamic block.
constexpr size_t kTonerK = 6;
constexpr size_t kTonerC = 7;
constexpr size_t kTonerM = 8;
constexpr size_t kTonerY = 9;

void module_parse_dynamic_information(const DynamicProfile& profile, const unsigned char* block,
                                      char** json, const void* cfg);

}  // namespace fam3751
}  // namespace kvmodule
