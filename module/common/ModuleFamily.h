// What one status module is made of, and the bodies of the four exported
// functions, which every module's main source forwards to with its family.
#pragma once

#include "AclReply.h"
#include "StaticBlock.h"
#include "kovrel_module/module_api.h"

namespace kvmodule {

struct ModuleFamily {
    // Block sizes of types 0 to 3; -1 where the family has none.
    int sizes[4];
    // The static block's layout and the dynamic block's parser; the audit
    // block is parsed only when parses_audit is set.
    const StaticLayout* static_layout;
    void (*parse_dynamic)(const unsigned char* block, char** json, const void* cfg);
    bool parses_audit;
    AclCmdIdMap acl_cmd_id_map;
    AclRules acl_rules;
};

int parse_information(const ModuleFamily& family, int type, unsigned char* block, char** json,
                      const void* cfg);
int get_printer_info_size(const ModuleFamily& family, int type);
unsigned short get_acl_cmd_id(const ModuleFamily& family, int type);
int parse_acl_info(const ModuleFamily& family, unsigned int type, unsigned char* reply, char** json,
                   int* len);

}  // namespace kvmodule

// Defines the four exported functions of a module over its family record.
#define KOVREL_DEFINE_MODULE_EXPORTS(family)                                                         \
    extern "C" int module_parse_information(int type, unsigned char* block, char** json,              \
                                            _PRINTER_CONFIG* cfg) {                                   \
        return kvmodule::parse_information(family, type, block, json, cfg);                           \
    }                                                                                                 \
    extern "C" int module_get_printer_info_size(int type) {                                           \
        return kvmodule::get_printer_info_size(family, type);                                         \
    }                                                                                                 \
    extern "C" unsigned short module_get_acl_cmd_id(PRINTER_ACL_CMD_TYPE type) {                      \
        return kvmodule::get_acl_cmd_id(family, static_cast<int>(type));                              \
    }                                                                                                 \
    extern "C" int module_parse_acl_info(unsigned int type, unsigned char* reply, char** json,        \
                                         int* len) {                                                  \
        return kvmodule::parse_acl_info(family, type, reply, json, len);                              \
    }
