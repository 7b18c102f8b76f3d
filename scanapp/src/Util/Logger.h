// Process-wide logger of the scanner application: one text line per record, daily file rotation.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// A class whose objects cannot be copied.
class noncopyable {
protected:
    noncopyable() = default;
    ~noncopyable() = default;

public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};

// The word in the debug switch file that turns debug output on.
extern std::string OpenDebug;

class Logger : public noncopyable {
public:
    // Level numbers; a record is written when its number is not above the logger's level.
    enum Level {
        LevelFatal = 0,  // the logger's own failures; the record ends the process
        LevelError = 1,  // also sent to the system log
        LevelUerr = 2,
        LevelWarn = 3,
        LevelInfo = 4,
        LevelDebug = 5,
        LevelTarce = 6,
        LevelAll = 7,
    };

    // Where "now" comes from; the default reads gettimeofday. Tests install a fake clock.
    using TimeSource = void (*)(struct timeval* now);
    // Receives the text that goes to the system log (priority LOG_ERR).
    using SyslogSink = void (*)(const char* text);

    // The one logger of the process, made on the first call (not synchronised:
    // the first call comes from main before any other thread exists).
    static Logger* getLogger();

    // Builds a logger with the defaults (level 7, no file). The program uses
    // getLogger(); tests build their own objects.
    Logger();
    virtual ~Logger();

    // Writes one record; fmt and the arguments follow printf rules.
    void logv(int level, const char* file, int line, const char* func, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)));

    // Appends path + "/Log/" to the log folder (the working folder when path is
    // empty). Every user logs there: the last level is made sticky and open to
    // all (1777); a folder another user left otherwise gives way to the user's
    // own "Log_<uid>/" beside it, and a note on standard error says so.
    void setLogPath(const std::string& path);
    void createLogDir();
    // Opens <log folder><name>_<date-time>.log and sends every record there. A
    // file of another user (or a link, or no plain file) under that name is
    // left alone for <name>_<date-time>_<uid>.log, with a note on standard error.
    void setFileName(const std::string& name);
    void setStdOut(bool on);
    void printFuncName(bool on);
    // Sets the level by its stored name (case ignored, trailing blanks count); 4 when none matches.
    void setLogLevel(const std::string& name);
    // True when "<log path>/scanapp.conf" starts with the word OpenDebug.
    bool outputLogFile();
    // Renames the file and opens a fresh one when the local day has changed.
    void maybeRotate();

    int getLevel() const { return m_level; }
    const std::string& fileName() const { return m_fileName; }
    const std::string& logDir() const { return m_logDir; }

    // Test seams. A new time source also restarts the rotation check at its "now".
    void setTimeSource(TimeSource source);
    void setSyslogSink(SyslogSink sink) { m_syslogSink = sink; }

    static Logger* logger;
    static const char* const levelStrs_[8];

private:
    void now(struct timeval* tv) const;
    long period(std::int64_t t) const;

    int m_fd = -1;
    int m_level = LevelAll;
    std::atomic<std::int64_t> m_lastRotateCheck;
    std::atomic<std::int64_t> m_rotateStamp;
    long m_rotateInterval = 86400;
    std::string m_fileName;
    bool m_printFunc = true;
    std::string m_logDir;
    std::string m_logPath;
    bool m_stdOut = false;

    TimeSource m_timeSource = nullptr;
    SyslogSink m_syslogSink = nullptr;
};

// Replaces out with the working folder; prints "getcwd error" and returns false on failure.
bool getPWD(std::string& out);
// True when stat() on the path succeeds.
bool isFileExists(std::string path);
// "_YYYY-MM-DD-hh:mm:ss" of the local time now, or of the time t.
std::string getDateTime();
std::string getDateTime(time_t t);

// ---------------------------------------------------------------------------
// Call-site macros. Each tests the level first, then passes the caller's
// source path (relative to the application's source folder, without
// extension), line and function name.
//
// The source folder is the compile definition KOVREL_LOG_ROOT (with a closing
// "/"); without it, or for a file outside it, the file's base name is used.

namespace kovrel_log {

template <std::size_t N>
struct SourceName {
    char text[N] = {};
};

constexpr std::size_t textLength(const char* s)
{
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

constexpr bool startsWith(const char* s, const char* prefix)
{
    for (std::size_t i = 0; prefix[i] != '\0'; ++i)
        if (s[i] != prefix[i])
            return false;
    return true;
}

// The path without the root (or folders) and without the extension.
template <std::size_t N>
constexpr SourceName<N> sourceName(const char (&path)[N], const char* root)
{
    SourceName<N> out{};
    const std::size_t len = textLength(path);
    std::size_t begin = 0;
    const std::size_t rootLen = textLength(root);
    // A compiler cache may hand the compiler a path relative to the build
    // folder ("../scanapp/src/x.cpp"): past its "../" steps it starts with the
    // root's last folder name ("scanapp/").
    std::size_t rel = 0;
    while (path[0] != '/' && path[rel] == '.' && path[rel + 1] == '.' && path[rel + 2] == '/')
        rel += 3;
    std::size_t rootName = rootLen > 1 ? rootLen - 1 : 0;
    while (rootName > 0 && root[rootName - 1] != '/')
        --rootName;
    if (rootLen > 0 && startsWith(path, root)) {
        begin = rootLen;
    } else if (rootLen > 1 && path[0] != '/' && startsWith(path + rel, root + rootName)) {
        begin = rel + (rootLen - rootName);
    } else {
        for (std::size_t i = 0; i < len; ++i)
            if (path[i] == '/')
                begin = i + 1;
    }
    std::size_t end = len;
    for (std::size_t i = len; i > begin; --i) {
        if (path[i - 1] == '/')
            break;
        if (path[i - 1] == '.') {
            end = i - 1;
            break;
        }
    }
    for (std::size_t i = begin; i < end; ++i)
        out.text[i - begin] = path[i];
    return out;
}

}  // namespace kovrel_log

#ifndef KOVREL_LOG_ROOT
#define KOVREL_LOG_ROOT ""
#endif

// The calling file's source name, computed at compile time.
#define KLOG_SOURCE_NAME                                                                     \
    ([]() -> const char* {                                                                   \
        static constexpr auto kovrelSourceName = ::kovrel_log::sourceName(__FILE__, KOVREL_LOG_ROOT); \
        return kovrelSourceName.text;                                                        \
    }())

// Writes a record of `level` with an explicit source name.
#define KLOG_WRITE(level, source, fmt, ...)                                                  \
    do {                                                                                     \
        Logger* kovrelLogger_ = Logger::getLogger();                                         \
        if (kovrelLogger_->getLevel() >= (level))                                            \
            kovrelLogger_->logv((level), (source), __LINE__, __func__, fmt, ##__VA_ARGS__);  \
    } while (0)

#define KLOG_FATAL(fmt, ...) KLOG_WRITE(Logger::LevelFatal, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
#define KLOG_ERROR(fmt, ...) KLOG_WRITE(Logger::LevelError, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
#define KLOG_UERR(fmt, ...) KLOG_WRITE(Logger::LevelUerr, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
#define KLOG_WARN(fmt, ...) KLOG_WRITE(Logger::LevelWarn, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
#define KLOG_INFO(fmt, ...) KLOG_WRITE(Logger::LevelInfo, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
#define KLOG_DEBUG(fmt, ...) KLOG_WRITE(Logger::LevelDebug, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
#define KLOG_TRACE(fmt, ...) KLOG_WRITE(Logger::LevelTarce, KLOG_SOURCE_NAME, fmt, ##__VA_ARGS__)
