// The uninstaller's log file: every Qt message of the program becomes one record in it.
#include "LogManager.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

#include "UninstallConstants.h"
#include "common/UserFolders.h"

namespace {

// A folder of our own below the temporary location (UTF-8; "" when none can be had). The
// temporary location is shared by all users, so a "kovrel" folder that is a link or belongs to
// someone else is passed over for one named after our user id.
std::string logFolder()
{
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    QDir().mkpath(temp);
    const QString shared = temp + "/" KV_LOG_FOLDER;
    if (kovrel::isOwnFolder(shared) || kovrel::makePrivateFolder(shared))
        return shared.toUtf8().toStdString();
    const QString own = shared + "-" + QString::number(getuid());
    if (kovrel::isOwnFolder(own) || kovrel::makePrivateFolder(own))
        return own.toUtf8().toStdString();
    return std::string();
}

}  // namespace

LogManager::LogManager()
    : m_log(logFolder(), KV_LOG_FILE, 0600, kLogSizeLimit, "Debug")
{
}

LogManager& LogManager::instance()
{
    static LogManager manager;
    return manager;
}

void LogManager::openLogFile()
{
    m_log.open();
}

void LogManager::closeLogFile()
{
    m_log.close();
}

void LogManager::limit_log_size(const std::string& path)
{
    m_log.capSize(path);
}

void LogManager::logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    m_log.write(type, message);
}

void uninstallerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogManager::instance().logToFile(type, context, message);
}
