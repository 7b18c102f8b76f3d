// Private temporary files in the folder CUPS gives the filter.
#pragma once

#include <string>

// Signature of cupsTempFd, so that callers may pass a bound entry point.
using kv_temp_fd_func = int (*)(char* filename, int len);

// Makes a temporary file readable only by its owner, with close-on-exec
// set. Returns its descriptor or -1; its name goes to *name when given.
int kv_temp_fd(std::string* name, kv_temp_fd_func make = nullptr);

// The same, removed from its folder at once: it lives until its descriptor
// is closed, so nothing is left behind even when the process is killed.
int kv_anonymous_temp_fd(kv_temp_fd_func make = nullptr);
