// The installer's log file: a receiver of Qt messages that appends one line per message to "setup.log".
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

#include "common/DesktopLog.h"

// The log lives in TempLocation/kovrel/ ("root/" for root, "<uid>/" for a
// user without a name). The file is opened with the first message and never
// through a link; a folder that is not the user's own is passed over for
// TempLocation/kovrel-<uid>/. The installer does not install it as Qt's
// message handler. Records and the size cap are the desktop log's (kovrel::DesktopLog).
class LogManager {
public:
    LogManager();
    ~LogManager() = default;
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // "[yyyy-MM-dd hh:mm:ss.zzz] [Thread ID n] [Type] message" and a line
    // feed; a fatal message ends the process after its line.
    void logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void openLogFile();
    void closeLogFile();
    // Empties the log file at path (the open log only) once it exceeds 5 MiB.
    void limit_log_size(std::string path);
    // The login name of the real user id; empty when it has none.
    QString getCurrentUserName();

    // The log file's path (UTF-8); empty when no folder could be had.
    const std::string& path() const { return m_log.path(); }

private:
    kovrel::DesktopLog m_log;
};

// The size above which the log is emptied before the next line.
constexpr long long kSetupLogLimit = 5242880;
