// The installer's log file: a receiver of Qt messages that appends one line per message to "setup.log".
#include "logmanager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>

#include <cerrno>

#include "common/OwnFiles.h"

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

// The login name of the real user id; empty when it has none.
QString loginName()
{
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_name != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// TempLocation/kovrel/ with the user's part, or the user's own kovrel-<uid>/; "" when neither can be had.
std::string logFolder()
{
    const std::string temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation).toUtf8().toStdString();
    std::string folder = temp + "/kovrel/";
    const QString user = loginName();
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
        return std::string();
    close(fd);
    return folder;
}

}  // namespace

LogManager::LogManager()
    // Types outside Qt's five leave the brackets empty. The log is the user's own folder's: readable
    // by all, writable by the user only, whatever the umask.
    : m_log(logFolder(), kLogFile, 0644, kSetupLogLimit, "")
{
}

void LogManager::openLogFile()
{
    m_log.open();
}

void LogManager::closeLogFile()
{
    m_log.close();
}

void LogManager::limit_log_size(std::string path)
{
    m_log.capSize(path);
}

QString LogManager::getCurrentUserName()
{
    return loginName();
}

void LogManager::logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    m_log.write(type, message);
}
