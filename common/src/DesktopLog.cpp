// The desktop programs' log file: every Qt message handed to it becomes one record, the file is emptied past a size.
#include "common/DesktopLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstdlib>

#include "common/OwnFiles.h"

namespace kovrel {
namespace {

// Writes all of data (again after an interruption); stops at an error.
void writeWhole(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
        left -= n;
    }
}

}  // namespace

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

bool emptyPastLimit(int fd, long long limit)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_size > limit && ftruncate(fd, 0) == 0;
}

DesktopLog::DesktopLog(const std::string& folder, const std::string& name, int mode, long long limit,
                       const char* unknownType)
    : m_folder(folder), m_name(name), m_mode(mode), m_limit(limit), m_unknownType(unknownType)
{
    if (!folder.empty())
        m_path = folder + (folder.back() == '/' ? "" : "/") + name;
}

DesktopLog::~DesktopLog()
{
    close();
}

void DesktopLog::open()
{
    // Never through a link, and only a regular file of the user in the user's own folder.
    if (m_fd < 0 && !m_folder.empty())
        m_fd = openOwnLogFile(m_folder, m_name.c_str(), m_mode);
}

void DesktopLog::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

void DesktopLog::capSize(const std::string& path)
{
    if (m_fd < 0 || path.empty() || path != m_path)
        return;
    emptyPastLimit(m_fd, m_limit);
}

void DesktopLog::write(QtMsgType type, const QString& message)
{
    const char* name = logTypeName(type, m_unknownType);
    {
        // Opening under the lock too: two first messages must not open the file twice.
        QMutexLocker lock(&m_mutex);
        open();
        if (m_fd >= 0) {
            capSize(m_path);
            writeWhole(m_fd, logRecord(name, message));
        }
    }
    if (type == QtFatalMsg)
        abort();
}

}  // namespace kovrel
