// Fixed absolute paths of the installer (/opt/..., /tmp/...), moved under $KOVREL_ROOT when it is set.
#pragma once

#include <string>

// The path itself, or $KOVREL_ROOT + path when KOVREL_ROOT is set and not
// empty (tests keep their files in a private folder).
std::string addprinter_fixed_path(const std::string& path);
