// Flat interface of the printer status modules, as a host program sees it.
//
// Every module (libmodule_3751, libmodule_4796, libmodule_5310N,
// libmodule_Pelgo) exports the same four unmangled functions. The host
// provides io_print_bin and releases every JSON text with delete[].
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KOVREL_MODULE_EXPORT __attribute__((visibility("default")))

// Information block kinds passed as `type` to module_parse_information.
enum {
    MODULE_INFO_STATIC = 0,
    MODULE_INFO_DYNAMIC = 1,
    MODULE_INFO_AUDIT = 2,
    MODULE_INFO_TYPE3 = 3
};

// Kinds of command-channel request; module_get_acl_cmd_id maps them to the
// family's 16-bit command code.
typedef enum _PRINTER_ACL_CMD_TYPE {
    ACL_CMD_SYS_PARAM = 0,      // reply: system parameters
    ACL_CMD_TYPE_1 = 1,
    ACL_CMD_NET_INFO = 2,       // reply: network settings
    ACL_CMD_TYPE_3 = 3,
    ACL_CMD_MANAGE_INFO = 4,    // reply: management data
    ACL_CMD_TYPE_5 = 5,
    ACL_CMD_TYPE_6 = 6,
    ACL_CMD_TYPE_7 = 7,
    ACL_CMD_TYPE_8 = 8,
    ACL_CMD_PROTOCOL = 9,       // reply: protocol text
    ACL_CMD_TYPE_10 = 10,
    ACL_CMD_SLEEP_TIME = 11     // reply: sleep time
} PRINTER_ACL_CMD_TYPE;

// The host's configuration record. The modules read only the NUL-terminated
// colour-type text that starts at byte 96; the rest belongs to the host.
typedef struct _PRINTER_CONFIG _PRINTER_CONFIG;
#define MODULE_CONFIG_COLOR_TYPE_OFFSET 96

// Parses an information block of `type` into JSON text stored in *json
// (null when the text is empty). Returns 0 when a parser ran, 1 for a type
// the module knows but does not parse, 0 for any other type, and -1 when
// `block` or `json` is null. `block` must hold
// module_get_printer_info_size(type) bytes.
KOVREL_MODULE_EXPORT int module_parse_information(int type, unsigned char* block, char** json,
                                                  _PRINTER_CONFIG* cfg);

// Size in bytes of the family's block of `type`, or -1.
KOVREL_MODULE_EXPORT int module_get_printer_info_size(int type);

// Command code of a request type, or 0 when the family has none.
KOVREL_MODULE_EXPORT unsigned short module_get_acl_cmd_id(PRINTER_ACL_CMD_TYPE type);

// Converts a command-channel reply body of request `type` into JSON text in
// *json (null when empty) and its length in *len. Returns 0, or -1 when a
// pointer argument is null.
KOVREL_MODULE_EXPORT int module_parse_acl_info(unsigned int type, unsigned char* reply, char** json,
                                               int* len);

// Provided by the host: a debugging dump that every module calls once at
// the start of each static and dynamic parse.
void io_print_bin(const unsigned char* data, int length, const char* label);

#ifdef __cplusplus
}
#endif
