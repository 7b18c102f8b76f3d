// Static and dynamic blocks of the 3751 and 4796 families, which share one
// layout and one parser and differ in their labels and toner table.
#pragma once

#include <cstddef>
#include <map>

#include "ModuleFamily.h"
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

// The dynamic parser of one family over its profile.
template <const DynamicProfile& profile>
void parse_dynamic(const unsigned char* block, char** json, const void* cfg) {
    module_parse_dynamic_information(profile, block, json, cfg);
}

// The static layout of a family, labelled for its debug dump.
StaticLayout static_layout(const char* label);

// The module record of a family of this layout: no audit block, the
// standard command codes and the network and management replies.
ModuleFamily module_family(const StaticLayout& layout,
                           void (*parse_dynamic)(const unsigned char*, char**, const void*));

}  // namespace fam3751
}  // namespace kvmodule
