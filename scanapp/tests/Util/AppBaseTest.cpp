// Shared desktop-program helpers: process lookup by argument vector, signals through the pipe, data folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QFile>

#include <csignal>
#include <string>
#include <vector>

#include "Util/ProcessLookup.h"
#include "Util/SignalPipe.h"
#include "Util/UserFolders.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

TEST(ProcessLookup, ArgumentsReachTheProgramUnchanged)
{
    std::string out;
    int code = -1;
    ASSERT_TRUE(kovrel::runForOutput({"printf", "%s|", "a b", "$(id)", "'\"", ";rm"}, &out, 5000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "a b|$(id)|'\"|;rm|");
}

TEST(ProcessLookup, MissingProgramAndExitCodes)
{
    std::string out;
    EXPECT_FALSE(kovrel::runForOutput({"kovrel-no-such-program-xyz"}, &out));
    int code = -1;
    ASSERT_TRUE(kovrel::runForOutput({"sh", "-c", "echo x; exit 3"}, &out, 5000, &code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "x\n");
    EXPECT_FALSE(kovrel::runForOutput({}, &out));
}

TEST(ProcessLookup, SlowProgramIsBoundedAndKilled)
{
    std::string out;
    QElapsedTimer timer;
    timer.start();
    // The grandchild keeps the pipe open too: the bound must not wait for it.
    EXPECT_FALSE(kovrel::runForOutput({"sh", "-c", "echo early; sleep 31.25"}, &out, 300));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(out, "early\n");
    // The shell's child went with it.
    std::string left;
    kovrel::runForOutput({"pgrep", "-f", "^sleep 31.25$"}, &left);
    EXPECT_TRUE(left.empty()) << left;
}

TEST(ProcessLookup, PidLinesAndOwner)
{
    const struct {
        const char* line;
        int pid;
    } cases[] = {{"123\n", 123}, {"  77 \n", 77}, {"abc\n", 0}, {"", 0}, {"12x\n", 0}, {"99999999999\n", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(kovrel::pidFromLine(c.line), c.pid) << c.line;

    std::vector<std::string> seen;
    EXPECT_EQ(kovrel::processOwnerUid(getpid(), [&](const std::string& l) { seen.push_back(l); }),
              static_cast<int>(getuid()));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(kovrel::processOwnerUid(999999999), -1);
}

TEST(ProcessLookup, ExactNameAgainstPattern)
{
    // A program whose name only contains the looked-for name.
    TempDir dir;
    const std::string decoy = dir.file("appbase_decoy2");
    ASSERT_EQ(symlink("/bin/sleep", decoy.c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(decoy.c_str(), "appbase_decoy2", "20", static_cast<char*>(nullptr));
        _exit(97);
    }
    ASSERT_GT(pid, 0);
    bool seenByPattern = false;
    for (int i = 0; i < 100 && !seenByPattern; ++i) {
        for (const std::string& line : kovrel::pgrepLines("appbase_decoy", false))
            seenByPattern = seenByPattern || kovrel::pidFromLine(line) == pid;
        if (!seenByPattern)
            usleep(20000);
    }
    EXPECT_TRUE(seenByPattern);
    for (const std::string& line : kovrel::pgrepLines("appbase_decoy", true))
        EXPECT_NE(kovrel::pidFromLine(line), pid);
    EXPECT_TRUE(kovrel::processHasName(pid, "appbase_decoy2"));
    EXPECT_FALSE(kovrel::processHasName(pid, "appbase_decoy"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(SignalPipe, EachSignalReachesItsFunctionOnTheEventLoop)
{
    static int argc = 1;
    static char name[] = "scanapp_util_appbase";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<int> got;
    ASSERT_TRUE(kovrel::installSignalPipe(SIGRTMIN + 1, [&](int s) { got.push_back(s); }));
    ASSERT_TRUE(kovrel::installSignalPipe(SIGUSR2, [&](int s) { got.push_back(-s); }));
    raise(SIGRTMIN + 1);
    raise(SIGUSR2);
    // Nothing runs inside the handler: only the event loop delivers.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<int>{SIGRTMIN + 1, -SIGUSR2}));
    EXPECT_FALSE(kovrel::installSignalPipe(0, [](int) {}));
}

TEST(UserFolders, DataFolderRules)
{
    TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    const QString fallback = root + "/home/.fallback";
    QDir().mkpath(root + "/home");

    bool usedFallback = true;
    // Absent: made 0700 and used.
    EXPECT_EQ(kovrel::ensureUserDataFolder(root + "/fresh", fallback, &usedFallback), root + "/fresh");
    EXPECT_FALSE(usedFallback);
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Existing own folder: used as it is.
    EXPECT_EQ(kovrel::ensureUserDataFolder(root + "/fresh", fallback, &usedFallback), root + "/fresh");

    // A link or a file under the user's name sends the data to the fallback.
    QDir().mkpath(root + "/elsewhere");
    ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/linked").c_str()), 0);
    ASSERT_TRUE(writeFile(dir.file("plain"), "x"));
    for (const char* planted : {"/linked", "/plain"}) {
        EXPECT_EQ(kovrel::ensureUserDataFolder(root + planted, fallback, &usedFallback), fallback) << planted;
        EXPECT_TRUE(usedFallback);
    }
    ASSERT_EQ(stat(fallback.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Neither possible: empty.
    EXPECT_TRUE(kovrel::ensureUserDataFolder(root + "/plain", root + "/plain/x", &usedFallback).isEmpty());
}

}  // namespace
