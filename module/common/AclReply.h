// Command codes of the printer's command channel and the reply bodies the
// modules turn into JSON text.
#pragma once

#include <cstddef>
#include <map>

namespace kvmodule {

using AclCmdIdMap = std::map<int, unsigned short>;

// Command-code tables: the one of the 3751, 4796 and 5310N families, and
// the Pelgo one (codes one higher, none for type 3).
AclCmdIdMap make_standard_acl_cmd_id_map();
AclCmdIdMap make_pelgo_acl_cmd_id_map();

// The code of a request type, 0 when the table has no row.
unsigned short lookup_acl_cmd_id(const AclCmdIdMap& map, int type);

// Which reply bodies a family understands.
struct AclRules {
    bool net_and_manage;       // types 2 (network) and 4 (management)
    size_t sleep_time_offset;  // offset of the big-endian u16 of type 11
};

// Converts a reply body of request `type` into JSON text in *json (null when
// empty) and its length in *len. A type without a rule gives {}.
void parse_acl_reply(const AclRules& rules, unsigned int type, const unsigned char* reply,
                     char** json, int* len);

}  // namespace kvmodule
