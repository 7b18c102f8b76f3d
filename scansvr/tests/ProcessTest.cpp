// The real kovrel_scansvr: first start, its files, the debug switch, one instance per user, SIGTERM, the window.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <map>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Common/ScanLog.h"
#include "DocSupport.h"
#include "ProcessSupport.h"
#include "StoreProbe.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"
#include "testing/Screenshot.h"
#include "testing/Xvfb.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

using scansvr_test::Install;
using scansvr_test::running;
using scansvr_test::User;
using scansvr_test::userNamed;
using scansvr_test::waitExit;
using scansvr_test::counted;
using scansvr_test::greets;

const std::string kVersion("\xDF\xFF\xFF\x01", 4);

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
    EXPECT_TRUE(kovrel_testing::waitForState("the fallback log ready", [&] {
        return fallbackLog().find(kReady) != std::string::npos || !running(pid);
    }, scansvr_test::kProcessWaitMs, 20));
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
    EXPECT_TRUE(kovrel_testing::waitForState("the window drawn on the screen", [&] {
        std::string picture;
        if (!x.waitForWindowsReady() || !x.screenshot(png, &picture))
            return false;
        shot.loadFromData(QByteArray::fromStdString(picture), "PNG");
        return !shot.isNull() && colours() >= 4;
    }, scansvr_test::kProcessWaitMs, 200));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(colours(), 4);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

