// Tests of the crash handler: frame lines, report file name and content, exit status.
#include "Util/BackTrace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;

namespace kovrel_crash_test {

volatile int g_after = 0;

// A named, mangled frame on the crashing stack (no tail call, no cold split).
__attribute__((noinline)) void crashHere(int how)
{
    if (how == SIGSEGV) {
        volatile int* nothing = nullptr;
        *nothing = 1;
    } else {
        raise(how);
    }
    g_after = how;
}

}  // namespace kovrel_crash_test

namespace {

std::string frame(int index, const char* line)
{
    char out[4096];
    const std::size_t len = BackTrace::formatFrame(index, line, out, sizeof out);
    EXPECT_EQ(len, std::string(out).size());
    return out;
}

TEST(BackTrace, FrameLines)
{
    struct Case {
        const char* symbolLine;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/bin/kovrel_scan(_ZN3foo3barEi+0x1c) [0x55d0c0ffee00]",
         "[Bt3] status(0), /opt/bin/kovrel_scan: foo::bar(int) + 0x1c [0x55d0c0ffee00]"},
        {"/opt/bin/kovrel_scan(main+0x10) [0x401000]", "[Bt3] status(-2), /opt/bin/kovrel_scan: main + 0x10 [0x401000]"},
        {"/opt/bin/kovrel_scan(+0x2b4c) [0x402b4c]", "[Bt3] status(-2), /opt/bin/kovrel_scan:  + 0x2b4c [0x402b4c]"},
        {"/lib/libc.so.6(__libc_start_main+0xea) [0x7f00]",
         "[Bt3] status(-2), /lib/libc.so.6: __libc_start_main + 0xea [0x7f00]"},
        {"/usr/lib/g++(x)/lib(_ZN1a1bEv+0x8) [0x1]", "[Bt3] status(-4), /usr/lib/g++(x)/lib(_ZN1a1bEv+0x8) [0x1]"},
        {"/opt/g++/lib.so(_Z1fv+0x8) [0x1]", "[Bt3] status(0), /opt/g++/lib.so: f() + 0x8 [0x1]"},
        {"[0x7ffd1234]", "[Bt3] status(-4), [0x7ffd1234]"},
        {"/lib/x.so() [0x10]", "[Bt3] status(-4), /lib/x.so() [0x10]"},
        {"/lib/x.so+0x10(sym) [0x10]", "[Bt3] status(-4), /lib/x.so+0x10(sym) [0x10]"},
        {"", "[Bt3] status(-4), "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame(3, c.symbolLine), c.expected) << c.symbolLine;
    }
    EXPECT_EQ(frame(0, "m(_Z1fv+0x1) [0x2]"), "[Bt0] status(0), m: f() + 0x1 [0x2]");
}

TEST(BackTrace, NameTimeAndFolderHelpers)
{
    char name[128];
    BackTrace::getAppName(name, sizeof name);
    EXPECT_STREQ(name, "scanapp_util_backtrace");
    char small[5];
    BackTrace::getAppName(small, sizeof small);
    EXPECT_STREQ(small, "scan");
    BackTrace::getAppName(nullptr, 10);

    EXPECT_TRUE(std::regex_match(BackTrace::getFormatTime(), std::regex("[0-9]{8}_[0-9]{6}_[0-9]{3}")))
        << BackTrace::getFormatTime();

    TempDir dir;
    EXPECT_FALSE(BackTrace::createDirectory(nullptr));
    EXPECT_TRUE(BackTrace::createDirectory(dir.path().c_str()));
    EXPECT_TRUE(BackTrace::createDirectory((dir.path() + "/new").c_str()));
    struct stat st;
    EXPECT_EQ(stat((dir.path() + "/new").c_str(), &st), 0);
    EXPECT_FALSE(BackTrace::createDirectory((dir.path() + "/no/parent").c_str()));
    EXPECT_EQ(gsc_mp4Signals.size(), 7u);
    EXPECT_EQ(gsc_mp4Signals.begin()->first, 2);
    EXPECT_EQ(gsc_mp4Signals.rbegin()->second, "SIGSYS");
}

