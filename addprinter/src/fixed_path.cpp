// Fixed absolute paths of the installer, moved under $KOVREL_ROOT when it is set.
#include "fixed_path.h"

#include <cstdlib>

std::string addprinter_fixed_path(const std::string& path)
{
    const char* root = std::getenv("KOVREL_ROOT");
    if (root == nullptr || *root == '\0')
        return path;
    return std::string(root) + path;
}
