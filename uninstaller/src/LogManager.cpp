// The uninstaller's log file: every Qt message of the program becomes one record in it.
#include "LogManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>

#include "LogRecord.h"
#include "UninstallConstants.h"
#include "Util/UserFolders.h"

namespace {

// A folder of our own below the temporary location. The temporary location
// is shared by all users, so a "kovrel" folder that is a link or belongs to
// someone else is passed over for one named after our user id.
QString logFolder()
{
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString shared = temp + "/" KV_LOG_FOLDER;
    if (kovrel::isOwnFolder(shared) || kovrel::makePrivateFolder(shared))
        return shared;
    const QString own = shared + "-" + QString::number(getuid());
    if (kovrel::isOwnFolder(own) || kovrel::makePrivateFolder(own))
        return own;
    return QString();
}

}  // namespace

LogManager::LogManager()
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    const QString folder = logFolder();
    if (!folder.isEmpty())
        m_path = (folder + "/" KV_LOG_FILE).toUtf8().toStdString();
}

LogManager::~LogManager()
{
    closeLogFile();
}

LogManager& LogManager::instance()
{
    static LogManager manager;
    return manager;
}

void LogManager::openLogFile()
{
    if (m_fd >= 0 || m_path.empty())
        return;
    // Never through a link, and only a regular file of ours.
    const size_t slash = m_path.rfind('/');
    m_fd = kovrel::openOwnLogFile(m_path.substr(0, slash), m_path.c_str() + slash + 1, 0600);
}

void LogManager::closeLogFile()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
}

void LogManager::limit_log_size(const std::string& path)
{
    if (!path.empty() && path == m_path && m_fd >= 0)
        kovrel::capLogFile(m_fd, kLogSizeLimit);
}

void LogManager::logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    {
        QMutexLocker lock(&m_mutex);
        openLogFile();
        if (m_fd >= 0) {
            limit_log_size(m_path);
            kovrel::writeWhole(m_fd, kovrel::logRecord(kovrel::logTypeName(type, "Debug"), message));
        }
    }
    if (type == QtFatalMsg)
        abort();
}

void uninstallerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogManager::instance().logToFile(type, context, message);
}
