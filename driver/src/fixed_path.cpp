// Fixed absolute paths of the filters, moved under $KOVREL_ROOT when set.
#include "fixed_path.h"

#include <cstdlib>

std::string kv_fixed_path(const std::string& path) {
    const char* root = std::getenv("KOVREL_ROOT");
    if (!root || !*root) return path;
    return std::string(root) + path;
}
