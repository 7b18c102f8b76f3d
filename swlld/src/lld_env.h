// Seams between the driver and its surroundings: fixed paths, sleeping, log size.
#pragma once

#include <string>

#include "lld_types.h"

// The driver's fixed file names in /tmp.
namespace lld_paths {
constexpr const char* kDebugLog = "/tmp/scanlld_debug.log";
constexpr const char* kUsbLockPrefix = "/tmp/.kvl_scan_lock_usb_";
constexpr const char* kTempDir = "/tmp";
}  // namespace lld_paths

// A fixed absolute path as the driver uses it: unchanged, or under
// $KOVREL_ROOT when that variable is set (tests redirect /tmp that way).
std::string lld_fixed_path(const std::string& path);

// Replaces Sleep() by hook (null restores real sleeping). Tests use it so
// that retries with pauses run without waiting.
typedef void (*LldSleepHook)(UINT32 ms);
void lld_set_sleep_hook(LldSleepHook hook);

// Size at which the debug log is moved aside to "<log>.old" and restarted.
constexpr UINT64 kDebugLogDefaultLimit = 16ull * 1024 * 1024;
void lld_set_debug_log_limit(UINT64 bytes);

// Network ports of the scanners and of the discovery probes.
namespace lld_ports {
constexpr int kScanPortMain = 9200;    // platforms 1 and 7 to 16
constexpr int kScanPortOther = 23010;  // every other platform
constexpr int kSlp = 427;
constexpr int kDnsSd = 5353;
constexpr int kSnmp = 161;
}  // namespace lld_ports
