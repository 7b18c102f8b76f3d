// Status module of the 4796 printer family (libmodule_4796).
#include <map>

#include "Family3751.h"

namespace {

using namespace kvmodule;

// Only the black toner-out codes empty a toner value in this family.
const std::map<unsigned int, size_t> toner_empty_codes{
    {0x3010300Cu, fam3751::kTonerK},
    {0x30103011u, fam3751::kTonerK},
};

const fam3751::DynamicProfile dynamic_profile{"4796", toner_empty_codes};
const StaticLayout static_layout = fam3751::static_layout("4796-static");
const ModuleFamily family = fam3751::module_family(static_layout, fam3751::parse_dynamic<dynamic_profile>);

}  // namespace

KOVREL_DEFINE_MODULE_EXPORTS(family)
