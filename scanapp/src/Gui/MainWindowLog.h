// Log records of the main window: every file of the window writes under the source "src/Gui/MainWindow".
#pragma once

#include "Util/Logger.h"

#define MW_LOG(level, fmt, ...) KLOG_WRITE(level, "src/Gui/MainWindow", fmt, ##__VA_ARGS__)
#define MW_ERROR(fmt, ...) MW_LOG(Logger::LevelError, fmt, ##__VA_ARGS__)
#define MW_WARN(fmt, ...) MW_LOG(Logger::LevelWarn, fmt, ##__VA_ARGS__)
#define MW_INFO(fmt, ...) MW_LOG(Logger::LevelInfo, fmt, ##__VA_ARGS__)
