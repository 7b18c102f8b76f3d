// Fixed paths of the raster filter (moved under $KOVREL_ROOT by kv_fixed_path);
// the outside programs it runs come from the program table
// (common/ProgramPaths.h).
#pragma once

// CUPS libraries preferred over the ones the program is linked with.
constexpr const char* kCupsLibraryPath = "/usr/lib/libcups.so";
constexpr const char* kCupsImageLibraryPath = "/usr/lib/libcupsimage.so";
// The optional colour-management library.
constexpr const char* kCmsLibraryPath = "/opt/kovrel/com.kovrel.kovrel/lib/libGDIPrintCMSLib.so";
// The system's identification, read for the custom page size rule.
constexpr const char* kOsReleasePath = "/etc/os-release";

// Waits of the job flow in seconds: after an input file that cannot be
// opened, and at the end of a manual-duplex job.
constexpr unsigned kOpenFailureWaitSeconds = 1;
constexpr unsigned kManualDuplexEndWaitSeconds = 10;
// Keep-alive interval of platforms C and Z in seconds.
constexpr unsigned kKeepAliveSeconds = 10;

// When this environment variable is set, the waits above are skipped
// (tests of the job flow).
constexpr const char* kNoWaitEnv = "KOVREL_FILTER_NO_WAIT";
