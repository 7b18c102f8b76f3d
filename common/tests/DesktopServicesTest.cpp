// What the desktop programs share on Qt: signals through the pipe to the event loop, programs followed from
// the event loop, the user's data folders.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "common/ProgramWatch.h"
#include "common/SignalPipe.h"
#include "common/UserFolders.h"
#include "testing/QtWaits.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

TEST(SignalPipe, EachSignalReachesItsFunctionOnTheEventLoop)
{
    static int argc = 1;
    static char name[] = "common_desktop_services";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<int> got;
    ASSERT_TRUE(kovrel::installSignalPipe(SIGRTMIN + 1, [&](int s) { got.push_back(s); }));
    ASSERT_TRUE(kovrel::installSignalPipe(SIGUSR2, [&](int s) { got.push_back(-s); }));
    raise(SIGRTMIN + 1);
    raise(SIGUSR2);
    // Nothing runs inside the handler: only the event loop delivers.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(kovrel_testing::waitForQtState("both signals delivered", [&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<int>{SIGRTMIN + 1, -SIGUSR2}));
    EXPECT_FALSE(kovrel::installSignalPipe(0, [](int) {}));
}

// The application object of one test: the watch reports from its event loop.
struct Application {
    int argc = 1;
    char name[24] = "common_desktop_services";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// Output (standard error merged) comes as it is written and all of it before the end, which carries the
// exit status; the event loop turns meanwhile; the watch then removes itself.
TEST(ProgramWatch, OutputThenEndWithoutHoldingTheLoop)
{
    Application a;
    TempDir dir;
    const std::string go = dir.file("go");
    QByteArray output;
    QByteArray outputAtEnd;
    int status = -2;
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
    tick.start(10);
    QPointer<kovrel::ProgramWatch> watch = kovrel::ProgramWatch::start(
        &a.app, {"/bin/sh", "-c", "echo one; while [ ! -e " + go + " ]; do sleep 0.01; done; echo two >&2; exit 3"},
        [&output](const QByteArray& bytes) { output += bytes; },
        [&](int s) {
            status = s;
            outputAtEnd = output;
        });
    ASSERT_FALSE(watch.isNull());
    EXPECT_TRUE(kovrel_testing::waitForQtState("the first line", [&output] { return output == "one\n"; }));
    // While the program runs on, the loop turns.
    EXPECT_TRUE(kovrel_testing::waitForQtState("ten turns of the loop", [&turns] { return turns > 10; }));
    EXPECT_EQ(status, -2);
    kovrel_testing::writeFile(go, "");
    ASSERT_TRUE(kovrel_testing::waitForQtState("the end", [&status] { return status != -2; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(outputAtEnd, "one\ntwo\n");
    EXPECT_TRUE(kovrel_testing::waitForQtState("the watch removed", [&watch] { return watch.isNull(); }));

    // Without an output handler the program keeps this process's channels; the end still comes.
    status = -2;
    ASSERT_NE(kovrel::ProgramWatch::start(&a.app, {"/bin/sh", "-c", "kill -9 $$"}, {}, [&status](int s) { status = s; }),
              nullptr);
    ASSERT_TRUE(kovrel_testing::waitForQtState("the end", [&status] { return status != -2; }));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A program that cannot start gives no watch and runs no handler; one whose watch goes first is left
// running and reaped when it ends.
TEST(ProgramWatch, NotStartedOrLeftRunning)
{
    Application a;
    bool called = false;
    auto mark = [&called](int) { called = true; };
    for (const char* program : {"sh", "/usr/bin/kovrel-no-such-program-xyz"}) {
        errno = 0;
        EXPECT_EQ(kovrel::ProgramWatch::start(&a.app, {program, "-c", "exit 0"}, {}, mark), nullptr) << program;
        EXPECT_NE(errno, 0) << program;
    }

    TempDir dir;
    const std::string pidFile = dir.file("pid");
    kovrel::ProgramWatch* watch =
        kovrel::ProgramWatch::start(&a.app, {"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec sleep 0.3"}, {}, mark);
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(kovrel_testing::waitForQtState("the program started",
                                               [&pidFile] { return !kovrel_testing::readFile(pidFile).empty(); }));
    delete watch;
    const std::string proc = "/proc/" + std::to_string(std::stoi(kovrel_testing::readFile(pidFile)));
    EXPECT_EQ(access(proc.c_str(), F_OK), 0);
    EXPECT_TRUE(kovrel_testing::waitForQtState("the program ended and reaped",
                                               [&proc] { return access(proc.c_str(), F_OK) != 0; }))
        << "left as a zombie";
    kovrel_testing::deliverPendingEvents();
    EXPECT_FALSE(called);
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
