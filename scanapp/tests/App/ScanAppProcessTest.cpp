// Process tests of kovrel_scan: start-up, one instance per user, SIGRTMIN+1, crash report and the window.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Xvfb.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;

namespace {

// Why the tests could not get a process namespace of their own (empty when they did).
std::string g_noPrivatePids = "not set up";

#define REQUIRE_PRIVATE_PIDS()         \
    if (!g_noPrivatePids.empty())      \
    GTEST_SKIP() << "no private process namespace: " << g_noPrivatePids

constexpr auto kWait = std::chrono::seconds(30);
const char* const kBinDir = "/opt/apps/com.kovrel.kovrel/files/bin";
const char* const kDataDir = "/opt/apps/com.kovrel.kovrel/files/data";

// True while the process runs (not ended, not a zombie waiting to be reaped).
bool running(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name = "root";
};

User nobody()
{
    const passwd* pw = getpwnam("nobody");
    User u;
    if (pw != nullptr) {
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
        u.name = pw->pw_name;
    }
    return u;
}

void mkdirs(const std::string& path, mode_t mode, const User& owner)
{
    std::string partial;
    for (std::size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (mkdir(partial.c_str(), mode) == 0) {
            chmod(partial.c_str(), mode);
            if (chown(partial.c_str(), owner.uid, owner.gid) != 0) {
            }
        }
    }
}

// A private install: the program copied into <root>/opt/apps/.../bin, a data
// folder and /tmp that every user may write, and a home, all under one root.
class Install {
public:
    explicit Install(const User& user = User())
        : m_user(user)
    {
        chmod(m_dir.path().c_str(), 0755);
        mkdirs(root() + kBinDir, 0755, User());
        mkdirs(root() + kDataDir, 01777, User());
        mkdirs(root() + "/tmp", 01777, User());
        mkdirs(root() + "/home", 0700, user);
        mkdirs(root() + "/run", 0700, user);
        const std::string program = root() + kBinDir + "/kovrel_scan";
        const std::string data = readFile(kovrel_testing::programPath("kovrel_scan"));
        EXPECT_FALSE(data.empty());
        kovrel_testing::writeFile(program, data);
        chmod(program.c_str(), 0755);
    }

    const std::string& root() const { return m_dir.path(); }
    std::string program() const { return root() + kBinDir + "/kovrel_scan"; }
    std::string logDir() const { return root() + "/tmp/Log"; }

    // All log files' text.
    std::string log() const
    {
        std::string all;
        if (DIR* d = opendir(logDir().c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.')
                    all += readFile(logDir() + "/" + e->d_name);
            }
            closedir(d);
        }
        return all;
    }

