// Log records of the driver adapter: every file of it logs under the adapter's source name.
#pragma once

#include "Util/Logger.h"

#define LLD_LOG_INFO(fmt, ...) KLOG_WRITE(Logger::LevelInfo, "src/ScanDriver/LLDDriver", fmt, ##__VA_ARGS__)
#define LLD_LOG_ERROR(fmt, ...) KLOG_WRITE(Logger::LevelError, "src/ScanDriver/LLDDriver", fmt, ##__VA_ARGS__)
