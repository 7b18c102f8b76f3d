// Status module of the 3751 printer family (libmodule_3751).
#include <map>

#include "Family3751.h"

namespace {

using namespace kvmodule;

// Toner-out codes of all four colours.
const std::map<unsigned int, size_t> toner_empty_codes{
    {0x30103009u, fam3751::kTonerC}, {0x3010300Au, fam3751::kTonerM}, {0x3010300Bu, fam3751::kTonerY},
    {0x3010300Cu, fam3751::kTonerK}, {0x3010300Du, fam3751::kTonerC}, {0x3010300Eu, fam3751::kTonerM},
    {0x30103010u, fam3751::kTonerY}, {0x30103011u, fam3751::kTonerK},
};

// The profile keeps a reference to the map, and parse_dynamic takes the profile as a template
// argument, so both must stay objects with static storage.
const fam3751::DynamicProfile dynamic_profile{"3751", toner_empty_codes};
const StaticLayout static_layout = fam3751::static_layout("3751-static");
// Instantiating the template binds the profile at compile time and yields the plain function
// pointer ModuleFamily stores, which has no parameter for a profile.
const ModuleFamily family = fam3751::module_family(static_layout, fam3751::parse_dynamic<dynamic_profile>);

}  // namespace

KOVREL_DEFINE_MODULE_EXPORTS(family)
