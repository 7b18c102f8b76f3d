// Seams between the driver and its surroundings: fixed paths, the clock, log size.
#pragma once

#include <string>

#include "common/Clock.h"
#include "lld_types.h"

// The driver's fixed file names in /tmp.
namespace lld_paths {
constexpr const char* kDebugLog = "/tmp/scanlld_debug.log";
constexpr const char* kUsbLockPrefix = "/tmp/.kvl_scan_lock_usb_";
constexpr const char* kTempDir = "/tmp";
}  // namespace lld_paths

// A fixed absolute path as the driver uses it: the one rule of every program
// (fixedPath: unchanged, or under $KOVREL_ROOT when that variable is set;
// tests redirect /tmp that way).
std::string lld_fixed_path(const std::string& path);

// Opens one of the driver's debug logs in the folder every user shares for
// appending: the file itself when it is absent or this user's own plain file,
// otherwise (another user's, a link) the per-user name beside it
// ("scanlld_debug_<uid>.log"), said once per such name on standard error.
// *used receives the path in use. -1 when neither can be had.
int lld_open_debug_log(const std::string& path, std::string* used);

// The driver's name for the one clock seam (common/Clock.h). Every fixed wait
// of the driver (Sleep), every time-out measured on the monotonic clock
// (GetTickCount), the wall-clock seconds of the lock spacing and the time-outs
// handed to the transports' sockets and USB transfers (peerWaitMs) go through
// it, so that a test can replace it and run the driver's waits without
// waiting for real.
using LldClock = kovrel::Clock;

// The clock in use: the system clock unless lld_set_clock installed another.
LldClock& lld_clock();
// Installs clock (not owned); null restores the system clock. Returns the
// clock installed before (null for the system clock).
LldClock* lld_set_clock(LldClock* clock);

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
