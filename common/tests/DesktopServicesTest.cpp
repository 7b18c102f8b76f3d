// What the desktop programs share on Qt: signals through the pipe to the event loop, the user's data folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <csignal>
#include <string>
#include <vector>

#include "common/SignalPipe.h"
#include "common/UserFolders.h"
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
