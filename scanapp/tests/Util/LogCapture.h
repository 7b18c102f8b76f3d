// Test helper: a fresh logger with its own file, installed as the process-wide logger for one scope.
#pragma once

#include <string>

#include "Util/Logger.h"
#include "testing/TempDir.h"

class LogCapture {
public:
    LogCapture()
        : m_saved(Logger::logger)
    {
        m_logger.setLogPath(m_dir.path());
        m_logger.setFileName("t");
        Logger::logger = &m_logger;
    }
    ~LogCapture() { Logger::logger = m_saved; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    std::string text() const { return kovrel_testing::readFile(m_logger.fileName()); }

private:
    kovrel_testing::TempDir m_dir;
    Logger m_logger;
    Logger* m_saved;
};
