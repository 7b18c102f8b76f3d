// The log files of the installer and the uninstaller: opened safely, one record per message, emptied past a size.
#include "LogRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QThread>

#include <cerrno>

namespace kovrel {

int openOwnFolder(const std::string& folder)
{
    std::string path = folder;
    // A trailing "/" would make open() follow a link in the last place.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

int openOwnLogFile(const std::string& folder, const char* name, int mode)
{
    const int dir = openOwnFolder(folder);
    if (dir < 0)
        return -1;
    int fd = openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    static_cast<mode_t>(mode));
    close(dir);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())) {
        close(fd);
        fd = -1;
    }
    return fd;
}

const char* logTypeName(QtMsgType type, const char* unknown)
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
        return unknown;
    }
}

QByteArray logRecord(const char* type, const QString& message)
{
    return (QStringLiteral("[") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
            QStringLiteral("] [Thread ID ") +
            QString::number(reinterpret_cast<qintptr>(QThread::currentThreadId())) + QStringLiteral("] [") +
            QString::fromLatin1(type) + QStringLiteral("] ") + message + QStringLiteral("\n"))
        .toUtf8();
}

void capLogFile(int fd, long long limit)
{
    struct stat st;
    // Through the descriptor: the file's name may meanwhile stand for another file.
    if (fstat(fd, &st) == 0 && st.st_size > limit && ftruncate(fd, 0) != 0)
        return;
}

void writeWhole(int fd, const QByteArray& data)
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

}  // namespace kovrel