// On a screen of 1920 x 1080 the browser takes 4 tenths of the window's width, as the splitter's factors say, not
// the strip its own size asks for: a day's scan names are read whole there. The table's empty area reaches past a
// third of the screen, where the page view's grey began before.
TEST_F(ProcessTest, TheBrowserTakesFourTenthsOfAWideScreen)
{
    if (!kovrel_testing::Xvfb::available())
        GTEST_SKIP() << "Xvfb or import missing";
    kovrel_testing::Xvfb x("1920x1080x24");
    ASSERT_TRUE(x.ok());
    Install install;
    Install::mkdirs(install.home() + "/KovrelImages/20261104", 0700);
    const pid_t pid = install.start(User(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()});
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    const std::string png = kovrel_testing::screenshotDir("scansvr") + "/wide_screen_split.png";
    // Low on the screen, below the rows: the table's empty area at the left edge, the page view's grey at the right.
    constexpr int kBelowRows = 1000;
    constexpr int kTableLeft = 60;
    constexpr int kViewRight = 1800;
    QImage shot;
    EXPECT_TRUE(kovrel_testing::waitForState("the window drawn on the screen", [&] {
        std::string picture;
        if (!x.waitForWindowsReady() || !x.screenshot(png, &picture))
            return false;
        shot.loadFromData(QByteArray::fromStdString(picture), "PNG");
        return !shot.isNull() && shot.width() == 1920 &&
               shot.pixel(kTableLeft, kBelowRows) != shot.pixel(kViewRight, kBelowRows);
    }, scansvr_test::kProcessWaitMs, 200));
    ASSERT_FALSE(shot.isNull());
    // 0.38 of the width: inside the browser, which ends at 0.4.
    const int inside = 1920 * 38 / 100;
    EXPECT_EQ(QColor(shot.pixel(inside, kBelowRows)).name(), QColor(shot.pixel(kTableLeft, kBelowRows)).name());
    EXPECT_NE(QColor(shot.pixel(1920 * 42 / 100, kBelowRows)).name(),
              QColor(shot.pixel(kTableLeft, kBelowRows)).name());
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

// The whole road as a user meets it: uploads by curl and lftp, the window under X, closing with the Quit key.
// A plain FTP client of the receiver on 127.0.0.1:2121, each wait bounded.
class PlainFtp {
public:
    PlainFtp()
        : m_fd(connectTo(2121))
    {
    }
    ~PlainFtp()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    // The code of the next reply ("closed" at the end, "timeout" after 20 s (scaled) of the time the test could run).
    std::string reply()
    {
        for (;;) {
            const size_t lf = m_text.find('\n');
            if (lf != std::string::npos) {
                const std::string line = m_text.substr(0, lf);
                m_text.erase(0, lf + 1);
                if (line.size() >= 4 && line[3] == ' ')
                    return line.substr(0, 3) + (line.compare(0, 3, "229") == 0 ? line.substr(3) : "");
                continue;
            }
            char buffer[1024];
            pollfd readable{m_fd, POLLIN, 0};
            const ssize_t n = m_fd < 0 || !kovrel_testing::waitForEvent("a reply", &readable, 1, 20000)
                                  ? -1
                                  : recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return n == 0 ? "closed" : "timeout";
            m_text.append(buffer, static_cast<size_t>(n));
        }
    }
    std::string command(const std::string& line)
    {
        const std::string text = line + "\r\n";
        if (m_fd < 0 || send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return "closed";
        return reply().substr(0, 3);
    }
    bool login() { return reply() == "220" && command("USER admin") == "331" && command("PASS qorbez") == "230"; }

    // Starts an upload and sends the first `sent` bytes of content on its data connection (all of it when sent
    // is npos, then the data connection ends); the data connection's descriptor, -1 when it failed.
    int store(const std::string& name, const std::string& content, size_t sent = std::string::npos)
    {
        const std::string epsv = m_fd < 0 ? "" : (send(m_fd, "EPSV\r\n", 6, MSG_NOSIGNAL), reply());
        const size_t bars = epsv.find("|||");
        if (epsv.compare(0, 3, "229") != 0 || bars == std::string::npos)
            return -1;
        const int data = connectTo(std::atoi(epsv.c_str() + bars + 3));
        if (data < 0 || command("STOR " + name) != "150") {
            if (data >= 0)
                close(data);
            return -1;
        }
        const size_t size = std::min(sent, content.size());
        for (size_t at = 0; at < size;) {
            const ssize_t n = send(data, content.data() + at, size - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        if (sent == std::string::npos) {
            close(data);
            return 0;
        }
        return data;
    }

private:
    static int connectTo(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // For the connection and the sends: the replies are waited for as states.
        timeval limit{kovrel_testing::grownSeconds(20), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int m_fd;
    std::string m_text;
};

// Content of the i-th test upload: its own bytes, a few hundred kilobytes.
std::string uploadContent(int i)
{
    std::string content(200000 + 7919 * i, '\0');
    for (size_t k = 0; k < content.size(); ++k)
        content[k] = static_cast<char>((k * 131 + i * 17) % 251);
    return content;
}

// The receiver killed (SIGKILL) the moment it has answered an upload 226, alone or in the middle of a batch, or in
// the middle of an upload: every upload answered 226 is there, whole, after the kill; nothing else is in the root.
// Whether the process holds a file of the folder open (an upload it writes).
bool writesInto(pid_t pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const QString& fd : QDir(QString::fromStdString(fds)).entryList(QDir::Files | QDir::System)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd.toStdString()).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) == 0)
            return true;
    }
    return false;
}

TEST_F(ProcessTest, AKillRightAfterThe226LosesNoAcknowledgedUpload)
{
    Install install;
    const std::string root = install.home() + "/KovrelImages";
    std::map<std::string, std::string> acknowledged;
    auto startReceiver = [&install]() {
        std::remove((install.data() + "/KovrelScanServerLog.txt").c_str());
        const pid_t pid = install.start();
        return install.waitForLog(kReady, pid) ? pid : -1;
    };
    auto killNow = [](pid_t pid) {
        kill(pid, SIGKILL);
        waitExit(pid);
    };
    // Single uploads, each followed by the kill at its 226.
    for (int i = 0; i < 6; ++i) {
        const pid_t pid = startReceiver();
        ASSERT_GT(pid, 0) << install.output(0);
        PlainFtp ftp;
        ASSERT_TRUE(ftp.login()) << i;
        const std::string name = "single" + std::to_string(i) + ".bin";
        const std::string content = uploadContent(i);
        ASSERT_EQ(ftp.store(name, content), 0) << i;
        const std::string code = ftp.reply();
        killNow(pid);
        ASSERT_EQ(code, "226") << i;
        acknowledged[name] = content;
    }
    // Batches of one session, the kill at the 226 of their first, second ... upload.
    for (int killAt = 1; killAt <= 3; ++killAt) {
        const pid_t pid = startReceiver();
        ASSERT_GT(pid, 0);
        PlainFtp ftp;
        ASSERT_TRUE(ftp.login());
        for (int k = 1; k <= killAt; ++k) {
            const std::string name = "batch" + std::to_string(killAt) + "-" + std::to_string(k) + ".bin";
            const std::string content = uploadContent(10 * killAt + k);
            ASSERT_EQ(ftp.store(name, content), 0);
            const std::string code = ftp.reply();
            if (k == killAt)
                killNow(pid);
            ASSERT_EQ(code, "226") << name;
            acknowledged[name] = content;
        }
    }
    // An upload cut off by the kill in its middle leaves nothing.
    const pid_t pid = startReceiver();
    ASSERT_GT(pid, 0);
    {
        PlainFtp ftp;
        ASSERT_TRUE(ftp.login());
        const int data = ftp.store("cut.bin", uploadContent(99), 100000);
        ASSERT_GE(data, 0);
        EXPECT_TRUE(kovrel_testing::waitForState("the upload being written", [&] { return writesInto(pid, root); }));
        killNow(pid);
        close(data);
    }

    QSet<QString> present;
    for (const QString& name :
         QDir(QString::fromStdString(root)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        present.insert(name);
    for (const auto& [name, content] : acknowledged) {
        EXPECT_TRUE(present.contains(QString::fromStdString(name))) << name;
        EXPECT_TRUE(readFile(root + "/" + name) == content) << name << " is not whole";
    }
    EXPECT_EQ(present.size(), static_cast<int>(acknowledged.size())) << QStringList(present.values()).join(",").toStdString();
}

// Modification times (seconds) of the plain files in a folder.
QList<qint64> fileTimes(const std::string& folder)
{
    QList<qint64> times;
    for (const QFileInfo& entry : QDir(QString::fromStdString(folder)).entryInfoList(QDir::Files | QDir::Hidden)) {
        struct stat st;
        if (lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0)
            times.append(st.st_mtime);
    }
    return times;
}

// A receiver killed with its working copies made leaves them behind; the next start removes them (and anything else
// in its working folder) before it makes the working copies of its own run, which stay.
TEST_F(ProcessTest, ARestartRemovesWorkingFilesThatNothingNames)
{
    Install install;
    ASSERT_TRUE(install.linkBuiltJpegTool());
    pid_t pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    const std::string work = install.data() + "/KovrelScanServerWork";
    const std::string page = install.root() + "/page.jpg";
    ASSERT_TRUE(scansvr_test::makeJpeg(QString::fromStdString(page), 850, 1100, false, 100));
    std::string out;
    ASSERT_EQ(kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u",
                                          "admin:qorbez", "-T", page, "ftp://127.0.0.1:2121/"},
                                         &out),
              0)
        << out;
    ASSERT_TRUE(kovrel_testing::waitForState("a working copy made", [&]() { return !fileTimes(work).isEmpty(); },
                                             60 * 1000, 100))
        << install.output(0);
    kill(pid, SIGKILL);
    waitExit(pid);
    // What the killed run left, and what an older one left beside it (a file, a folder, a link out of the folder);
    // every file left is dated back to 2001, so that none of them passes for one of the next run.
    writeFile(work + "/scan_20240101000000.bmp", std::string(1 << 20, 'x'));
    Install::mkdirs(work + "/ofd-AbC123/Doc_0", 0700);
    writeFile(work + "/ofd-AbC123/Doc_0/Content.xml", "<x/>");
    ASSERT_EQ(symlink(install.home().c_str(), (work + "/link").c_str()), 0);
    constexpr qint64 kOld = 1000000000;
    for (const QFileInfo& entry : QDir(QString::fromStdString(work)).entryInfoList(QDir::Files)) {
        const timespec times[2] = {{kOld, 0}, {kOld, 0}};
        utimensat(AT_FDCWD, QFile::encodeName(entry.filePath()).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    ASSERT_GE(fileTimes(work).size(), 2);
    ASSERT_TRUE(fileTimes(work).contains(kOld));

    // The debug log of the killed run goes, so that the readiness seen next is the new run's.
    std::remove((install.data() + "/KovrelScanServerLog.txt").c_str());
    pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(1);
    // The upload in the root is opened again: its new working copy is made, and nothing of the earlier runs stays.
    ASSERT_TRUE(kovrel_testing::waitForState("a working copy made", [&]() { return !fileTimes(work).isEmpty(); },
                                             60 * 1000, 100))
        << install.output(1);
    EXPECT_FALSE(fileTimes(work).contains(kOld));
    struct stat st;
    EXPECT_NE(lstat((work + "/ofd-AbC123").c_str(), &st), 0);
    EXPECT_NE(lstat((work + "/link").c_str(), &st), 0);
    EXPECT_EQ(stat(install.home().c_str(), &st), 0);
    EXPECT_EQ(stat((install.home() + "/KovrelImages/page.jpg").c_str(), &st), 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
}

// Uploads scans small scans into the running program pid of install, waits for their batch's scan record (written
// once every file of it has its record), ends the program with SIGTERM, and checks that it ended at once with status
// 0, the records of the scans in the store as their files are.
void uploadThenEndWithSigterm(const Install& install, pid_t pid, int scans)
{
    const QString inputs = QString::fromStdString(install.root() + "/inputs");
    QDir().mkpath(inputs);
    std::string files;
    for (int i = 0; i < scans; ++i) {
        const QString scan = inputs + QStringLiteral("/scan%1.jpg").arg(i);
        ASSERT_TRUE(scansvr_test::makeJpeg(scan, 96, 128, false, 100));
        files += (files.empty() ? "" : ",") + scan.toStdString();
    }
    std::string out;
    ASSERT_EQ(kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u",
                                          "admin:qorbez", "-T", "{" + files + "}", "ftp://127.0.0.1:2121/"},
                                         &out),
              0)
        << out;
    const QString scanLog = QString::fromStdString(install.data() + "/kzScanServerLog.log");
    ASSERT_TRUE(kovrel_testing::waitForState("the batch's scan record", [&]() {
        QList<_tag_TLogInfo> records;
        return (ReadLogRecords(scanLog, records) && !records.isEmpty()) || !running(pid);
    }, 90 * 1000, 50));
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
    const scansvr_test::StoreProbe probe(QString::fromStdString(install.data()));
    const QString root = QString::fromStdString(install.home() + "/KovrelImages");
    for (int i = 0; i < scans; ++i) {
        const QString scan = root + QStringLiteral("/scan%1.jpg").arg(i);
        EXPECT_TRUE(probe.recordsAsItIs(scan)) << scan.toStdString();
    }
}

// SIGTERM commits what changed before the program ends: the records of the ten scans received last before it are in
// the store as their files are, so the next start converts none of them again.
TEST_F(ProcessTest, SigtermCommitsTheRecordsOfWhatChangedBeforeTheEnd)
{
    Install install;
    ASSERT_TRUE(install.linkBuiltJpegTool());
    const pid_t pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    uploadThenEndWithSigterm(install, pid, 10);
}

// A fifo at the name SQLite opens beside the records store to look for its rollback journal, there before the start,
// holds neither the store nor the program: it is set aside, the uploads get their records committed, and SIGTERM ends
// the program at once.
TEST_F(ProcessTest, AFifoBesideTheStoreHoldsNeitherTheStoreNorTheEnd)
{
    Install install;
    ASSERT_TRUE(install.linkBuiltJpegTool());
    Install::mkdirs(install.data(), 0700);
    const std::string fifo = install.data() + "/KovrelScanServerRecords.db-journal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = install.start();
    ASSERT_TRUE(install.waitForLog(kReady, pid)) << install.output(0);
    uploadThenEndWithSigterm(install, pid, 3);
    struct stat aside;
    ASSERT_EQ(lstat((install.data() + "/.KovrelScanServerRecords.db-journal.set-aside-0").c_str(), &aside), 0);
    EXPECT_TRUE(S_ISFIFO(aside.st_mode));
}

TEST_F(ProcessTest, UploadsShowUpAndClosingKeepsTheSettings)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb, import or xdotool missing";
    kovrel_testing::Xvfb x("1600x1000x24");
    ASSERT_TRUE(x.ok());
    Install install;
    ASSERT_TRUE(install.linkBuiltJpegTool());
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
        kovrel_testing::waitForState(std::to_string(n) + " scan records", [&] {
            return records().size() >= n || !running(pid);
        }, 90 * 1000, 100);
        return records().size() == n;
    };

    std::string out;
    ASSERT_EQ(kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u",
                                          "admin:qorbez", "-T",
                                          "{" + in + "/p1.jpg," + in + "/p2.jpg," + in + "/p3.jpg}",
                                          "ftp://127.0.0.1:2121/"},
                                         &out),
              0)
        << out;
    ASSERT_TRUE(waitRecords(1)) << install.output(0);
    EXPECT_EQ(records()[0].nFileCount, 3);
    ASSERT_TRUE(x.waitForWindowsReady());
    ASSERT_TRUE(x.screenshot(kovrel_testing::screenshotDir("scansvr") + "/road_three_jpegs.png"));

    ASSERT_EQ(kovrel_testing::runProgram({"lftp", "-c",
                                          "set net:max-retries 1; set net:timeout " +
                                              kovrel_testing::grownSecondsArg(20) +
                                              "; open -u admin,qorbez -p 2121 127.0.0.1; mirror -R " + in +
                                              "/A /A; bye"},
                                         &out),
              0)
        << out;
    ASSERT_TRUE(waitRecords(2)) << install.output(0);
    EXPECT_EQ(records()[1].strName, "A");
    EXPECT_EQ(records()[1].nPageCount, 3);
    // The folder's files are opened again for its view; the picture once its first row is drawn (its icon or name,
    // right of the check column).
    const std::string folderShot = kovrel_testing::screenshotDir("scansvr") + "/road_folder_a.png";
    auto firstRowDrawn = [&x, &folderShot]() {
        std::string picture;
        if (!x.waitForWindowsReady() || !x.screenshot(folderShot, &picture))
            return false;
        const QImage shot = QImage::fromData(QByteArray::fromStdString(picture), "PNG");
        for (int px = 50; px < 420 && !shot.isNull(); ++px) {
            if (qGray(shot.pixel(px, 159)) < 100)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(kovrel_testing::waitForState("the folder's first row drawn", firstRowDrawn, 60 * 1000, 300));
    struct stat st;
    ASSERT_EQ(stat((install.data() + "/KovrelScanServerWork").c_str(), &st), 0);

    // The Quit key closes the window, which ends the program.
    std::string windows;
    kovrel_testing::runProgram({"env", "DISPLAY=" + x.display(), "xdotool", "search", "--onlyvisible", "--pid",
                                std::to_string(pid)},
                               &windows);
    ASSERT_FALSE(windows.empty());
    const std::string window = windows.substr(0, windows.find('\n'));
    ASSERT_TRUE(x.waitForWindowReady(std::stoul(window)));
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
