// Items of the "status_list" array of a dynamic block, in the two forms the
// families use.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "ModuleCommon.h"

struct cJSON;

namespace kvmodule {

// Status code to parameter name, for the "arg1" text (3751 and 4796).
extern const std::map<unsigned int, std::string> arg_name_map;

// Items of the 3751 and 4796 families: "status_id" (hex text), "seq" and an
// optional "arg1".
namespace status_code_form {
void add_item_to_list_internal(cJSON* list, int status, int param, int seq);
// Appends an item and advances seq; a code of 0 or below adds nothing.
void add_item_to_list(cJSON*& list, int status, int param, int& seq);
}  // namespace status_code_form

// Items of the 5310N and Pelgo families: "main_id", "status_id" (decimal
// texts) and "seq".
namespace main_id_form {
// Appends an item and advances seq; a main id or status id of 0 or below
// adds nothing.
void add_item_to_list(cJSON*& list, int main_id, int status_id, int& seq);
}  // namespace main_id_form

// Dynamic block of the 5310N and Pelgo families: the fields, "color_type",
// then a "status_list" of errors when the inverted error-flag word has a bit
// set, else of warnings (left out when it stays empty).
struct FlaggedDynamicLayout {
    int size;
    const char* label;  // label of the debug dump
    size_t errorFlagWord;
    const Field* fields;
    size_t fieldCount;
    void (*addErrors)(cJSON*& list, const unsigned char* block, unsigned int flag, int& seq);
    void (*addWarnings)(cJSON*& list, const unsigned char* block, int& seq);
};

// Dumps the block through io_print_bin, copies layout.size bytes and stores
// the JSON object in *json.
void parse_flagged_dynamic(const FlaggedDynamicLayout& layout, const unsigned char* block, char** json,
                           const void* cfg);

// The dynamic parser of one family over its layout.
template <const FlaggedDynamicLayout& layout>
void parse_flagged_dynamic(const unsigned char* block, char** json, const void* cfg) {
    parse_flagged_dynamic(layout, block, json, cfg);
}

}  // namespace kvmodule
