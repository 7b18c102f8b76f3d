// The installer's log file: a receiver of Qt messages that appends one line per message to "setup.log".
#include "logmanager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>

namespace {

const char* const kLogFile = "setup.log";

// Opens a folder itself (no link followed) when it belongs to the real user.
int openOwnFolder(std::string folder)
{
    // A trailing "/" would make open() follow a link in the last place.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

// The folder's descriptor: made when missing (one level, mode as given,
// the umask applies), used only when it is a folder of the real user.
int ownFolder(const std::string& folder, mode_t mode)
{
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return -1;
    return openOwnFolder(folder);
}

const char* typeName(QtMsgType type)
{
    switch (static_cast<int>(type)) {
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
    default:
        return "";
    }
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
    const int dir = openOwnFolder(m_folder);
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
    if (m_fd >= 0 || m_folder.empty())
        return;
    // Through the folder's own descriptor, never through a link, and only a
    // regular file of the user.
    const int dir = openOwnFolder(m_folder);
    if (dir < 0)
        return;
    const int fd = openat(dir, kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    close(dir);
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

void LogManager::limit_log_size(std::string path)
{
    if (m_fd < 0 || path.empty() || path != m_path)
        return;
    struct stat st;
    // Through the open descriptor: the name may meanwhile stand for another file.
    if (fstat(m_fd, &st) == 0 && st.st_size > kSetupLogLimit && ftruncate(m_fd, 0) != 0)
        return;
}

QString LogManager::getCurrentUserName()
{
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_name != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

void LogManager::logToFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context);
    const char* name = typeName(type);
    {
        // Opening under the lock too: two first messages must not open the file twice.
        QMutexLocker lock(&m_mutex);
        openLogFile();
        if (m_fd >= 0) {
            limit_log_size(m_path);
            const QString line = QStringLiteral("[") +
                                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                                 QStringLiteral("] [Thread ID ") +
                                 QString::number(reinterpret_cast<qintptr>(QThread::currentThreadId())) +
                                 QStringLiteral("] [") + QString::fromLatin1(name) + QStringLiteral("] ") + message +
                                 QStringLiteral("\n");
            writeAll(m_fd, line.toUtf8());
        }
    }
    if (type == QtFatalMsg)
        abort();
}
