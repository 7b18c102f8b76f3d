// Fixed absolute paths of the system (/opt/..., /tmp/..., /usr/...), moved under $KOVREL_ROOT when it is set.
#pragma once

#include <string>

// The path itself, or $KOVREL_ROOT + path when the environment variable
// KOVREL_ROOT is set and not empty (tests keep their files in a private folder).
std::string fixedPath(const std::string& path);

// Fixed paths that more than one program uses.

// The scanner application's scan-running lock: it exists while a scan job runs; the uninstaller
// tests for it.
constexpr const char kScanRunningLockPath[] = "/tmp/.kovrelScanApp.lock";
