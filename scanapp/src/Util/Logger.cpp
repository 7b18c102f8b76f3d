// Process-wide logger of the scanner application: record formatting, output and rotation.
#include "Util/Logger.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "common/OwnFiles.h"

std::string OpenDebug = "OpenDebug=true";

Logger* Logger::logger = nullptr;

// Every stored name is five characters long so that the prefix has one width.
const char* const Logger::levelStrs_[8] = {
    "FATAL", "ERROR", "UERR ", "WARN ", "INFO ", "DEBUG", "TARCE", "ALL  ",
};

namespace {

// Kernel thread id of the calling thread, read once per thread.
thread_local long t_threadId = 0;

constexpr std::size_t kRecordSize = 4096;
// The record text ends no further than this from the start of the buffer.
constexpr std::size_t kRecordTextEnd = 4094;
// The system log gets the record without its first bytes (level and date).
constexpr std::size_t kSyslogSkip = 27;

// Log files are readable by all and writable by their user only, whatever the umask.
constexpr int kLogFileMode = 0644;

void defaultSyslog(const char* text)
{
    syslog(LOG_ERR, "%s", text);
}

}  // namespace

Logger* Logger::getLogger()
{
    if (logger == nullptr)
        logger = new Logger();
    return logger;
}

Logger::Logger()
{
    tzset();
    const std::int64_t created = static_cast<std::int64_t>(time(nullptr));
    m_lastRotateCheck.store(created);
    m_rotateStamp.store(created);
}

Logger::~Logger()
{
    if (m_fd != -1)
        close(m_fd);
}

void Logger::setTimeSource(TimeSource source)
{
    m_timeSource = source;
    struct timeval tv;
    now(&tv);
    m_lastRotateCheck.store(static_cast<std::int64_t>(tv.tv_sec));
    m_rotateStamp.store(static_cast<std::int64_t>(tv.tv_sec));
}

void Logger::now(struct timeval* tv) const
{
    if (m_timeSource != nullptr)
        m_timeSource(tv);
    else
        gettimeofday(tv, nullptr);
}

// The number of the rotation period that holds t (the local day, ignoring daylight saving).
long Logger::period(std::int64_t t) const
{
    return static_cast<long>((t - timezone) / m_rotateInterval);
}

void Logger::logv(int level, const char* file, int line, const char* func, const char* fmt, ...)
{
    if (t_threadId == 0)
        t_threadId = static_cast<long>(syscall(SYS_gettid));
    if (level > m_level || level < LevelFatal)
        return;

    maybeRotate();

    struct timeval tv;
    now(&tv);
    struct tm lt;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &lt);

    char buf[kRecordSize];
    const char* fileText = file != nullptr ? file : "";
    int prefix;
    if (m_printFunc) {
        prefix = snprintf(buf, sizeof buf,
                          "%s | <%04d/%02d/%02d - %02d:%02d:%02d.%06d> | thId:%ld | %s | func:%s | line:[%d] | ",
                          levelStrs_[level], lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                          lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec), t_threadId, fileText,
                          func != nullptr ? func : "", line);
    } else {
        prefix = snprintf(buf, sizeof buf,
                          "%s | <%04d/%02d/%02d-%02d:%02d:%02d.%06d> | thId:%ld | %s | line:[%d] | ",
                          levelStrs_[level], lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                          lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec), t_threadId, fileText, line);
    }
    std::size_t pos = prefix < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(prefix), sizeof buf - 1);

    int msg = 0;
    buf[pos] = '\0';
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        msg = vsnprintf(buf + pos, sizeof buf - pos, fmt, args);
        va_end(args);
    }

    std::size_t end = pos + (msg < 0 ? 0 : static_cast<std::size_t>(msg));
    end = std::min(end, kRecordTextEnd);
    while (end > 0 && buf[end - 1] == '\n')
        --end;
    buf[end] = '\n';
    buf[end + 1] = '\0';
    const std::size_t len = end + 1;

    if (m_fd != -1 && m_fd != 1) {
        const ssize_t written = write(m_fd, buf, len);
        if (written != static_cast<ssize_t>(len))
            fprintf(stderr, "wirte log file %s failed. written %d errmsg: %s\n", m_fileName.c_str(),
                    static_cast<int>(written), strerror(errno));
        if (m_stdOut) {
            const ssize_t ignored = write(1, buf, len);
            (void)ignored;
        }
    } else {
        if (!m_stdOut)
            return;
        const ssize_t written = write(1, buf, len);
        if (written != static_cast<ssize_t>(len))
            fprintf(stderr, "wirte log file %s failed. written %d errmsg: %s\n", m_fileName.c_str(),
                    static_cast<int>(written), strerror(errno));
    }

    if (level <= LevelError) {
        const char* text = len > kSyslogSkip ? buf + kSyslogSkip : buf + len - 1;
        if (m_syslogSink != nullptr)
            m_syslogSink(text);
        else
            defaultSyslog(text);
    }
    if (level == LevelFatal) {
        const ssize_t ignored = write(2, buf, len);
        (void)ignored;
        abort();
    }
}

