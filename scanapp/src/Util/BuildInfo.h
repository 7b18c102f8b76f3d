// Build identification stamped in by the build: source commit and build time.
#pragma once

#include "Util/Logger.h"

// Seven hexadecimal digits of the source commit, e.g. "91a03e5".
extern const char* const g_BuildCommit;
// "YYYY-MM-DD-hh:mm:ss-ZONE" of the build.
extern const char* const g_BuildTime;

// Logs the build identification block at INFO with the given source name.
#define KLOG_BUILD_INFO(source)                                                                         \
    KLOG_WRITE(Logger::LevelInfo, source,                                                               \
               "\n*************************\nCommit = %s \nBuildTime = %s \n*************************\n", \
               g_BuildCommit, g_BuildTime)
