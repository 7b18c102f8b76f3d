// Fixed names and paths of the uninstaller: the package, the scan lock files, the log and the commands' time-out.
#pragma once

#include "common/FixedPath.h"

// The package that a full run purges.
#define KV_PACKAGE_ID "com.kovrel.kovrel"

// Lock files that mean a scan runs (moved under $KOVREL_ROOT in tests): the scanner application's
// scan-running lock while someone holds it, and that of a scanning program outside the system
// while it exists.
#define KV_SCAN_APP_LOCK kScanRunningLockPath
#define KV_SANE_SCAN_LOCK "/tmp/.saneScan.lock"

// The installer whose running process keeps the window from opening.
#define KV_ADDPRINTER_NAME "kv_addprinter"
// The program's own process name, by which a second start finds the first.
#define KV_UNINSTALLER_NAME "kv_uninstaller"

// Log folder below the temporary location, and the log file in it.
#define KV_LOG_FOLDER "kovrel"
#define KV_LOG_FILE "uninstall.log"
// A log file larger than this is emptied before the next record.
constexpr long long kLogSizeLimit = 5LL * 1024 * 1024;

// Time-out of every command the program waits for.
constexpr int kCommandTimeoutMs = 30000;

// The embedded queue model list.
#define KV_QUEUE_MODEL_LIST ":/ini/ini/kovrel_devices.ini"

// What a title whose translation is "%text%" shows.
#define KV_TITLE_PLACEHOLDER "%text%"
#define KV_TITLE_TEXT "凯沃卸载"
