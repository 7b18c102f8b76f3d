// Fixed absolute paths of the filters, moved under $KOVREL_ROOT when set.
#include "fixed_path.h"

#include "common/FixedPath.h"

// The filters' name for the one rule that every program of the system follows.
std::string kv_fixed_path(const std::string& path) {
    return fixedPath(path);
}