    // Starts kovrel_scan as the install's user; extra environment as "NAME=value".
    pid_t start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) const
    {
        const std::string out = root() + "/out-" + std::to_string(m_starts++) + ".txt";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            if (m_user.uid != 0) {
                if (setgroups(0, nullptr) != 0 || setgid(m_user.gid) != 0 || setuid(m_user.uid) != 0)
                    _exit(99);
            }
            if (chdir(root().c_str()) != 0)
                _exit(98);
            setenv("KOVREL_ROOT", root().c_str(), 1);
            setenv("HOME", (root() + "/home").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (root() + "/run").c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            for (const std::string& e : env) {
                const std::size_t eq = e.find('=');
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> argv;
            const std::string prog = program();
            argv.push_back(const_cast<char*>(prog.c_str()));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(97);
        }
        return pid;
    }

    // Waits until the log holds `needle`; gives up early when `pid` (if given) has ended.
    bool waitForLog(const std::string& needle, pid_t pid = -1) const
    {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(needle) != std::string::npos)
                return true;
            if (pid > 0 && !running(pid))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The running instance has set up everything, its signal handler included.
    bool waitReady(pid_t pid) const
    {
        return waitForLog("| func:CreateDataPath | ", pid) && waitForLog("manual_new.pdf\n", pid);
    }

    // What the program printed on its first start.
    std::string output() const { return readFile(root() + "/out-0.txt"); }

private:
    User m_user;
    TempDir m_dir;
    mutable int m_starts = 0;
};

// Exit status of a process, waiting at most kWait; -1000 - signal when a signal ended it.
int waitExit(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + kWait;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Ends an instance that is still running.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitExit(pid);
}

bool alive(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

std::size_t count(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

const char* const kShown = "| src/main | func:ShowMainWindow | ";

TEST(ScanAppProcess, FirstStartLogsAndMakesItsPrivateDataFolder)
{
    REQUIRE_PRIVATE_PIDS();
    Install install;
    const pid_t first = install.start();
    ASSERT_TRUE(install.waitReady(first)) << install.log() << install.output();
    const std::string log = install.log();
    EXPECT_NE(log.find("| src/main | func:ConfigurePath | "), std::string::npos);
    EXPECT_NE(log.find("\n*************************\nCommit = "), std::string::npos);
    EXPECT_EQ(log.find("has running"), std::string::npos);  // logged before the logger had a file
    const std::string data = install.root() + kDataDir + "/root";
    EXPECT_NE(log.find("] | Create " + data + " Succ\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] | 配置文件路径: " + data + "/kovrel_scanapp.conf\n"), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(alive(first));
    stop(first);
}

TEST(ScanAppProcess, SecondStartOfTheSameUserShowsTheFirstAndExitsZero)
{
    REQUIRE_PRIVATE_PIDS();
    Install install;
    Install other;  // the second start gets its own root to show that it makes nothing
    const pid_t first = install.start({"0"});
    ASSERT_TRUE(install.waitReady(first)) << install.log() << install.output();
    EXPECT_EQ(install.log().find(kShown), std::string::npos);

    const pid_t second = other.start();
    EXPECT_EQ(waitExit(second), 0);
    EXPECT_TRUE(install.waitForLog(kShown)) << install.log();
    EXPECT_NE(install.log().find("\n*************************\nCommit = "), std::string::npos);
    EXPECT_TRUE(alive(first));
    struct stat st;
    EXPECT_NE(stat((other.root() + "/tmp/Log").c_str(), &st), 0);
    EXPECT_NE(stat((other.root() + kDataDir + "/root").c_str(), &st), 0);

    // Again: each later start brings the same instance forward.
    EXPECT_EQ(waitExit(other.start({"0"})), 0);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (count(install.log(), kShown) < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(install.log(), kShown), 2u);
    stop(first);
}

TEST(ScanAppProcess, AnotherUsersInstanceIsLeftAlone)
{
    REQUIRE_PRIVATE_PIDS();
    const User other = nobody();
    ASSERT_NE(other.uid, 0u) << "no user nobody on this machine";
    Install theirs(other);
    Install mine;

    const pid_t theirFirst = theirs.start({"0"});
    ASSERT_TRUE(theirs.waitReady(theirFirst)) << theirs.log() << theirs.output();
    const std::string theirData = theirs.root() + kDataDir + "/" + other.name;
    struct stat st;
    ASSERT_EQ(stat(theirData.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other.uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Root's start does not signal nobody's instance: it becomes an instance itself.
    const pid_t myFirst = mine.start({"0"});
    ASSERT_TRUE(mine.waitReady(myFirst)) << mine.log() << mine.output();
    EXPECT_TRUE(alive(myFirst));

    // Root's second start signals root's instance only.
    EXPECT_EQ(waitExit(mine.start()), 0);
    EXPECT_TRUE(mine.waitForLog(kShown));

    // nobody's second start signals nobody's instance only.
    EXPECT_EQ(waitExit(theirs.start()), 0);
    EXPECT_TRUE(theirs.waitForLog(kShown));
    EXPECT_EQ(count(mine.log(), kShown), 1u);
    EXPECT_EQ(count(theirs.log(), kShown), 1u);

    EXPECT_TRUE(alive(theirFirst));
    EXPECT_TRUE(alive(myFirst));
    stop(theirFirst);
    stop(myFirst);
}

TEST(ScanAppProcess, CrashReportOnSegvAndExitOne)
{
    REQUIRE_PRIVATE_PIDS();
    Install install;
    const pid_t pid = install.start({"0"});
    ASSERT_TRUE(install.waitReady(pid)) << install.log() << install.output();
    kill(pid, SIGSEGV);
    EXPECT_EQ(waitExit(pid), 1);

    const std::string dumpDir = install.root() + "/tmp/scanAppDump";
    std::vector<std::string> reports;
    if (DIR* d = opendir(dumpDir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                reports.push_back(e->d_name);
        }
        closedir(d);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("core-kovrel_scan-", 0), 0u) << reports[0];
    EXPECT_EQ(reports[0].size(), std::string("core-kovrel_scan-20250307_160642_123").size());
    const std::string report = readFile(dumpDir + "/" + reports[0]);
    EXPECT_EQ(report.rfind("Stack Trace\nSignal (11), Segmentation fault\n[Bt0] status(", 0), 0u) << report;
    EXPECT_NE(report.find("BackTrace::pfnExceptionHandler_linux(int, siginfo_t*, void*) + 0x"), std::string::npos)
        << report;
}

TEST(ScanAppProcess, TermEndsTheProcessWithoutReport)
{
    REQUIRE_PRIVATE_PIDS();
    Install install;
    const pid_t pid = install.start({"0"});
    ASSERT_TRUE(install.waitReady(pid)) << install.log() << install.output();
    kill(pid, SIGTERM);
    // SIGTERM ends the event loop: the window removes its page files and the program exits 0.
    EXPECT_EQ(waitExit(pid), 0);
    struct stat st;
    EXPECT_NE(stat((install.root() + "/tmp/scanAppDump").c_str(), &st), 0);
}

// The main window's X window line ("0x... (...) 1133x630+x+y"), or empty.
std::string windowLine(const std::string& display)
{
    std::string out;
    kovrel_testing::runProgram({"timeout", "10", "xwininfo", "-display", display, "-root", "-tree"}, &out);
    std::size_t at = 0;
    while ((at = out.find("(\"kovrel_scan\" \"kovrel_scan\")", at)) != std::string::npos) {
        const std::size_t begin = out.rfind('\n', at) + 1;
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(begin, end - begin);
        if (line.find(" 1133x630+") != std::string::npos)
            return line;
        at = end;
    }
    return std::string();
}

bool viewable(const std::string& display, const std::string& line)
{
    const std::size_t id = line.find("0x");
    if (id == std::string::npos)
        return false;
    std::string out;
    kovrel_testing::runProgram({"timeout", "10", "xwininfo", "-display", display, "-id", line.substr(id, line.find(' ', id) - id)}, &out);
    return out.find("Map State: IsViewable") != std::string::npos;
}

// Waits for the main window to be mapped and viewable.
bool waitViewable(const std::string& display)
{
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
        const std::string line = windowLine(display);
        if (!line.empty() && viewable(display, line))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ScanAppWindow, ShownCentredOrHiddenAndShownOnSignal)
{
    REQUIRE_PRIVATE_PIDS();
    if (!kovrel_testing::haveProgram("Xvfb") || !kovrel_testing::haveProgram("xwininfo"))
        GTEST_SKIP() << "Xvfb or xwininfo missing";
    kovrel_testing::Xvfb x;
    ASSERT_FALSE(x.display().empty());
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()};

    // Started without argument: shown, centred on the 1280 x 1024 screen.
    {
        Install install;
        const pid_t pid = install.start({}, env);
        ASSERT_TRUE(install.waitReady(pid)) << install.log() << install.output();
        ASSERT_TRUE(waitViewable(x.display())) << readFile(install.root() + "/out-0.txt");
        const std::string line = windowLine(x.display());
        EXPECT_NE(line.find(" 1133x630+73+197"), std::string::npos) << line;

        // A look at the window (its own surface: the frameless window has a translucent background).
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", x.display().c_str(), 1);
        static int argc = 1;
        static char name[] = "scanapp_app_instance";
        static char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        // The first paint may follow the mapping a little later.
        const std::size_t idAt = line.find("0x");
        ASSERT_NE(idAt, std::string::npos);
        const WId id = static_cast<WId>(std::stoul(line.substr(idAt, line.find(' ', idAt) - idAt), nullptr, 16));
        const QRgb previewArea = qRgb(0xe4, 0xe8, 0xf3);
        QImage shot;
        const auto until = std::chrono::steady_clock::now() + kWait;
        do {
            shot = app.primaryScreen()->grabWindow(id).toImage();
            if (shot.size() == QSize(1133, 630) && shot.pixel(400, 300) == previewArea)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        ASSERT_EQ(shot.size(), QSize(1133, 630));
        const std::string png = kovrel_testing::binaryDir() + "/tests/scanapp_app_window.png";
        shot.save(QString::fromStdString(png));
        EXPECT_EQ(shot.pixel(400, 300), previewArea);           // the empty preview area
        EXPECT_EQ(shot.pixel(100, 300), qRgb(0xf3, 0xf6, 0xff));  // the page list
        stop(pid);
    }

    // Started with "0": no window until SIGRTMIN+1 asks for it.
    {
        Install install;
        const pid_t pid = install.start({"0"}, env);
        ASSERT_TRUE(install.waitReady(pid)) << install.log() << install.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string line = windowLine(x.display());
        EXPECT_TRUE(line.empty() || !viewable(x.display(), line)) << line;
        kill(pid, SIGRTMIN + 1);
        EXPECT_TRUE(waitViewable(x.display()));
        EXPECT_TRUE(install.waitForLog(kShown));
        stop(pid);
    }
}

TEST(ScanAppWindow, OnlyExactlyZeroStartsHidden)
{
    REQUIRE_PRIVATE_PIDS();
    if (!kovrel_testing::haveProgram("Xvfb") || !kovrel_testing::haveProgram("xwininfo"))
        GTEST_SKIP() << "Xvfb or xwininfo missing";
    for (const char* arg : {"00", "1"}) {
        kovrel_testing::Xvfb x;
        ASSERT_FALSE(x.display().empty());
        Install install;
        const pid_t pid = install.start({arg}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
        EXPECT_TRUE(waitViewable(x.display())) << arg;
        stop(pid);
    }
}

}  // namespace

// The program finds its other instances with pgrep and ps, which read /proc:
// every kovrel_scan of the machine would count, among them those of other
// copies of the test suite running beside this one. The tests therefore run
// as the first process of a process namespace of their own, with a /proc of
// that namespace: the program sees exactly the instances the tests start,
// and the single-instance rule is tested as it is. The first process waits
// for them and passes their result on; when it ends, the namespace ends too.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        g_noPrivatePids = std::string("unshare: ") + strerror(errno);
        return RUN_ALL_TESTS();
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The tests and everything they start end with the process that waits for them.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_noPrivatePids = std::string("private mounts: ") + strerror(errno);
    else if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NOEXEC | MS_NODEV, nullptr) != 0)
        g_noPrivatePids = std::string("mount /proc: ") + strerror(errno);
    else
        g_noPrivatePids.clear();
    return RUN_ALL_TESTS();
}
