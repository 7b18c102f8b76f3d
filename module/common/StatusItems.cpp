// Status list items of both forms.
#include "StatusItems.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kovrel_module/module_api.h"

namespace kvmodule {

// Builds the status_list items in two forms and runs the dynamic parse that uses the main-id form.
// The add functions take seq by reference and advance it, so a run of calls numbers its items in
// order. Items belong to the list once appended, and the list belongs to the JSON object once
// attached.
const std::map<unsigned int, std::string> arg_name_map{
    {0x30102029u, "paper_list"},   {0x3010202Au, "paper_list"},   {0x3010202Du, "paper_list"},
    {0x3010202Eu, "paper_list"},   {0x3010202Bu, "paper_weight"}, {0x3010202Cu, "paper_weight"},
    {0x30102030u, "paper_weight"}, {0x30102031u, "paper_weight"}};

namespace status_code_form {

void add_item_to_list_internal(cJSON* list, int status, int param, int seq) {
    cJSON* item = cJSON_CreateObject();
    if (item == nullptr) return;
    // Attached before it is filled, so from here on deleting the list also frees the item.
    cJSON_AddItemToArray(list, item);

    const unsigned int code = static_cast<unsigned int>(status);
    const unsigned int arg = static_cast<unsigned int>(param);
    char text[96];
    std::snprintf(text, sizeof text, "0x%02X", code);
    cJSON_AddStringToObject(item, "status_id", text);
    cJSON_AddNumberToObject(item, "seq", seq);

    const auto name = arg_name_map.find(code);
    // Codes in the map get an arg1 even for a parameter of 0: 0x30102029 with 0 gives
    // "paper_list_0x00". Other codes need a positive parameter and use the code itself as the
    // prefix, as in "0x30103001_0x05".
    if (name != arg_name_map.end()) {
        std::snprintf(text, sizeof text, "%s_0x%02X", name->second.c_str(), arg);
        cJSON_AddStringToObject(item, "arg1", text);
    } else if (param > 0) {
        std::snprintf(text, sizeof text, "0x%X_0x%02X", code, arg);
        cJSON_AddStringToObject(item, "arg1", text);
    }
}

void add_item_to_list(cJSON*& list, int status, int param, int& seq) {
    if (status <= 0 || list == nullptr) return;
    add_item_to_list_internal(list, status, param, seq);
    ++seq;
}

}  // namespace status_code_form

namespace main_id_form {

void add_item_to_list(cJSON*& list, int main_id, int status_id, int& seq) {
    // Converters return 0 for a code they do not know, so this check drops such items and leaves
    // seq unchanged.
    if (main_id <= 0 || status_id <= 0 || list == nullptr) return;
    cJSON* item = cJSON_CreateObject();
    if (item == nullptr) return;
    cJSON_AddItemToArray(list, item);
    char text[16];
    std::snprintf(text, sizeof text, "%d", main_id);
    cJSON_AddStringToObject(item, "main_id", text);
    std::snprintf(text, sizeof text, "%d", status_id);
    cJSON_AddStringToObject(item, "status_id", text);
    cJSON_AddNumberToObject(item, "seq", seq);
    ++seq;
}

}  // namespace main_id_form

void parse_flagged_dynamic(const FlaggedDynamicLayout& layout, const unsigned char* block, char** json,
                           const void* cfg) {
    io_print_bin(block, layout.size, layout.label);
    // Every field is read from this copy, never from the host's block.
    std::vector<unsigned char> copy(static_cast<size_t>(layout.size), 0);
    std::memcpy(copy.data(), block, copy.size());
    // The complement is computed as an int, so the cast back to 16 bits is needed; without it the
    // upper bits would stay set and flag could never be 0. A stored 0xFFFF gives 0 and selects the
    // warnings, while 0xFFFE gives 1 and selects the errors.
    const unsigned int flag = static_cast<uint16_t>(~rd_u16le(copy.data(), layout.errorFlagWord));

    cJSON* obj = cJSON_CreateObject();
    if (obj == nullptr) return;
    for (size_t i = 0; i < layout.fieldCount; ++i) add_field(obj, copy.data(), layout.fields[i]);
    add_color_type(obj, cfg);

    cJSON* list = cJSON_CreateArray();
    int seq = 0;
    if (flag != 0)
        layout.addErrors(list, copy.data(), flag, seq);
    else
        layout.addWarnings(list, copy.data(), seq);
    // seq starts at 0 and moves with each item, so it doubles as the test for a non-empty list. An
    // unattached list is not owned by obj and has to be deleted here.
    if (list != nullptr && seq != 0)
        cJSON_AddItemToObject(obj, "status_list", list);
    else
        cJSON_Delete(list);
    store_json(obj, json);
}

}  // namespace kvmodule
