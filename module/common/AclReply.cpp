// Command codes and reply bodies of the command channel.
#include "AclReply.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "ModuleCommon.h"

namespace kvmodule {

// Maps request types to command codes through a table per family, and turns a reply body into JSON
// text. parse_acl_reply picks a reader by request type; the reader fills one cJSON object from
// fixed offsets in the body, and store_json then makes the text and its length. No body length is
// passed along, so the caller must supply a body that covers the offsets its type reads.
AclCmdIdMap make_standard_acl_cmd_id_map() {
    return {{0, 0xFF27}, {1, 0xFF27}, {2, 0xFF28}, {3, 0xFF29}, {4, 0xFF2A},  {5, 0xFF2B},
            {6, 0xFF2C}, {7, 0xFF2D}, {8, 0xFF2E}, {9, 0xFF2F}, {10, 0xFF82}, {11, 0xFF83}};
}

// Only types 0 to 9 differ from the standard table; types 10 and 11 have the same codes in both.
AclCmdIdMap make_pelgo_acl_cmd_id_map() {
    return {{0, 0xFF28}, {1, 0xFF28}, {2, 0xFF29}, {4, 0xFF2B},  {5, 0xFF2C}, {6, 0xFF2D},
            {7, 0xFF2E}, {8, 0xFF2F}, {9, 0xFF30}, {10, 0xFF82}, {11, 0xFF83}};
}

unsigned short lookup_acl_cmd_id(const AclCmdIdMap& map, int type) {
    const auto it = map.find(type);
    return it == map.end() ? 0 : it->second;
}

namespace {

struct TextField {
    const char* key;
    size_t offset;
    size_t width;
};

// Network settings body (type 2).
const TextField kNetFields[] = {
    {"ip", 0, 16}, {"mac", 16, 32}, {"port", 48, 5}, {"dhcp", 53, 2}, {"hostname", 55, 16},
};

// Management data body (type 4).
const TextField kManageFields[] = {
    {"serial_number", 0, 16}, {"status", 16, 4}, {"toner", 20, 4},
};

// Each text goes through a zero-filled buffer one byte longer than its
// field, so that it always ends, and loses its leading blanks.
template <size_t N>
void add_text_fields(cJSON* obj, const unsigned char* body, const TextField (&fields)[N]) {
    for (const TextField& f : fields) {
        // The buffer bounds the tables: a field may be at most 32 wide, so that one zero byte
        // remains after the copy. The network fields reach up to byte 70 of the body, the
        // management fields up to byte 23.
        char buf[33] = {0};
        std::memcpy(buf, body + f.offset, f.width);
        skip_space(buf, static_cast<int>(f.width + 1));
        cJSON_AddStringToObject(obj, f.key, buf);
    }
}

void get_net_info(cJSON* obj, const unsigned char* body) { add_text_fields(obj, body, kNetFields); }

void get_manage_info(cJSON* obj, const unsigned char* body) { add_text_fields(obj, body, kManageFields); }

void get_sys_param(cJSON* obj, const unsigned char* body) {
    cJSON_AddBoolToObject(obj, "ink_saving", body[0] != 0);
    // Read as a signed byte, so 0xFF becomes -1 and not 255.
    cJSON_AddNumberToObject(obj, "sleep_time", static_cast<signed char>(body[1]));
    cJSON_AddBoolToObject(obj, "silent_printing", body[2] != 0);
}

}  // namespace

void parse_acl_reply(const AclRules& rules, unsigned int type, const unsigned char* reply,
                     char** json, int* len) {
    *json = nullptr;
    *len = 0;
    cJSON* obj = cJSON_CreateObject();
    if (obj == nullptr) return;

    switch (type) {
    case 0:
        get_sys_param(obj, reply);
        break;
    case 2:
        // With the rule off, the object stays empty and the caller still gets {}.
        if (rules.net_and_manage) get_net_info(obj, reply);
        break;
    case 4:
        if (rules.net_and_manage) get_manage_info(obj, reply);
        break;
    case 9:
        cJSON_AddStringToObject(obj, "protocol", reinterpret_cast<const char*>(reply));
        break;
    case 11:
        cJSON_AddNumberToObject(obj, "sleep_time", rd_u16be(reply, rules.sleep_time_offset));
        break;
    default:
        break;
    }
    *len = store_json(obj, json);
}

}  // namespace kvmodule