struct Crash {
    int exitStatus = -1;   // exit code, or -1 when ended by a signal
    int termSignal = 0;    // the signal that ended it
    std::vector<std::string> reports;
};

// Runs a child that installs the handler under a private root and crashes with `how`.
Crash crashChild(const TempDir& root, int how)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("KOVREL_ROOT", root.path().c_str(), 1);
        BackTrace::registerExceptionHandler();
        kovrel_crash_test::crashHere(how);
        _exit(42);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Crash crash;
    if (WIFEXITED(status))
        crash.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        crash.termSignal = WTERMSIG(status);
    const std::string dumpDir = root.path() + "/tmp/scanAppDump";
    if (DIR* d = opendir(dumpDir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                crash.reports.push_back(dumpDir + "/" + e->d_name);
        }
        closedir(d);
    }
    return crash;
}

TEST(BackTrace, FaultWritesAReportAndExitsWithOne)
{
    struct Case {
        int sig;
        const char* description;
    };
    const Case cases[] = {
        {SIGSEGV, "Segmentation fault"},
        {SIGINT, "Interrupt"},
        {SIGABRT, "Aborted"},
        {SIGFPE, "Floating point exception"},
    };
    for (const Case& c : cases) {
        TempDir root;
        mkdir((root.path() + "/tmp").c_str(), 0777);
        const Crash crash = crashChild(root, c.sig);
        EXPECT_EQ(crash.exitStatus, 1) << c.sig;
        ASSERT_EQ(crash.reports.size(), 1u) << c.sig;
        const std::string file = crash.reports[0];
        EXPECT_TRUE(std::regex_match(file, std::regex(".*/tmp/scanAppDump/core-scanapp_util_backtrace-[0-9]{8}_[0-9]{6}_[0-9]{3}")))
            << file;
        const std::string report = readFile(file);
        const std::string head = "Stack Trace\nSignal (" + std::to_string(c.sig) + "), " + c.description + "\n[Bt0] status(";
        EXPECT_EQ(report.rfind(head, 0), 0u) << report;
        EXPECT_NE(report.find(": kovrel_crash_test::crashHere(int) + 0x"), std::string::npos) << report;
        EXPECT_EQ(report.substr(report.size() - 2), "\n\n");
    }
}

TEST(BackTrace, UnhandledSignalEndsTheProcessWithoutReport)
{
    TempDir root;
    mkdir((root.path() + "/tmp").c_str(), 0777);
    const Crash crash = crashChild(root, SIGTERM);
    EXPECT_EQ(crash.termSignal, SIGTERM);
    EXPECT_TRUE(crash.reports.empty());
}

TEST(BackTrace, NoDumpFolderMeansNoReport)
{
    TempDir root;  // no "tmp" folder: the dump folder cannot be made
    const Crash crash = crashChild(root, SIGSEGV);
    EXPECT_EQ(crash.termSignal, SIGSEGV);
    EXPECT_TRUE(crash.reports.empty());
}

TEST(BackTrace, PlantedReportLinkIsNotFollowed)
{
    TempDir root;
    mkdir((root.path() + "/tmp").c_str(), 0777);
    mkdir((root.path() + "/tmp/scanAppDump").c_str(), 0777);
    // Links for every name of the next seconds would be needed to catch the report; one link
    // per millisecond of this second is enough to show that an existing link is not written through.
    const std::string victim = root.path() + "/victim";
    kovrel_testing::writeFile(victim, "keep");
    const std::string stamp = BackTrace::getFormatTime().substr(0, 15);
    for (int ms = 0; ms < 1000; ++ms) {
        char name[64];
        snprintf(name, sizeof name, "%s_%03d", stamp.c_str(), ms);
        symlink(victim.c_str(), (root.path() + "/tmp/scanAppDump/core-scanapp_util_backtrace-" + name).c_str());
    }
    const Crash crash = crashChild(root, SIGSEGV);
    EXPECT_EQ(crash.exitStatus, 1);
    EXPECT_EQ(readFile(victim), "keep");
}

}  // namespace
