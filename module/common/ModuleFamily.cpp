// The exported functions' common bodies: checks, dispatch and sizes.
#include "ModuleFamily.h"

#include "AuditBlock.h"

namespace kvmodule {

// Routes each exported call through the module's ModuleFamily record, so families differ only in
// data and function pointers. Block types pick a parser or a size, while command replies go
// through the family's code map and rules. Parse results reach the host through the json pointer,
// and the return value tells only whether the request was accepted.
int parse_information(const ModuleFamily& family, int type, unsigned char* block, char** json,
                      const void* cfg) {
    if (block == nullptr || json == nullptr) return -1;
    switch (type) {
    case 0:
        parse_static_block(*family.static_layout, block, json);
        return 0;
    case 1:
        family.parse_dynamic(block, json, cfg);
        return 0;
    case 2:
        // A family without an audit parser answers 1, the same as type 3, and leaves *json
        // untouched.
        if (!family.parses_audit) return 1;
        module_parse_audit_information(block, json);
        return 0;
    case 3:
        return 1;
    default:
        return 0;
    }
}

int get_printer_info_size(const ModuleFamily& family, int type) {
    // This check keeps the index inside the four entries of sizes.
    if (type < 0 || type > 3) return -1;
    return family.sizes[type];
}

unsigned short get_acl_cmd_id(const ModuleFamily& family, int type) {
    return lookup_acl_cmd_id(family.acl_cmd_id_map, type);
}

int parse_acl_info(const ModuleFamily& family, unsigned int type, unsigned char* reply, char** json,
                   int* len) {
    // The outputs are cleared before the null checks, so a caller that passes a null reply still
    // finds null text and length 0 beside the -1.
    if (json != nullptr) *json = nullptr;
    if (len != nullptr) *len = 0;
    if (reply == nullptr || json == nullptr || len == nullptr) return -1;
    parse_acl_reply(family.acl_rules, type, reply, json, len);
    return 0;
}

}  // namespace kvmodule
