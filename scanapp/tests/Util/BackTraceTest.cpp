// Tests of the crash handler: frame lines, report file name and content, exit status.
#include "Util/BackTrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/OtherUser.h"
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

// Runs a child that installs the handler under a private root and crashes with `how`; as the
// user `uid` when it is not 0, its standard error going to <root>/stderr.txt.
Crash crashChild(const TempDir& root, int how, uid_t uid = 0)
{
    const std::string errFile = root.path() + "/stderr.txt";
    kovrel_testing::writeFile(errFile, "");
    chmod(errFile.c_str(), 0666);
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(43);
        const int err = open(errFile.c_str(), O_WRONLY | O_TRUNC);
        dup2(err, 2);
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
    const std::string tmp = root.path() + "/tmp/";
    for (const std::string& dumpDir : {tmp + "scanAppDump", tmp + "scanAppDump_" + std::to_string(uid)}) {
        if (DIR* d = opendir(dumpDir.c_str())) {
            while (dirent* e = readdir(d)) {
                struct stat st;
                const std::string path = dumpDir + "/" + e->d_name;
                if (e->d_name[0] != '.' && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid)
                    crash.reports.push_back(path);
            }
            closedir(d);
        }
    }
    return crash;
}

// A report's name holds the time of its crash to the millisecond. Tests that plant files under every name
// of the second the crash falls in plant those of this second and the next; a busy machine may delay the
// crash beyond them, which the name the report got tells: such a crash is made again, up to this often.
constexpr int kCrashAttempts = 10;

// The "YYYYmmdd_HHMMSS" of a report's name.
std::string secondOf(const std::string& report)
{
    const std::string prefix = "core-scanapp_util_backtrace-";
    const std::size_t at = report.rfind(prefix);
    return at == std::string::npos ? std::string() : report.substr(at + prefix.size(), 15);
}

// Calls plant with the path of every report name in dump of this second and the next; returns those seconds.
std::set<std::string> plantUnderEveryName(const std::string& dump, const std::function<void(const std::string&)>& plant)
{
    std::set<std::string> seconds;
    const time_t now = time(nullptr);
    for (const time_t second : {now, now + 1}) {
        struct tm local;
        localtime_r(&second, &local);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        seconds.insert(stamp);
        for (int ms = 0; ms < 1000; ++ms) {
            char name[64];
            snprintf(name, sizeof name, "%s_%03d", stamp, ms);
            plant(dump + "/core-scanapp_util_backtrace-" + name);
        }
    }
    return seconds;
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
    // Links under every name of this second and the next: the report's name meets one of them, unless the
    // crash came later (then it is made again, see kCrashAttempts).
    for (int attempt = 1;; ++attempt) {
        TempDir root;
        mkdir((root.path() + "/tmp").c_str(), 0777);
        const std::string dump = root.path() + "/tmp/scanAppDump";
        mkdir(dump.c_str(), 0777);
        const std::string victim = root.path() + "/victim";
        kovrel_testing::writeFile(victim, "keep");
        const std::set<std::string> seconds =
            plantUnderEveryName(dump, [&](const std::string& path) { symlink(victim.c_str(), path.c_str()); });
        const Crash crash = crashChild(root, SIGSEGV);
        if (!crash.reports.empty() && !seconds.count(secondOf(crash.reports[0])) && attempt < kCrashAttempts)
            continue;
        EXPECT_EQ(crash.exitStatus, 1);
        EXPECT_EQ(readFile(victim), "keep");
        ASSERT_EQ(crash.reports.size(), 1u);
        EXPECT_EQ(crash.reports[0].substr(crash.reports[0].size() - 2), "_0") << "the planted link was met";
        break;
    }
}

