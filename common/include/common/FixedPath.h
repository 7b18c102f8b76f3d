// Fixed absolute paths of the system (/opt/..., /tmp/..., /usr/...), moved under $KOVREL_ROOT when it is set.
#pragma once

#include <string>

// The path itself, or $KOVREL_ROOT + path when the environment variable
// KOVREL_ROOT is set and not empty (tests keep their files in a private folder).
std::string fixedPath(const std::string& path);
