// Fixed absolute paths of the system, moved under $KOVREL_ROOT when it is set.
#include "common/FixedPath.h"

#include <cstdlib>

std::string fixedPath(const std::string& path)
{
    const char* root = std::getenv("KOVREL_ROOT");
    if (root == nullptr || *root == '\0')
        return path;
    return std::string(root) + path;
}
