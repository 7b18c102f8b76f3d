// The uninstaller's log file: every Qt message of the program becomes one record in it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

#include "common/DesktopLog.h"

// Records and the size cap are the desktop log's (kovrel::DesktopLog).
class LogManager {
public:
    // Names the log file in the user's own folder below the temporary
    // location (making the folder when missing); the file is opened with
    // the first record.
    LogManager();
    ~LogManager() = default;
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // The one instance, made on first use.
    static LogManager& instance();

    // Writes "[time] [Thread ID n] [Level] message" and a line feed; a fatal
    // message ends the process after its record.
    void logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void openLogFile();
    void closeLogFile();
    // Empties the open log file when it has grown past 5 MiB.
    void limit_log_size(const std::string& path);

    const std::string& path() const { return m_log.path(); }

private:
    kovrel::DesktopLog m_log;
};

// The message handler that main installs: hands every message to the LogManager.
void uninstallerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
