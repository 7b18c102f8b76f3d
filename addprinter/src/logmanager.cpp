// The installer's log file: a receiver of Qt messages that appends one line per message to "setup.log".
#include "logmanager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>

#include "LogRecord.h"

namespace {

const char* const kLogFile = "setup.log";

// The folder's descriptor: made when missing (one level, mode as given,
// the umask applies), used only when it is a folder of the real user.
int ownFolder(const std::string& folder, mode_t mode)
{
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return -1;
    return kovrel::openOwnFolder(folder);
}

}  // namespace

LogManager::LogManager()
{
    const std::string temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation).toUtf8().toStdString();
    std::string folder = temp + "/kovrel/";
    const QString user = getCurrentUserName();
    if (user == QLatin1String("root"))
        folder += "root/";
    else if (user.isEmpty())
        folder += std::to_string(getuid()) + "/";
    int fd = ownFolder(folder, 0777);
    if (fd < 0) {
        // Shared with other users or taken by someone else: a folder of our own.
        folder = temp + "/kovrel-" + std::to_string(getuid()) + "/";
        fd = ownFolder(folder, 0700);
    }
    if (fd < 0)
        return;
    close(fd);
    m_folder = folder;
    m_path = folder + kLogFile;
    // The log is readable and writable for everyone (when it exists already).
    const int dir = kovrel::openOwnFolder(m_folder);
    if (dir >= 0) {
        const int file = openat(dir, kLogFile, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (file >= 0 && fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid())
            fchmod(file, 0666);
        if (file >= 0)
            close(file);
        close(dir);
    }
}

LogManager::~LogManager()
{
    closeLogFile();
}

void LogManager::openLogFile()
{
    if (m_fd < 0 && !m_folder.empty())
        m_fd = kovrel::openOwnLogFile(m_folder, kLogFile, 0666);
}

void LogManager::closeLogFile()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    m_fd = -1;
}

void LogManager::limit_log_size(std::string path)
{
    if (m_fd >= 0 && !path.empty() && path == m_path)
        kovrel::capLogFile(m_fd, kSetupLogLimit);
}

QString LogManager::getCurrentUserName()
{
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_name != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

void LogManager::logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    // Types outside Qt's five leave the brackets empty.
    const char* name = kovrel::logTypeName(type, "");
    {
        // Opening under the lock too: two first messages must not open the file twice.
        QMutexLocker lock(&m_mutex);
        openLogFile();
        if (m_fd >= 0) {
            limit_log_size(m_path);
            kovrel::writeWhole(m_fd, kovrel::logRecord(name, message));
        }
    }
    if (type == QtFatalMsg)
        abort();
}
