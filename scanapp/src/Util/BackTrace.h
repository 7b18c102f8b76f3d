// Crash handler: on a fatal signal or an interrupt, writes a stack report to /tmp/scanAppDump/ and exits 1.
#pragma once

#include <csignal>
#include <cstddef>
#include <map>
#include <string>

// Handled signals by number (ascending): SIGINT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS.
extern const std::map<int, std::string> gsc_mp4Signals;
// Folder of the reports, with the closing "/".
extern const char* dumpPath;

class BackTrace {
public:
    // Installs the handler for every signal of gsc_mp4Signals.
    static void registerExceptionHandler();
    // The handler: composes and writes the report, then ends the process with status 1.
    // It uses only async-signal-safe calls (no heap, no stdio, no locks). The dump folder is
    // made sticky and open to all users; another user's folder that is not gives way to the
    // user's own "scanAppDump_<uid>/", another user's report name to "<name>_<uid>".
    static void pfnExceptionHandler_linux(int sig, siginfo_t* info, void* context);
    // False for null; true when the path exists; otherwise creates one level (0777 less umask).
    static bool createDirectory(const char* path);
    // "YYYYmmdd_HHMMSS_mmm" of the local time now.
    static std::string getFormatTime();
    // The program name (after the last "/" of /proc/self/exe), or "unknown"; always terminated.
    static void getAppName(char* buf, unsigned len);

    // Writes one frame line "[Bt<i>] status(<s>), <module>: <name> + <offset><rest>" (or the
    // status(-4) form) into out, terminated; returns its length. Async-signal-safe.
    static std::size_t formatFrame(int index, const char* symbolLine, char* out, std::size_t outLen);
};
