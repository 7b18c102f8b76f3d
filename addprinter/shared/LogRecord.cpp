// The log files of the installer and the uninstaller: opened safely, one record per message, emptied past a size.
#include "LogRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QThread>

#include <cerrno>

namespace kovrel {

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
