// Items of the "status_list" array of a dynamic block, in the two forms the
// families use.
#pragma once

#include <map>
#include <string>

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

}  // namespace kvmodule
