// The real kovrel_scansvr: first start, its files, the debug switch, one instance per user, SIGTERM, the window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTcpSocket>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Common/ScanLog.h"
#include "DocSupport.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Screenshot.h"
#include "testing/Xvfb.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

constexpr auto kWait = std::chrono::seconds(30);
const char* const kDataRoot = "/opt/apps/com.kovrel.kovrel/files/data";

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name = "root";
    std::string home = "/root";
};

User userNamed(const char* name)
{
    User u;
    if (const passwd* pw = getpwnam(name)) {
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
        u.name = pw->pw_name;
        u.home = pw->pw_dir;
    }
    return u;
}

using scansvr_test::counted;
using scansvr_test::greets;

const std::string kVersion("\xDF\xFF\xFF\x01", 4);

bool running(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// Exit status, -1000 - signal when a signal ended it, -1 when it did not end in time (then killed).
int waitExit(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + kWait;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A private install root: data root, homes, run folders, all under one folder that KOVREL_ROOT names.
class Install {
public:
    Install()
    {
        chmod(root().c_str(), 0755);
        mkdirs(root() + kDataRoot, 0755);
        chmod((root() + kDataRoot).c_str(), 01777);
    }

    const std::string& root() const { return m_dir.path(); }
    std::string home(const User& user = User()) const { return root() + user.home; }
    std::string data(const User& user = User()) const { return root() + kDataRoot + "/" + user.name; }
    std::string log(const User& user = User()) const { return readFile(data(user) + "/KovrelScanServerLog.txt"); }

    // Starts the program as the user; extra environment as "NAME=value".
    pid_t start(const User& user = User(), const std::vector<std::string>& env = {})
    {
        mkdirs(home(user), 0700, user);
        const std::string run = root() + "/run-" + user.name;
        mkdirs(run, 0700, user);
        const std::string out = root() + "/out-" + std::to_string(m_starts++) + ".txt";
        std::vector<std::string> argv;
        if (user.uid != 0)
            argv = {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                "--clear-groups"};
        argv.push_back(kovrel_testing::programPath("kovrel_scansvr"));
        std::map<std::string, std::string> vars
            = {{"KOVREL_ROOT", root()}, {"HOME", home(user)}, {"XDG_RUNTIME_DIR", run},
                {"QT_QPA_PLATFORM", "offscreen"}, {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}};
        for (const std::string& e : env)
            vars[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
        const kovrel_testing::ExecVectors vectors(argv, vars);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execvpe(vectors.argv()[0], vectors.argv(), vectors.envp());
            _exit(127);
        }
        return pid;
    }

    std::string output(int start) const { return readFile(root() + "/out-" + std::to_string(start) + ".txt"); }

    // Waits until the user's log holds needle; gives up early when pid has ended.
    bool waitForLog(const std::string& needle, pid_t pid = -1, const User& user = User()) const
    {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            if (log(user).find(needle) != std::string::npos)
                return true;
            if (pid > 0 && !running(pid))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static void mkdirs(const std::string& path, mode_t mode, const User& owner = User())
    {
        for (size_t at = 1; at != std::string::npos;) {
            at = path.find('/', at + 1);
            const std::string partial = path.substr(0, at);
            if (mkdir(partial.c_str(), mode) == 0 && at == std::string::npos) {
                chmod(partial.c_str(), mode);
                if (chown(partial.c_str(), owner.uid, owner.gid) != 0) { }
            }
        }
    }

private:
    TempDir m_dir;
    int m_starts = 0;
};

const char* const kReady = "\tstartserver===>Leave\r\n";

std::string showRecord()
{
    return "\tShowMainWindow sig = " + std::to_string(SIGRTMIN + 1) + "\r\n";
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kovrel_testing::inSandbox())
            GTEST_SKIP() << kovrel_testing::sandboxFailure();
        scansvr_test::ensureApp();
    }
};

TEST_F(ProcessTest, FirstStartSavesTheDefaultsAndListens)
{
    Install install;
    const pid_t pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    const std::string home = install.home();
    EXPECT_EQ(readFile(install.data() + "/Config.dat"),
        kVersion + counted("admin") + counted("qorbez") + counted("2121") + counted(QString::fromStdString(home))
            + std::string(4, '\0') + counted(QString::fromStdString(home + "/KovrelImages")));
    struct stat st;
    ASSERT_EQ(stat((install.data() + "/Config.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(install.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((install.data() + "/KovrelScanServerWork").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((home + "/KovrelImages").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0002, 0u);
    const std::string conf = readFile(install.data() + "/kovrelscanserver.conf");
    EXPECT_NE(conf.find("[KovrelScanServer]"), std::string::npos);
    EXPECT_NE(conf.find("OpenDebug=true"), std::string::npos);
    EXPECT_NE(conf.find("Version=1.0.7"), std::string::npos);

    const std::string log = install.log();
    EXPECT_NE(log.find("\tthe exist process id is -1.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tListening at 127.0.0.1\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("qorbez"), std::string::npos);
    EXPECT_TRUE(greets(2121));
    // Every record: "Debug: (date time)", a tab, the text, CR LF.
    const QRegularExpression record("^Debug: \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\\t[^\\r\\n]*$");
    for (const QString& line : QString::fromStdString(log).split("\r\n", Qt::SkipEmptyParts))
        EXPECT_TRUE(record.match(line).hasMatch()) << line.toStdString();

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_NE(install.log().find("\tterm sig = 15\r\n"), std::string::npos);
}

TEST_F(ProcessTest, AnotherVersionIsReplacedAndASavedPortIsKept)
{
    Install install;
    Install::mkdirs(install.data(), 0700);
    writeFile(install.data() + "/Config.dat",
        std::string("\xDF\xFF\xFF\x02", 4) + counted("dev") + counted("pw") + counted("3000"));
    pid_t pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    EXPECT_EQ(readFile(install.data() + "/Config.dat").substr(0, 4 + 4 + 10), kVersion + counted("admin"));
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);

    const int port = scansvr_test::freePort();
    const std::string root = install.root() + "/scans";
    Install::mkdirs(root, 0755);
    const std::string saved = kVersion + counted("dev") + counted("pw") + counted(QString::number(port)) + counted("/s")
        + counted("") + counted(QString::fromStdString(root));
    writeFile(install.data() + "/Config.dat", saved);
    // Started twice: the port of the file each time.
    for (int run = 0; run < 2; ++run) {
        unlink((install.data() + "/KovrelScanServerLog.txt").c_str());
        pid = install.start();
        ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(1 + run);
        EXPECT_NE(install.log().find(
                      "\tStart Server, root path=" + root + ", port=" + std::to_string(port) + ", user=dev\r\n"),
            std::string::npos)
            << install.log();
        EXPECT_TRUE(greets(port)) << run;
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid), 0);
        EXPECT_EQ(readFile(install.data() + "/Config.dat"), saved);
    }
}

TEST_F(ProcessTest, TheDebugSwitchActsAtOnce)
{
    Install install;
    const pid_t pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    const std::string conf = install.data() + "/kovrelscanserver.conf";

    writeFile(conf, "[KovrelScanServer]\nOpenDebug=false\nVersion=1.0.7\n");
    kill(pid, SIGRTMIN + 1);
    // The request is handled (the window shows) without a record; a later one with "TRUE" is recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(install.log().find(showRecord()), std::string::npos);
    writeFile(conf, "[KovrelScanServer]\nOpenDebug=TRUE\nVersion=1.0.7\n");
    kill(pid, SIGRTMIN + 1);
    EXPECT_TRUE(install.waitForLog(showRecord(), pid));
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

TEST_F(ProcessTest, ASecondStartShowsTheFirstAndEnds)
{
    Install install;
    Install decoyPlace;
    const std::string decoyProgram = decoyPlace.root() + "/kovrel_scansvr2";
    writeFile(decoyProgram, readFile("/bin/sleep"));
    chmod(decoyProgram.c_str(), 0755);
    const kovrel_testing::ExecVectors decoyArgs({decoyProgram, "60"});
    const pid_t decoy = fork();
    if (decoy == 0) {
        execv(decoyArgs.argv()[0], decoyArgs.argv());
        _exit(127);
    }

    const pid_t first = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, first)) << install.output(0);
    EXPECT_NE(install.log().find("\tthe exist process id is -1.\r\n"), std::string::npos);

    const pid_t second = install.start();
    EXPECT_EQ(waitExit(second), 0) << install.output(1);
    EXPECT_TRUE(install.waitForLog(showRecord(), first));
    EXPECT_NE(install.log().find("\tthe exist process id is " + std::to_string(first) + ".\r\n"), std::string::npos);
    // Only the first started a server.
    const std::string log = install.log();
    EXPECT_EQ(log.find("startserver===>Enter"), log.rfind("startserver===>Enter"));
    EXPECT_TRUE(running(first));
    EXPECT_TRUE(running(decoy));

    kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0);
    kill(decoy, SIGKILL);
    waitpid(decoy, nullptr, 0);
}

TEST_F(ProcessTest, AnotherUsersInstanceIsLeftAlone)
{
    const User nobody = userNamed("nobody");
    ASSERT_NE(nobody.uid, 0u) << "no user nobody here";
    Install install;
    const pid_t theirs = install.start(nobody);
    ASSERT_TRUE(install.waitForLog(kReady, theirs, nobody)) << install.output(0);
    struct stat st;
    ASSERT_EQ(stat(install.data(nobody).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody.uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const pid_t mine = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, mine)) << install.output(1);
    EXPECT_NE(install.log().find("\tthe exist process id is -1.\r\n"), std::string::npos);

    // A second start of each user reaches only that user's instance.
    EXPECT_EQ(waitExit(install.start()), 0);
    EXPECT_TRUE(install.waitForLog(showRecord(), mine));
    EXPECT_EQ(install.log(nobody).find(showRecord()), std::string::npos);
    EXPECT_EQ(waitExit(install.start(nobody)), 0);
    EXPECT_TRUE(install.waitForLog(showRecord(), theirs, nobody));

    EXPECT_TRUE(running(theirs));
    EXPECT_TRUE(running(mine));
    kill(theirs, SIGTERM);
    kill(mine, SIGTERM);
    EXPECT_EQ(waitExit(theirs), 0);
    EXPECT_EQ(waitExit(mine), 0);
}

TEST_F(ProcessTest, AnUnusableDataRootFallsBackToTheHome)
{
    Install install;
    // The user's entry in the data root is a file someone put there.
    writeFile(install.data(), "planted");
    const pid_t pid = install.start();
    const std::string fallback = install.home() + "/.com.kovrel.scanapp";
    auto fallbackLog = [&]() { return readFile(fallback + "/KovrelScanServerLog.txt"); };
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (fallbackLog().find(kReady) == std::string::npos && std::chrono::steady_clock::now() < until && running(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(fallbackLog().find("\tCreate DataPath false : " + install.data() + "\r\n"), std::string::npos)
        << install.output(0);
    EXPECT_FALSE(readFile(fallback + "/Config.dat").empty());
    EXPECT_EQ(readFile(install.data()), "planted");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);

    // No folder at all: a clear message and status 1.
    Install none;
    writeFile(none.data(), "planted");
    Install::mkdirs(none.root() + "/root", 0700);
    writeFile(none.home() + "/.com.kovrel.scanapp", "planted too");
    const pid_t failing = none.start();
    EXPECT_EQ(waitExit(failing), 1);
    EXPECT_NE(none.output(0).find("Create DataPath false : " + none.data()), std::string::npos) << none.output(0);
}

TEST_F(ProcessTest, TheWindowUnderX)
{
    if (!kovrel_testing::Xvfb::available())
        GTEST_SKIP() << "Xvfb or import missing";
    kovrel_testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    Install install;
    const pid_t pid = install.start(User(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    const std::string png = kovrel_testing::binaryDir() + "/tests/scansvr_app_window.png";
    // The first paint may follow the log a little later. The window fills the screen: drawn, it shows
    // the menu bar, the tool bar's pictures and the page view's grey, where an empty screen has one colour.
    QImage shot;
    auto colours = [&shot]() {
        QSet<QRgb> seen;
        for (int py = 0; py < shot.height(); py += 16) {
            for (int px = 0; px < shot.width(); px += 16)
                seen.insert(shot.pixel(px, py));
        }
        return seen.size();
    };
    const auto until = std::chrono::steady_clock::now() + kWait;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(x.screenshot(png));
        shot.load(QString::fromStdString(png));
    } while (!shot.isNull() && colours() < 4 && std::chrono::steady_clock::now() < until);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(colours(), 4);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

// The whole road as a user meets it: uploads by curl and lftp, the window under X, closing with the Quit key.
TEST_F(ProcessTest, UploadsShowUpAndClosingKeepsTheSettings)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, import or xdotool missing";
    kovrel_testing::Xvfb x("1600x1000x24");
    ASSERT_TRUE(x.ok());
    Install install;
    const std::string bin = install.root() + "/opt/apps/com.kovrel.kovrel/files/bin";
    Install::mkdirs(bin, 0755);
    ASSERT_EQ(symlink(kovrel_testing::programPath("kovrel_jpegtool").c_str(), (bin + "/kovrel_jpegtool").c_str()), 0);
    Install::mkdirs(install.data(), 0700);
    writeFile(install.data() + "/kovrel_scanapp.conf", "[MainWindow]\ndevinfo=x\n");
    const pid_t pid = install.start(User(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);

    const QString inputs = QString::fromStdString(install.root() + "/inputs");
    QDir().mkpath(inputs + "/A");
    for (const char* name : {"p1", "p2", "p3"})
        ASSERT_TRUE(scansvr_test::makeJpeg(inputs + "/" + name + ".jpg", 850, 1100, false, 100));
    ASSERT_TRUE(scansvr_test::makePdf(inputs + "/A/x.pdf", {"Alpha One", "Alpha Two"}));
    ASSERT_TRUE(scansvr_test::makePdf(inputs + "/A/y.pdf", {"Beta One"}));
    const std::string in = inputs.toStdString();
    const std::string log = install.data() + "/kzScanServerLog.log";
    auto records = [&log]() {
        QList<_tag_TLogInfo> list;
        ReadLogRecords(QString::fromStdString(log), list);
        return list;
    };
    auto waitRecords = [&records, pid](int n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (records().size() < n && std::chrono::steady_clock::now() < until && running(pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return records().size() == n;
    };

    std::string out;
    ASSERT_EQ(kovrel_testing::runProgram({"curl", "-sS", "--max-time", "60", "-u", "admin:qorbez", "-T",
                                          "{" + in + "/p1.jpg," + in + "/p2.jpg," + in + "/p3.jpg}",
                                          "ftp://127.0.0.1:2121/"},
                                         &out),
              0)
        << out;
    ASSERT_TRUE(waitRecords(1)) << install.output(0);
    EXPECT_EQ(records()[0].nFileCount, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(x.screenshot(kovrel_testing::screenshotDir("scansvr") + "/road_three_jpegs.png"));

    ASSERT_EQ(kovrel_testing::runProgram({"lftp", "-c",
                                          "set net:max-retries 1; set net:timeout 20; open -u admin,qorbez -p 2121 "
                                          "127.0.0.1; mirror -R " + in + "/A /A; bye"},
                                         &out),
              0)
        << out;
    ASSERT_TRUE(waitRecords(2)) << install.output(0);
    EXPECT_EQ(records()[1].strName, "A");
    EXPECT_EQ(records()[1].nPageCount, 3);
    // The folder's files are opened again for its view; the picture once its first row is drawn.
    const std::string folderShot = kovrel_testing::screenshotDir("scansvr") + "/road_folder_a.png";
    auto firstRowDrawn = [&x, &folderShot]() {
        if (!x.screenshot(folderShot))
            return false;
        const QImage shot(QString::fromStdString(folderShot));
        for (int px = 110; px < 420 && !shot.isNull(); ++px) {
            if (qGray(shot.pixel(px, 159)) < 100)
                return true;
        }
        return false;
    };
    const auto drawnBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!firstRowDrawn() && std::chrono::steady_clock::now() < drawnBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct stat st;
    ASSERT_EQ(stat((install.data() + "/KovrelScanServerWork").c_str(), &st), 0);

    // The Quit key closes the window, which ends the program.
    std::string windows;
    kovrel_testing::runProgram({"env", "DISPLAY=" + x.display(), "xdotool", "search", "--onlyvisible", "--pid",
                                std::to_string(pid)},
                               &windows);
    ASSERT_FALSE(windows.empty());
    const std::string window = windows.substr(0, windows.find('\n'));
    kovrel_testing::runProgram({"env", "DISPLAY=" + x.display(), "xdotool", "windowfocus", "--sync", window, "key",
                                "ctrl+q"});
    EXPECT_EQ(waitExit(pid), 0) << install.output(0);
    EXPECT_NE(stat((install.data() + "/KovrelScanServerWork").c_str(), &st), 0);
    EXPECT_NE(stat((install.data() + "/KovrelScanServerLog.txt").c_str(), &st), 0);
    for (const char* kept : {"Config.dat", "kovrelscanserver.conf", "kzScanServerLog.log", "kovrel_scanapp.conf"})
        EXPECT_EQ(stat((install.data() + "/" + kept).c_str(), &st), 0) << kept;
    EXPECT_EQ(readFile(install.data() + "/kovrel_scanapp.conf"), "[MainWindow]\ndevinfo=x\n");
    EXPECT_EQ(records().size(), 2);
    for (const char* uploaded : {"/p1.jpg", "/p2.jpg", "/p3.jpg", "/A/x.pdf", "/A/y.pdf"})
        EXPECT_EQ(stat((install.home() + "/KovrelImages" + uploaded).c_str(), &st), 0) << uploaded;
}

}  // namespace
