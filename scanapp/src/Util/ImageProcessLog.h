// Log records of page post-processing and the page image helpers: all their files log under one source name.
#pragma once

#include "Util/Logger.h"

#define IPU_LOG_INFO(fmt, ...) KLOG_WRITE(Logger::LevelInfo, "src/Util/ImageProcessUtils", fmt, ##__VA_ARGS__)
#define IPU_LOG_ERROR(fmt, ...) KLOG_WRITE(Logger::LevelError, "src/Util/ImageProcessUtils", fmt, ##__VA_ARGS__)
