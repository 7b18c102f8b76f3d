// Crash handler: on a fatal signal or an interrupt, writes a stack report to /tmp/scanAppDump/ and exits 1.
#include "Util/BackTrace.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/FixedPath.h"
#include "common/OwnFiles.h"

// The heap-free demangler (the same rules as abi::__cxa_demangle, without malloc).
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

const std::map<int, std::string> gsc_mp4Signals = {
    {SIGINT, "SIGINT"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"}, {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},
};

namespace {

constexpr int kMaxFrames = 32;
constexpr std::size_t kReportSize = 64 * 1024;
constexpr std::size_t kSymbolsSize = 64 * 1024;
constexpr std::size_t kLineSize = 4096;
// Reports are readable by all and writable by their user only, whatever the umask.
constexpr int kReportMode = 0644;

// Everything the handler needs is prepared here when it is installed, so the
// handler itself never allocates.
char g_dumpPath[1024] = "/tmp/scanAppDump/";
char g_signalText[65][128];
long g_utcOffset = 0;  // seconds east of UTC at installation
char g_report[kReportSize];
char g_symbols[kSymbolsSize];
char g_line[kLineSize];

// A fixed-size text builder that never allocates.
struct Text {
    char* buf;
    std::size_t cap;
    std::size_t len;

    void add(const char* s, std::size_t n)
    {
        if (len + 1 >= cap)
            return;
        if (n > cap - 1 - len)
            n = cap - 1 - len;
        std::memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void add(const char* s) { add(s, std::strlen(s)); }
    void addInt(long value)
    {
        char digits[24];
        std::size_t n = 0;
        const bool negative = value < 0;
        unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative)
            add("-", 1);
        while (n > 0)
            add(&digits[--n], 1);
    }
    void addPadded(long value, int width)
    {
        char digits[24];
        int n = 0;
        unsigned long v = static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (int i = n; i < width; ++i)
            add("0", 1);
        while (n > 0)
            add(&digits[--n], 1);
    }
};

void demangleSink(const char* part, std::size_t n, void* opaque)
{
    static_cast<Text*>(opaque)->add(part, n);
}

// Local civil date and time from seconds since the epoch and a fixed UTC offset.
void civilTime(long long t, long offset, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    long long local = t + offset;
    long long days = local / 86400;
    long long rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    *hour = static_cast<int>(rest / 3600);
    *minute = static_cast<int>(rest % 3600 / 60);
    *second = static_cast<int>(rest % 60);
    // Days to civil date (proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// "YYYYmmdd_HHMMSS_mmm" without touching the time-zone machinery.
void formatTime(Text& out)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int year, month, day, hour, minute, second;
    civilTime(tv.tv_sec, g_utcOffset, &year, &month, &day, &hour, &minute, &second);
    out.addPadded(year, 4);
    out.addPadded(month, 2);
    out.addPadded(day, 2);
    out.add("_");
    out.addPadded(hour, 2);
    out.addPadded(minute, 2);
    out.addPadded(second, 2);
    out.add("_");
    out.addPadded(tv.tv_usec / 1000, 3);
}

void writeAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n <= 0)
            return;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

}  // namespace

const char* dumpPath = g_dumpPath;

void BackTrace::registerExceptionHandler()
{
    const std::string folder = fixedPath("/tmp/scanAppDump/");
    std::snprintf(g_dumpPath, sizeof g_dumpPath, "%s", folder.c_str());

    // Signal descriptions and the UTC offset, taken now: strsignal and
    // localtime may lock or allocate and cannot run in the handler.
    for (const auto& entry : gsc_mp4Signals)
        std::snprintf(g_signalText[entry.first], sizeof g_signalText[entry.first], "%s", strsignal(entry.first));
    tzset();
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    g_utcOffset = lt.tm_gmtoff;
    // The first backtrace() loads the unwinder; do it here, not in the handler.
    void* frames[2];
    backtrace(frames, 2);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &BackTrace::pfnExceptionHandler_linux;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const auto& entry : gsc_mp4Signals) {
        if (sigaction(entry.first, &action, nullptr) != 0)
            puts("Error: sigaction failed!");
    }
}

bool BackTrace::createDirectory(const char* path)
{
    if (path == nullptr)
        return false;
    struct stat st;
    if (stat(path, &st) == 0)
        return true;
    return mkdir(path, 0777) == 0;
}

std::string BackTrace::getFormatTime()
{
    char buf[32];
    Text out{buf, sizeof buf, 0};
    buf[0] = '\0';
    formatTime(out);
    return buf;
}

void BackTrace::getAppName(char* buf, unsigned len)
{
    if (buf == nullptr || len == 0)
        return;
    std::memset(buf, 0, len);
    char exe[1024];
    std::memset(exe, 0, sizeof exe);
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    const char* name = "unknown";
    if (n >= 1 && n <= 1023) {
        const char* slash = std::strrchr(exe, '/');
        if (slash != nullptr)
            name = slash + 1;
    }
    std::size_t copy = std::strlen(name);
    if (copy > len - 1)
        copy = len - 1;
    std::memcpy(buf, name, copy);
}

