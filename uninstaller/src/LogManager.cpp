// The uninstaller's log file: every Qt message of the program becomes one record in it.
#include "LogManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>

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

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "Debug";
    case QtWarningMsg:
        return "Warning";
    case QtCriticalMsg:
        return "Critical";
    case QtFatalMsg:
        return "Fatal";
    case QtInfoMsg:
        return "Info";
    }
    return "Debug";
}

void writeAll(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
        left -= n;
    }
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
    const int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return;
    }
    m_fd = fd;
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
    if (path.empty() || path != m_path || m_fd < 0)
        return;
    struct stat st;
    if (fstat(m_fd, &st) == 0 && st.st_size > kLogSizeLimit) {
        // Through our own descriptor: the name may meanwhile point elsewhere.
        if (ftruncate(m_fd, 0) != 0) {
        }
    }
}

void LogManager::logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    {
        QMutexLocker lock(&m_mutex);
        openLogFile();
        if (m_fd >= 0) {
            limit_log_size(m_path);
            const QString record = "[" + QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") + "] " +
                                   "[Thread ID " +
                                   QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId())) + "] " +
                                   "[" + levelName(type) + "] " + message + "\n";
            writeAll(m_fd, record.toUtf8());
        }
    }
    if (type == QtFatalMsg)
        abort();
}

void uninstallerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogManager::instance().logToFile(type, context, message);
}