void Logger::maybeRotate()
{
    struct timeval tv;
    now(&tv);
    const std::int64_t t = static_cast<std::int64_t>(tv.tv_sec);
    if (m_fileName.empty())
        return;

    const long current = period(t);
    if (current == period(m_lastRotateCheck.load(std::memory_order_relaxed)))
        return;
    m_lastRotateCheck.store(t, std::memory_order_relaxed);
    // Only one of the threads that see the new period first renames the file.
    const std::int64_t previous = m_rotateStamp.exchange(t);
    if (period(previous) == current)
        return;

    struct tm lt;
    time_t secs = static_cast<time_t>(t);
    localtime_r(&secs, &lt);
    char rotated[kRecordSize];
    snprintf(rotated, sizeof rotated, "%s.%d%02d%02d%02d%02d", m_fileName.c_str(), lt.tm_year + 1900,
             lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min);

    if (rename(m_fileName.c_str(), rotated) != 0) {
        fprintf(stderr, "rename logfile %s -> %s failed msg: %s\n", m_fileName.c_str(), rotated,
                strerror(errno));
        return;
    }
    // The same name again, and again only as a file of this user (the folder is shared).
    const int fd = kovrel::openOwnFile(m_fileName.c_str(), kLogFileMode);
    if (fd < 0) {
        fprintf(stderr, "open log file %s failed. msg: %s ignored\n", m_fileName.c_str(), strerror(errno));
        return;
    }
    // The descriptor number that every thread writes to stays the same; dup3
    // keeps it close-on-exec (dup2 would clear the flag).
    dup3(fd, m_fd, O_CLOEXEC);
    // Writers may still be between reading m_fd and write(); close the spare later.
    std::thread([fd]() {
        usleep(200000);
        close(fd);
    }).detach();
}

void Logger::setLogPath(const std::string& path)
{
    m_logPath = path;
    createLogDir();
}

void Logger::createLogDir()
{
    if (!m_logPath.empty()) {
        m_logDir += m_logPath + "/Log/";
    } else if (getPWD(m_logDir)) {
        m_logDir += "/Log/";
    }
    // Every user's programs log into the same folder: it is made sticky and open to all, as /tmp
    // is. One that another user made otherwise is left alone for a folder of this user's own.
    bool perUser = false;
    const std::string usable = kovrel::sharedOrOwnFolder(m_logDir, &perUser);
    if (perUser) {
        kovrel::noteOwnFileFallback(m_logDir.c_str(), usable.c_str());
        m_logDir = usable;
    }
}

void Logger::setFileName(const std::string& name)
{
    // Named by the logger's own clock, as its records are stamped.
    struct timeval tv;
    now(&tv);
    const std::string fileName = name + getDateTime(tv.tv_sec) + ".log";
    const std::string path = m_logDir + fileName;
    // A file of another user under that name is not touched: the per-user name beside it is used.
    std::string used;
    bool perUser = false;
    const int fd = kovrel::openOwnFileIn(m_logDir, fileName, kLogFileMode, &used, &perUser);
    if (fd < 0) {
        fprintf(stderr, "open log file %s failed. msg: %s ignored\n", path.c_str(), strerror(errno));
        return;
    }
    if (perUser)
        kovrel::noteOwnFileFallback(path.c_str(), used.c_str());
    m_fileName = used;
    if (m_fd == -1) {
        m_fd = fd;
        return;
    }
    if (dup3(fd, m_fd, O_CLOEXEC) < 0)
        logv(LevelFatal, "src/Util/logging", __LINE__, "setFileName", "dup2 failed");
    close(fd);
}

void Logger::setStdOut(bool on)
{
    m_stdOut = on;
}

void Logger::printFuncName(bool on)
{
    m_printFunc = on;
}

void Logger::setLogLevel(const std::string& name)
{
    for (int i = LevelFatal; i <= LevelAll; ++i) {
        if (strcasecmp(name.c_str(), levelStrs_[i]) == 0) {
            m_level = i;
            return;
        }
    }
    m_level = LevelInfo;
}

bool Logger::outputLogFile()
{
    const std::string path = m_logPath + "/" + "scanapp.conf";
    if (access(path.c_str(), F_OK) != 0)
        return false;
    std::ifstream in(path);
    std::string word;
    if (!(in >> word))
        return false;
    return word == OpenDebug;
}

bool getPWD(std::string& out)
{
    char buf[255];
    if (getcwd(buf, sizeof buf) == nullptr) {
        fprintf(stderr, "getcwd error %s\n", strerror(errno));
        return false;
    }
    out = buf;
    return true;
}

bool isFileExists(std::string path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string getDateTime()
{
    return getDateTime(time(nullptr));
}

std::string getDateTime(time_t t)
{
    struct tm lt;
    localtime_r(&t, &lt);
    char buf[255];
    snprintf(buf, sizeof buf, "_%04d-%02d-%02d-%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
             lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}
