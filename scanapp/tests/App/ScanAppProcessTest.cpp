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

#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QSettings>
#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ProcessStat.h"
#include "testing/SessionBus.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Xvfb.h"
#include "netns/NetNamespace.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;

namespace {

// Why the tests could not get a process namespace of their own (empty when they did).
std::string g_noPrivatePids = "not set up";
// Whether the tests also have a network namespace of their own (the simulator's fixed port).
bool g_privateNetwork = false;

#define REQUIRE_PRIVATE_PIDS()         \
    if (!g_noPrivatePids.empty())      \
    GTEST_SKIP() << "no private process namespace: " << g_noPrivatePids

// How long a started program is given to reach a state the test waits for (scaled, testing/Waits.h).
constexpr int kWaitMs = 30 * 1000;
const char* const kBinDir = "/opt/apps/com.kovrel.kovrel/files/bin";
const char* const kDataDir = "/opt/apps/com.kovrel.kovrel/files/data";

// True while the process runs (not ended, not a zombie waiting to be reaped).
bool running(pid_t pid)
{
    const char state = kovrel::processStat(pid).state;
    return state != 0 && state != 'Z';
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
        // The instance lookup's pgrep and ps at their places under the program's root.
        kovrel_testing::StubPrograms::linkReal(kovrel::Program::Pgrep, root());
        kovrel_testing::StubPrograms::linkReal(kovrel::Program::Ps, root());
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
        // A program that ended writes no more: the wait ends with it.
        kovrel_testing::waitForState("\"" + needle + "\" in the log", [&] {
            return (pid > 0 && !running(pid)) || log().find(needle) != std::string::npos;
        }, kWaitMs, 20);
        return log().find(needle) != std::string::npos;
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

// Exit status of a process, waiting at most kWaitMs; -1000 - signal when a signal ended it.
int waitExit(pid_t pid)
{
    int status = 0;
    if (kovrel_testing::waitForState("the program to end", [&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                     kWaitMs, 10))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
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
    EXPECT_TRUE(kovrel_testing::waitForState("the window shown twice",
                                             [&] { return count(install.log(), kShown) >= 2; }, kWaitMs, 20));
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
    kovrel_testing::runProgram(
        {"timeout", kovrel_testing::grownSecondsArg(10), "xwininfo", "-display", display, "-root", "-tree"}, &out);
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
    kovrel_testing::runProgram({"timeout", kovrel_testing::grownSecondsArg(10), "xwininfo", "-display", display, "-id",
                                line.substr(id, line.find(' ', id) - id)},
                               &out);
    return out.find("Map State: IsViewable") != std::string::npos;
}

// Whether the program's main thread is asleep in poll, as an event loop waits for its next event.
bool idleInEventLoop(pid_t pid)
{
    return readFile("/proc/" + std::to_string(pid) + "/wchan").find("poll") != std::string::npos;
}

// Waits for the main window to be mapped and viewable.
::testing::AssertionResult waitViewable(const std::string& display)
{
    return kovrel_testing::waitForState("the main window shown", [&] {
        const std::string line = windowLine(display);
        return !line.empty() && viewable(display, line);
    }, kWaitMs, 50);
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
        EXPECT_TRUE(kovrel_testing::waitForState("the window painted", [&] {
            shot = app.primaryScreen()->grabWindow(id).toImage();
            return shot.size() == QSize(1133, 630) && shot.pixel(400, 300) == previewArea;
        }, kWaitMs, 50));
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
        // Started: its main thread waits in the event loop, past where it shows its window or not.
        ASSERT_TRUE(kovrel_testing::waitForState("the program waiting in its event loop",
                                                 [pid] { return idleInEventLoop(pid); }, kWaitMs, 20));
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

// Points of the window (in its own coordinates) and the device chooser that a user clicks.
const QPoint kDevsBtn(288, 600);
const QPoint kScanBtn(886, 600);
const QPoint kSaveBtn(1010, 600);
const QRect kFormatBox(393, 86, 160, 32);  // the save dialog's format drop-down, in the dialog's window
const QPoint kTitleGrip(600, 26);          // a free place of the main window's title bar
const QPoint kCloseBtn(1102, 26);
const QPoint kPushSettingsBtn(678, 80);    // 推扫设置
// The ⓘ beside 快速保存 (its circle), in the push settings' window, and the shadow margin below its balloon's arrow.
const QRect kQuickSaveTipIcon(94, 116, 16, 16);
const int kTipsShadow = 6;
const QPoint kLastRowEditBtn(89, 547);
const QPoint kRenameConfirmOnScreen(756, 532);  // the rename dialog opens centred on the window
const char* const kSimAddress = "10.251.0.9";
const QPoint kChooserConfirmOnScreen(742, 739);  // the chooser opens centred on the window

// The device chooser's stored choice, written as the program writes it (the same stream form), so
// that the chooser opens on a typed address and a model.
struct StoredChoice {
    quint32 searchMode = 1;  // a model and a typed address
    quint32 searchType = 2;
    quint32 ipVersion = 0;
    QString address;
    quint32 modelIndex = 0;
};
QDataStream& operator<<(QDataStream& s, const StoredChoice& c)
{
    return s << c.searchMode << c.searchType << c.ipVersion << c.address << c.modelIndex;
}
QDataStream& operator>>(QDataStream& s, StoredChoice& c)
{
    return s >> c.searchMode >> c.searchType >> c.ipVersion >> c.address >> c.modelIndex;
}

// The choice as a settings value of the program's own type name (registered here under that name only).
QVariant storedChoiceValue(const StoredChoice& choice)
{
    static const int type = [] {
        const int id = qRegisterMetaType<StoredChoice>("CurrentDevInfo");
        qRegisterMetaTypeStreamOperators<StoredChoice>("CurrentDevInfo");
        return id;
    }();
    return QVariant(type, &choice);
}

// Position of a model in the chooser's model list (the supported-model table's names in order).
int modelIndex(const QString& name)
{
    QFile file(QStringLiteral(KOVREL_SOURCE_DIR "/scanapp/src/Common/Device/machine.json"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QStringList names;
    for (const QJsonValue& family : QJsonDocument::fromJson(file.readAll()).array())
        for (const QJsonValue& model : family.toObject().value("mashines").toArray())
            names << model.toObject().value("name").toString();
    std::sort(names.begin(), names.end());
    return names.indexOf(name);
}

// A started helper program, ended (SIGTERM, then SIGKILL) with its object.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            for (const std::string& e : env) {
                const std::size_t eq = e.find('=');
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0 && alive(m_pid)) {
            kill(m_pid, SIGTERM);
            if (waitExit(m_pid) == -1)
                kill(m_pid, SIGKILL);
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Runs xdotool with the arguments on the display (bounded); true on success.
bool xdotool(const std::string& display, std::vector<std::string> args)
{
    args.insert(args.begin(),
                {"timeout", kovrel_testing::grownSecondsArg(10), "env", "DISPLAY=" + display, "xdotool"});
    return kovrel_testing::runProgram(args) == 0;
}

// Clicks at a point of a window ("0x...") given in its own coordinates, once the window takes input; then
// until its program has handled the click.
bool clickAt(const kovrel_testing::Xvfb& x, const std::string& window, int atX, int atY)
{
    const unsigned long id = std::stoul(window, nullptr, 16);
    EXPECT_TRUE(x.waitForWindowReady(id));
    const bool clicked =
        xdotool(x.display(), {"mousemove", "--window", window, std::to_string(atX), std::to_string(atY)}) &&
        xdotool(x.display(), {"click", "1"});
    EXPECT_TRUE(x.waitForInputHandled(id));
    return clicked;
}


// The window id ("0x...") of a viewable top-level window of the program other than the main window
// (a dialog), or empty.
std::string dialogWindow(const std::string& display)
{
    std::string out;
    kovrel_testing::runProgram(
        {"timeout", kovrel_testing::grownSecondsArg(10), "xwininfo", "-display", display, "-root", "-tree"}, &out);
    std::size_t at = 0;
    while ((at = out.find("(\"kovrel_scan\" \"kovrel_scan\")", at)) != std::string::npos) {
        const std::size_t begin = out.rfind('\n', at) + 1;
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(begin, end - begin);
        const std::size_t id = line.find("0x");
        if (line.find(" 1133x630+") == std::string::npos && id != std::string::npos && viewable(display, line))
            return line.substr(id, line.find(' ', id) - id);
        at = end;
    }
    return std::string();
}

// Files below a folder whose names start with the prefix (recursively).
std::vector<std::string> filesBelow(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = dir + "/" + name;
            if (name.rfind(prefix, 0) == 0)
                found.push_back(path);
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                for (const std::string& f : filesBelow(path, prefix))
                    found.push_back(f);
        }
        closedir(d);
    }
    return found;
}

std::string screenshotPath(const std::string& name)
{
    const std::string dir = kovrel_testing::binaryDir() + "/screenshots";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name + ".png";
}

// A screenshot once every program has handled and painted what it was sent.
bool shot(const kovrel_testing::Xvfb& x, const std::string& name)
{
    EXPECT_TRUE(x.waitForWindowsReady()) << name;
    return x.screenshot(screenshotPath(name));
}

// The real program on a private X server, with openbox or without a window manager, driven by xdotool like
// a user: the device chosen in the chooser (which remembers the simulator's address), three pages scanned
// from the simulator on 127.0.0.1 into the list.
struct ScannedSession {
    kovrel_testing::Xvfb x;
    std::string display;
    Install install;
    // A session bus where no launcher runs, as on a desktop without one.
    kovrel_testing::SessionBus bus{install.root() + "/bus"};
    std::unique_ptr<Child> sim;
    std::string tmp;
    pid_t pid = -1;
    std::string main;  // the main window's id, "0x..."
};

// Starts the session's program on its X server, under openbox when asked, and waits for its main window; the
// first screenshot is named with the prefix.
void startProgram(ScannedSession& s, bool withWindowManager, const std::string& prefix)
{
    ASSERT_FALSE(s.x.display().empty());
    s.display = s.x.display();
    // The program starts once openbox has taken the screen: a window shown before would be taken into a
    // frame later, at a moment of openbox's choosing, and a click meanwhile could miss it.
    if (withWindowManager) {
        ASSERT_TRUE(s.x.startWindowManager());
    }
    s.tmp = s.install.root() + "/tmp";
    ASSERT_TRUE(s.bus.ok()) << s.bus.failure();
    s.pid = s.install.start({}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + s.display, "TMPDIR=" + s.tmp,
                                 "DBUS_SESSION_BUS_ADDRESS=" + s.bus.address()});
    ASSERT_TRUE(s.install.waitReady(s.pid)) << s.install.log() << s.install.output();
    ASSERT_TRUE(waitViewable(s.display)) << s.install.output();
    const std::string line = windowLine(s.display);
    s.main = line.substr(line.find("0x"), line.find(' ', line.find("0x")) - line.find("0x"));
    EXPECT_TRUE(shot(s.x, prefix + "1_start"));
}

// Starts the session's program and scans; screenshots are named with the prefix.
void startAndScan(ScannedSession& s, bool withWindowManager, const std::string& prefix)
{
    const int model = modelIndex("RV470LQN series");
    ASSERT_GE(model, 0);
    // The simulator plays the A3 family's network scanner on its fixed port, in this namespace only. The
    // chooser refuses 127.x addresses, so the simulator gets an address of its own on this namespace's lo
    // (the address stays for the namespace's next sessions).
    std::string addresses;
    ASSERT_EQ(kovrel_testing::runIp({"addr", "show", "dev", "lo"}, &addresses), 0);
    if (addresses.find(kSimAddress) == std::string::npos) {
        ASSERT_EQ(kovrel_testing::runIp({"addr", "add", std::string(kSimAddress) + "/32", "dev", "lo"}), 0);
    }
    s.sim = std::make_unique<Child>(
        std::vector<std::string>{kovrel_testing::programPath("kovrel_scansim"), "--dialect", "a3", "--listen",
                                 kSimAddress, "--port", "9200", "--pages", "3"},
        std::vector<std::string>{}, s.install.root() + "/scansim.txt");
    ASSERT_TRUE(kovrel_testing::waitForState("the simulator listening", [&] {
        return readFile(s.install.root() + "/scansim.txt").find("listening") != std::string::npos;
    }, kWaitMs, 20));

    {
        const std::string data = s.install.root() + kDataDir + "/root";
        mkdirs(data, 0700, User());
        QSettings conf(QString::fromStdString(data + "/kovrel_scanapp.conf"), QSettings::IniFormat);
        StoredChoice choice;
        choice.address = kSimAddress;
        choice.modelIndex = static_cast<quint32>(model);
        conf.setValue("SelectScaner/CurrDev", storedChoiceValue(choice));
        conf.sync();
        ASSERT_EQ(conf.status(), QSettings::NoError);
    }

    ASSERT_NO_FATAL_FAILURE(startProgram(s, withWindowManager, prefix));

    // The device button opens the chooser (no launcher on the bus); it shows the stored address.
    ASSERT_TRUE(clickAt(s.x, s.main, kDevsBtn.x(), kDevsBtn.y()));
    std::string chooser;
    ASSERT_TRUE(kovrel_testing::waitForState("the device chooser shown",
                                             [&] { return !(chooser = dialogWindow(s.display)).empty(); }, kWaitMs,
                                             50));
    EXPECT_TRUE(shot(s.x, prefix + "2_chooser"));
    ASSERT_TRUE(s.x.click(kChooserConfirmOnScreen.x(), kChooserConfirmOnScreen.y()));

    // The chosen model's settings are in place: scan with the drop-down's template.
    EXPECT_TRUE(s.install.waitForLog("setAbility: platform 13", s.pid)) << s.install.log();
    EXPECT_TRUE(shot(s.x, prefix + "3_chosen"));
    ASSERT_TRUE(clickAt(s.x, s.main, kScanBtn.x(), kScanBtn.y()));
    EXPECT_TRUE(s.install.waitForLog("status: 4, pages: 3", s.pid)) << s.install.log();
    EXPECT_TRUE(shot(s.x, prefix + "4_scanned"));
}

// Whether the X server, the window manager and the X tools the window tests drive are installed; the first
// missing one into *missing.
bool haveWindowTools(std::string* missing)
{
    for (const char* program : {"Xvfb", "xwininfo", "xdotool", "openbox", "import"}) {
        if (!kovrel_testing::haveProgram(program)) {
            *missing = program;
            return false;
        }
    }
    return true;
}

// The tests that drive the program like a user: private process ids and network, and the X tools; skipped,
// naming what is missing, where they cannot run.
#define REQUIRE_DRIVEN_DESKTOP()                                       \
    do {                                                               \
        REQUIRE_PRIVATE_PIDS();                                        \
        if (!g_privateNetwork)                                         \
            GTEST_SKIP() << "no private network namespace";            \
        std::string missing;                                           \
        if (!haveWindowTools(&missing))                                \
            GTEST_SKIP() << missing << " missing";                     \
    } while (false)

// The program driven like a user under openbox: a scan; close hides, SIGRTMIN+1 shows, SIGTERM leaves no
// page file.
TEST(ScanAppWindow, ScansFromTheSimulatorDrivenLikeAUser)
{
    REQUIRE_DRIVEN_DESKTOP();
    ScannedSession s;
    ASSERT_NO_FATAL_FAILURE(startAndScan(s, true, "scanapp_xvfb_"));
    kovrel_testing::Xvfb& x = s.x;
    const std::string& display = s.display;
    Install& install = s.install;
    const pid_t pid = s.pid;
    const std::string& main = s.main;
    const std::string& tmp = s.tmp;
    const std::vector<std::string> folders = filesBelow(tmp, "kovrel-pages-");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(filesBelow(folders.front(), "").size(), 3u);  // one file per page
    EXPECT_NE(readFile(install.root() + "/scansim.txt").find("request"), std::string::npos);

    // The pencil of the current (last) row renames its page; the file stays where it is.
    ASSERT_TRUE(clickAt(x, main, kLastRowEditBtn.x(), kLastRowEditBtn.y()));
    std::string rename;
    ASSERT_TRUE(kovrel_testing::waitForState("the rename dialog shown",
                                             [&] { return !(rename = dialogWindow(display)).empty(); }, kWaitMs, 50));
    ASSERT_TRUE(x.waitForWindowReady(std::stoul(rename, nullptr, 16)));
    ASSERT_TRUE(xdotool(display, {"type", "--delay", "20", "contract-p3"}));
    EXPECT_TRUE(shot(x, "scanapp_xvfb_5_rename"));
    ASSERT_TRUE(x.click(kRenameConfirmOnScreen.x(), kRenameConfirmOnScreen.y()));
    EXPECT_TRUE(kovrel_testing::waitForState("the rename dialog closed", [&] { return dialogWindow(display).empty(); },
                                             kWaitMs, 50));
    EXPECT_TRUE(shot(x, "scanapp_xvfb_6_renamed"));
    EXPECT_EQ(filesBelow(folders.front(), "").size(), 3u);

    // Closing hides the window; the program runs on and SIGRTMIN+1 shows it again.
    ASSERT_TRUE(clickAt(x, main, kCloseBtn.x(), kCloseBtn.y()));
    EXPECT_TRUE(kovrel_testing::waitForState("the main window hidden",
                                             [&] { return !viewable(display, windowLine(display)); }, kWaitMs, 50));
    EXPECT_TRUE(alive(pid));
    kill(pid, SIGRTMIN + 1);
    EXPECT_TRUE(waitViewable(display));
    EXPECT_TRUE(shot(x, "scanapp_xvfb_7_shown_again"));

    // SIGTERM: a normal end that removes the page files and their folder.
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_TRUE(filesBelow(tmp, "kovrel-pages-").empty());
}

// A window's place and size on the screen (xwininfo's absolute upper left corner), empty when it cannot be read.
QRect screenGeometry(const std::string& display, const std::string& window)
{
    std::string out;
    if (kovrel_testing::runProgram({"timeout", "10", "xwininfo", "-display", display, "-id", window}, &out) != 0)
        return QRect();
    auto field = [&](const std::string& name) {
        const std::size_t at = out.find(name);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size());
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
}

// The program's viewable windows other than the given ones (a pop-up list), as ids "0x...".
std::vector<std::string> otherViewableWindows(const std::string& display, const std::vector<std::string>& known)
{
    std::string out;
    kovrel_testing::runProgram({"timeout", "10", "xwininfo", "-display", display, "-root", "-tree"}, &out);
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t id = line.find("0x");
        if (line.find("(\"kovrel_scan\" \"kovrel_scan\")") == std::string::npos || id == std::string::npos)
            continue;
        const std::string window = line.substr(id, line.find(' ', id) - id);
        if (std::find(known.begin(), known.end(), window) == known.end() && viewable(display, line))
            found.push_back(window);
    }
    return found;
}

// Opens the save dialog with the main window's save button; its window id, "0x...".
std::string openSaveDialog(const ScannedSession& s)
{
    std::string dialog;
    EXPECT_TRUE(clickAt(s.x, s.main, kSaveBtn.x(), kSaveBtn.y()));
    EXPECT_TRUE(kovrel_testing::waitForState("the save dialog shown",
                                             [&] { return !(dialog = dialogWindow(s.display)).empty(); }, kWaitMs, 50));
    if (!dialog.empty()) {
        EXPECT_TRUE(s.x.waitForWindowReady(std::stoul(dialog, nullptr, 16)));
    }
    return dialog;
}

// Makes the program's record of a dialog's place wrong, as openbox leaves it by chance: the program asks the
// server where its newly mapped window stands once it hears of its own configure, and when that question falls
// after openbox put the window into a new frame at the screen's origin and before it moved the frame into place,
// Qt keeps the origin (openbox sends no further notice: the window ends where it asked to be). A pop-up placed
// from that record opens near the origin; one placed where the X server has its widget opens at the widget.
void recordDialogAtOrigin(const ScannedSession& s, const std::string& dialog)
{
    ASSERT_GT(screenGeometry(s.display, dialog).topLeft().manhattanLength(), 100)
        << "the dialog must stand away from the origin";
    ASSERT_TRUE(s.x.tellPlace(std::stoul(dialog, nullptr, 16), 0, 0));
}

// Clicks the save dialog's format box and checks that its list opens right under it (on the screen, as the
// X server has the windows); then closes the list and the dialog with Escape.
void expectFormatListAtItsBox(const ScannedSession& s, const std::string& dialog, const std::string& shotName)
{
    const QRect box = kFormatBox.translated(screenGeometry(s.display, dialog).topLeft());
    ASSERT_NO_FATAL_FAILURE(recordDialogAtOrigin(s, dialog));
    ASSERT_TRUE(s.x.click(box.center().x(), box.center().y()));
    std::vector<std::string> lists;
    ASSERT_TRUE(kovrel_testing::waitForState("the format list shown", [&] {
        return (lists = otherViewableWindows(s.display, {s.main, dialog})).size() == 1;
    }, kWaitMs, 50));
    EXPECT_TRUE(shot(s.x, shotName));
    // The list's window has a margin of 4 pixels for its shadow, and opens a pixel below the box.
    const QRect list = screenGeometry(s.display, lists.front());
    EXPECT_LE(std::abs(list.x() + 4 - box.x()), 3) << "list at " << list.x() << "," << list.y() << ", box at "
                                                    << box.x() << "," << box.y();
    EXPECT_LE(std::abs(list.y() - 1 - box.bottom() - 1), 3) << "list at " << list.x() << "," << list.y()
                                                            << ", box at " << box.x() << "," << box.y();
    EXPECT_EQ(list.width(), box.width() + 8);

    EXPECT_TRUE(xdotool(s.display, {"key", "Escape"}));
    EXPECT_TRUE(kovrel_testing::waitForState("the format list closed", [&] {
        return otherViewableWindows(s.display, {s.main, dialog}).empty();
    }, kWaitMs, 50));
    EXPECT_TRUE(xdotool(s.display, {"key", "Escape"}));
    EXPECT_TRUE(kovrel_testing::waitForState("the save dialog closed", [&] { return dialogWindow(s.display).empty(); },
                                             kWaitMs, 50));
}

// Drags the main window by its title bar, as a user moves it (the window moves itself).
void dragMainWindow(const ScannedSession& s, QPoint by)
{
    const QRect before = screenGeometry(s.display, s.main);
    const QPoint grip = before.topLeft() + kTitleGrip;
    ASSERT_TRUE(s.x.waitForWindowReady(std::stoul(s.main, nullptr, 16)));
    ASSERT_TRUE(xdotool(s.display, {"mousemove", std::to_string(grip.x()), std::to_string(grip.y())}));
    ASSERT_TRUE(xdotool(s.display, {"mousedown", "1"}));
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = grip + by * step / 10;
        ASSERT_TRUE(xdotool(s.display, {"mousemove", std::to_string(at.x()), std::to_string(at.y())}));
    }
    ASSERT_TRUE(xdotool(s.display, {"mouseup", "1"}));
    EXPECT_TRUE(s.x.waitForInputHandled(std::stoul(s.main, nullptr, 16)));
    ASSERT_TRUE(kovrel_testing::waitForState("the main window moved", [&] {
        return screenGeometry(s.display, s.main).topLeft() == before.topLeft() + by;
    }, kWaitMs, 50));
}

// The save dialog's format list opens at its box, with openbox and without a window manager: when the dialog
// first opens, and when it opens again after the user moved the main window (openbox then left Qt's record
// of the dialog's place at 0,0, and the list opened hundreds of pixels up and left of the box).
TEST(ScanAppWindow, SaveDialogFormatListOpensAtItsBox)
{
    REQUIRE_DRIVEN_DESKTOP();
    for (bool withWindowManager : {true, false}) {
        SCOPED_TRACE(withWindowManager ? "openbox" : "no window manager");
        const std::string prefix = withWindowManager ? "scanapp_openbox_save_" : "scanapp_nowm_save_";
        ScannedSession s;
        ASSERT_NO_FATAL_FAILURE(startAndScan(s, withWindowManager, prefix));
        std::string dialog = openSaveDialog(s);
        ASSERT_FALSE(dialog.empty());
        EXPECT_TRUE(shot(s.x, prefix + "5_dialog"));
        ASSERT_NO_FATAL_FAILURE(expectFormatListAtItsBox(s, dialog, prefix + "6_list"));

        ASSERT_NO_FATAL_FAILURE(dragMainWindow(s, QPoint(100, 50)));
        dialog = openSaveDialog(s);
        ASSERT_FALSE(dialog.empty());
        ASSERT_NO_FATAL_FAILURE(expectFormatListAtItsBox(s, dialog, prefix + "7_list_after_move"));

        kill(s.pid, SIGTERM);
        EXPECT_EQ(waitExit(s.pid), 0);
    }
}

// Opens 推扫设置 with its button, points at the ⓘ beside 快速保存 and checks that the balloon opens on the icon
// (on the screen, as the X server has the windows); then the pointer leaves, the balloon goes, and Escape closes
// the dialog.
void expectBalloonOnItsIcon(const ScannedSession& s, const std::string& shotPrefix)
{
    ASSERT_TRUE(clickAt(s.x, s.main, kPushSettingsBtn.x(), kPushSettingsBtn.y()));
    std::string dialog;
    ASSERT_TRUE(kovrel_testing::waitForState("the push settings shown",
                                             [&] { return !(dialog = dialogWindow(s.display)).empty(); }, kWaitMs,
                                             50));
    ASSERT_TRUE(s.x.waitForWindowReady(std::stoul(dialog, nullptr, 16)));
    EXPECT_TRUE(shot(s.x, shotPrefix + "dialog"));
    const QRect icon = kQuickSaveTipIcon.translated(screenGeometry(s.display, dialog).topLeft());
    ASSERT_NO_FATAL_FAILURE(recordDialogAtOrigin(s, dialog));
    const QPoint middle = icon.center();
    ASSERT_TRUE(xdotool(s.display, {"mousemove", std::to_string(middle.x()), std::to_string(middle.y())}));
    std::vector<std::string> balloons;
    ASSERT_TRUE(kovrel_testing::waitForState("the balloon shown", [&] {
        return (balloons = otherViewableWindows(s.display, {s.main, dialog})).size() == 1;
    }, kWaitMs, 50));
    EXPECT_TRUE(shot(s.x, shotPrefix + "balloon"));
    // The balloon stands above the icon, its arrow (at its foot, inside its shadow) on the top edge of the icon's
    // label, a few pixels above the circle.
    const QRect balloon = screenGeometry(s.display, balloons.front());
    const std::string where = "balloon at " + std::to_string(balloon.x()) + "," + std::to_string(balloon.y()) + " " +
                              std::to_string(balloon.width()) + "x" + std::to_string(balloon.height()) +
                              ", icon at " + std::to_string(icon.x()) + "," + std::to_string(icon.y());
    EXPECT_LE(balloon.left(), icon.left()) << where;
    EXPECT_GE(balloon.right(), icon.right()) << where;
    const int arrowTip = balloon.bottom() + 1 - kTipsShadow;
    EXPECT_LE(arrowTip, icon.top()) << where;
    EXPECT_GE(arrowTip, icon.top() - 8) << where;

    // The pointer leaves icon and balloon: the balloon goes.
    const QPoint away = middle + QPoint(0, 60);
    ASSERT_TRUE(xdotool(s.display, {"mousemove", std::to_string(away.x()), std::to_string(away.y())}));
    EXPECT_TRUE(kovrel_testing::waitForState("the balloon hidden", [&] {
        return otherViewableWindows(s.display, {s.main, dialog}).empty();
    }, kWaitMs, 50));
    EXPECT_TRUE(xdotool(s.display, {"key", "Escape"}));
    EXPECT_TRUE(kovrel_testing::waitForState(
        "the push settings closed", [&] { return dialogWindow(s.display).empty(); }, kWaitMs, 50));
}

// The balloon of the ⓘ beside 快速保存 opens on its icon under openbox: when 推扫设置 first opens after the user
// moved the main window, and when it opens again after a second move (openbox then left Qt's record of the
// dialog's place at 0,0, and the balloon opened at the screen's top left, 29,68).
TEST(ScanAppWindow, PushSettingsBalloonOpensOnItsIcon)
{
    REQUIRE_PRIVATE_PIDS();
    std::string missing;
    if (!haveWindowTools(&missing))
        GTEST_SKIP() << missing << " missing";
    const std::string prefix = "scanapp_openbox_tips_";
    ScannedSession s;
    ASSERT_NO_FATAL_FAILURE(startProgram(s, true, prefix));
    ASSERT_NO_FATAL_FAILURE(dragMainWindow(s, QPoint(100, 50)));
    ASSERT_NO_FATAL_FAILURE(expectBalloonOnItsIcon(s, prefix + "2_moved_"));
    ASSERT_NO_FATAL_FAILURE(dragMainWindow(s, QPoint(-150, 80)));
    ASSERT_NO_FATAL_FAILURE(expectBalloonOnItsIcon(s, prefix + "3_moved_again_"));
    kill(s.pid, SIGTERM);
    EXPECT_EQ(waitExit(s.pid), 0);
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
    std::string why;
    g_privateNetwork = kovrel_testing::enterNewNetworkNamespace(&why);
    if (!g_privateNetwork)
        fprintf(stderr, "no private network namespace: %s\n", why.c_str());
    return RUN_ALL_TESTS();
}
