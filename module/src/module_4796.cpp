// Status module of the 4796 printer family (libmodule_4796).
#include <map>

#include "AclReply.h"
#include "Family3751.h"
#include "ModuleFamily.h"
#include "StaticBlock.h"

namespace {

using namespace kvmodule;

// Only the black toner-out codes empty a toner value in this family.
const std::map<unsigned int, size_t> toner_empty_codes{
    {0x3010300Cu, fam3751::kTonerK},
    {0x30103011u, fam3751::kTonerK},
};

const AclCmdIdMap acl_cmd_id_map = make_standard_acl_cmd_id_map();

const StaticLayout static_layout{fam3751::kStaticSize, "4796-static", fam3751::static_fields()};

void parse_static(const unsigned char* block, char** json) { parse_static_block(static_layout, block, json); }

void parse_dynamic(const unsigned char* block, char** json, const void* cfg) {
    fam3751::module_parse_dynamic_information({"4796", toner_empty_codes}, block, json, cfg);
}

const ModuleFamily family{
    {fam3751::kStaticSize, fam3751::kDynamicSize, -1, -1},
    parse_static,
    parse_dynamic,
    false,
    &acl_cmd_id_map,
    {true, 4},
};

}  // namespace

KOVREL_DEFINE_MODULE_EXPORTS(family)