std::size_t BackTrace::formatFrame(int index, const char* symbolLine, char* out, std::size_t outLen)
{
    Text line{out, outLen, 0};
    if (outLen > 0)
        out[0] = '\0';
    line.add("[Bt");
    line.addInt(index);
    line.add("] status(");

    const char* close = std::strchr(symbolLine, ')');
    const char* open = nullptr;
    const char* plus = nullptr;
    if (close != nullptr) {
        for (const char* p = symbolLine; p < close; ++p) {
            if (*p == '(')
                open = p;
            else if (*p == '+')
                plus = p;
        }
    }
    if (close == nullptr || open == nullptr || plus == nullptr || plus < open) {
        line.add("-4), ");
        line.add(symbolLine);
        return line.len;
    }

    // The symbol text between "(" and "+", copied so that it ends there.
    char symbol[kLineSize];
    std::size_t symLen = static_cast<std::size_t>(plus - open - 1);
    if (symLen >= sizeof symbol)
        symLen = sizeof symbol - 1;
    std::memcpy(symbol, open + 1, symLen);
    symbol[symLen] = '\0';

    char demangled[kLineSize];
    Text name{demangled, sizeof demangled, 0};
    demangled[0] = '\0';
    const int ok = cplus_demangle_v3_callback(symbol, DMGL_PARAMS | DMGL_TYPES, demangleSink, &name);
    const int status = ok != 0 ? 0 : -2;

    line.addInt(status);
    line.add("), ");
    line.add(symbolLine, static_cast<std::size_t>(open - symbolLine));
    line.add(": ");
    line.add(status == 0 && name.len > 0 ? demangled : symbol);
    line.add(" + ");
    line.add(plus + 1, static_cast<std::size_t>(close - plus - 1));
    // backtrace_symbols_fd writes ")[address]"; the report sets the address off by one blank.
    if (close[1] == '[')
        line.add(" ");
    line.add(close + 1);
    return line.len;
}

void BackTrace::pfnExceptionHandler_linux(int sig, siginfo_t* info, void* context)
{
    (void)info;
    (void)context;
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);

    // The dump folder is shared by every user: sticky and open to all, or this user's own one.
    char folder[1100];
    bool ownFolder = false;
    if (!kovrel::sharedOrOwnFolder(dumpPath, folder, sizeof folder, &ownFolder))
        return;
    if (ownFolder)
        kovrel::noteOwnFileFallback(dumpPath, folder);

    Text report{g_report, sizeof g_report, 0};
    g_report[0] = '\0';
    report.add("Stack Trace\n");
    report.add("Signal (");
    report.addInt(sig);
    report.add("), ");
    if (sig > 0 && sig < 65)
        report.add(g_signalText[sig]);
    report.add("\n");

    // Symbol lines go through an anonymous in-memory file: backtrace_symbols()
    // would need the heap.
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    const int memFd = static_cast<int>(memfd_create("kovrel-backtrace", MFD_CLOEXEC));
    if (count <= 0 || memFd < 0) {
        if (memFd >= 0)
            close(memFd);
        return;
    }
    backtrace_symbols_fd(frames, count, memFd);
    const off_t size = lseek(memFd, 0, SEEK_CUR);
    std::size_t got = 0;
    if (size > 0 && lseek(memFd, 0, SEEK_SET) == 0) {
        while (got < sizeof g_symbols - 1) {
            const ssize_t n = read(memFd, g_symbols + got, sizeof g_symbols - 1 - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    close(memFd);
    g_symbols[got] = '\0';
    if (got == 0)
        return;

    char* cursor = g_symbols;
    for (int i = 0; i < count && *cursor != '\0'; ++i) {
        char* end = std::strchr(cursor, '\n');
        if (end != nullptr)
            *end = '\0';
        formatFrame(i, cursor, g_line, sizeof g_line);
        report.add(g_line);
        report.add("\n");
        if (end == nullptr)
            break;
        cursor = end + 1;
    }
    report.add("\n");

    char name[256];
    Text file{name, sizeof name, 0};
    name[0] = '\0';
    char appName[128];
    getAppName(appName, sizeof appName);
    file.add("core-");
    file.add(appName);
    file.add("-");
    formatTime(file);

    // Another user's report (or a link) under that name is left alone for the per-user name.
    char path[1400];
    bool perUser = false;
    const int fd = kovrel::openOwnFileIn(folder, name, kReportMode, true, path, sizeof path, &perUser);
    if (fd >= 0) {
        if (perUser) {
            char wanted[1400];
            Text shown{wanted, sizeof wanted, 0};
            wanted[0] = '\0';
            shown.add(folder);
            shown.add(name);
            kovrel::noteOwnFileFallback(wanted, path);
        }
        writeAll(fd, g_report, report.len);
        close(fd);
    }
    _exit(1);
}
