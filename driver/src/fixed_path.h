// Fixed absolute paths of the filters, moved under $KOVREL_ROOT when set.
#pragma once

#include <string>

// Returns `path` unchanged, or $KOVREL_ROOT + path when KOVREL_ROOT is set
// and not empty (tests keep their fixed files in a private folder).
std::string kv_fixed_path(const std::string& path);