// A report written under the loosest umask is readable by all and writable by its user only.
TEST(BackTrace, ReportIsWritableByItsUserOnlyWhateverTheUmask)
{
    for (const uid_t uid : {static_cast<uid_t>(0), kovrel_testing::kDesktopUid}) {
        SCOPED_TRACE(uid);
        TempDir root;
        chmod(root.path().c_str(), 0755);
        mkdir((root.path() + "/tmp").c_str(), 0777);
        chmod((root.path() + "/tmp").c_str(), 01777);
        const mode_t saved = umask(0);
        const Crash crash = crashChild(root, SIGSEGV, uid);
        umask(saved);
        EXPECT_EQ(crash.exitStatus, 1);
        ASSERT_EQ(crash.reports.size(), 1u);
        struct stat st;
        ASSERT_EQ(stat(crash.reports[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, uid);
    }
}

// Users crash one after the other: each gets a report of its own, nobody's is touched.
TEST(BackTrace, EveryUserGetsAReportOfItsOwnAndNobodyElsesIsTouched)
{
    using kovrel_testing::kDesktopUid;
    using kovrel_testing::kOtherUid;
    enum class Left { Nothing, ForeignFolder, ForeignReports };
    const struct {
        const char* what;
        Left left;
        const char* folder;  // where the user's report lands
        bool perUserName;
    } cases[] = {
        {"a fresh machine", Left::Nothing, "/tmp/scanAppDump/", false},
        {"another user's dump folder of an older version", Left::ForeignFolder, "/tmp/scanAppDump_1001/", false},
        {"another user's reports under the names of the crash's second", Left::ForeignReports, "/tmp/scanAppDump/",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A crash that comes after the planted seconds is made again (see kCrashAttempts).
        for (int attempt = 1;; ++attempt) {
            TempDir root;
            chmod(root.path().c_str(), 0755);
            const std::string tmp = root.path() + "/tmp";
            const std::string dump = tmp + "/scanAppDump";
            mkdir(tmp.c_str(), 0777);
            chmod(tmp.c_str(), 01777);
            std::vector<std::string> theirs;
            if (c.left != Left::Nothing) {
                mkdir(dump.c_str(), 0755);
                chown(dump.c_str(), kOtherUid, kOtherUid);
                chmod(dump.c_str(), c.left == Left::ForeignFolder ? 0755 : 01777);
            }
            std::set<std::string> planted;
            if (c.left == Left::ForeignReports) {
                planted = plantUnderEveryName(dump, [&](const std::string& path) {
                    kovrel_testing::writeFile(path, "theirs");
                    chown(path.c_str(), kOtherUid, kOtherUid);
                    chmod(path.c_str(), 0666);
                    theirs.push_back(path);
                });
            }
            const Crash crash = crashChild(root, SIGSEGV, kDesktopUid);
            EXPECT_EQ(crash.exitStatus, 1);
            ASSERT_EQ(crash.reports.size(), 1u);
            const std::string report = crash.reports[0];
            if (c.left == Left::ForeignReports && !planted.count(secondOf(report)) && attempt < kCrashAttempts)
                continue;
            EXPECT_EQ(report.rfind(root.path() + c.folder + "core-scanapp_util_backtrace-", 0), 0u) << report;
            EXPECT_EQ(report.size() > 5 && report.substr(report.size() - 5) == "_1001", c.perUserName) << report;
            EXPECT_EQ(readFile(report).rfind("Stack Trace\nSignal (11), ", 0), 0u);
            for (const std::string& path : theirs)
                ASSERT_EQ(readFile(path), "theirs") << path;
            struct stat st;
            ASSERT_EQ(stat(dump.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.left == Left::ForeignFolder ? 0755u : 01777u);
            EXPECT_EQ(st.st_uid, c.left == Left::Nothing ? kDesktopUid : kOtherUid);
            const std::string note = readFile(root.path() + "/stderr.txt");
            if (c.left == Left::Nothing)
                EXPECT_EQ(note, "");
            else
                EXPECT_NE(note.find(" cannot be used safely by this user; using "), std::string::npos) << note;
            break;
        }
    }
}

}  // namespace
