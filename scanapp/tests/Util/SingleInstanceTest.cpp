// Tests of the single-instance helpers with stand-in pgrep and ps, and of the SIGRTMIN+1 path to the window.
#include "Util/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <string>

#include "LogCapture.h"
#include "testing/QtWaits.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// A private root for the fixed paths while a test runs.
struct PrivateRoot {
    TempDir dir{"kovrel-instance-root"};
    PrivateRoot() { setenv("KOVREL_ROOT", dir.path().c_str(), 1); }
    ~PrivateRoot() { unsetenv("KOVREL_ROOT"); }
};

// Stand-in pgrep and ps at their places under the private root, recording their arguments.
struct FakeTools : PrivateRoot, kovrel_testing::StubPrograms {
    FakeTools(const std::string& pgrep, const std::string& ps)
    {
        add(kovrel::Program::Pgrep, pgrep);
        add(kovrel::Program::Ps, ps);
    }
    std::string args() const { return calls(); }
};

TEST(SingleInstance, LastInstanceOfTheSameUserWins)
{
    FakeTools tools("printf '101\\n%s\\n  202 \\nabc\\n303\\n404\\n' \"$FAKE_SELF\"\n",
                    "case \"$4\" in\n"
                    "101) echo \"   $FAKE_UID\";;\n"
                    "202) echo 4242;;\n"
                    "303) echo \"$FAKE_UID\";;\n"
                    "404) ;;\n"
                    "esac\n");
    LogCapture capture;
    EXPECT_EQ(GetPerPID(), 303);
    const std::string args = tools.args();
    EXPECT_NE(args.find("pgrep -x kovrel_scan\n"), std::string::npos) << args;
    EXPECT_NE(args.find("ps -o uid= -p 101\n"), std::string::npos) << args;
    EXPECT_NE(args.find("ps -o uid= -p 0\n"), std::string::npos) << args;  // "abc" reads as 0
    EXPECT_EQ(args.find("-p " + std::to_string(getpid()) + "\n"), std::string::npos);  // itself skipped
    EXPECT_NE(capture.text().find("| src/main | func:GetPerPID | "), std::string::npos);
}

TEST(SingleInstance, NoOtherInstance)
{
    {
        FakeTools tools("echo \"$FAKE_SELF\"\n", "echo \"$FAKE_UID\"\n");
        EXPECT_EQ(GetPerPID(), -1);
    }
    {
        FakeTools tools("printf '77\\n'\n", "echo 4242\n");  // another user's only
        EXPECT_EQ(GetPerPID(), -1);
    }
    {
        FakeTools tools("exit 1\n", "exit 1\n");
        EXPECT_EQ(GetPerPID(), -1);
    }
}

TEST(SingleInstance, OwnerIsTheLastNumberPsPrints)
{
    {
        FakeTools tools("", "printf ' 5\\n 6\\n'\n");
        EXPECT_EQ(GetUidByPid(1), 6);
    }
    {
        FakeTools tools("", "exit 1\n");
        EXPECT_EQ(GetUidByPid(1), -1);
    }
    // The real ps on this process.
    EXPECT_EQ(GetUidByPid(getpid()), static_cast<int>(getuid()));
}

TEST(SingleInstance, SignalShowsTheWindowFromTheEventLoop)
{
    static int argc = 1;
    static char name[] = "scanapp_util_instance";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    LogCapture capture;

    InstallShowMainWindowHandler();
    // A request before the window exists waits until the event loop runs.
    raise(SIGRTMIN + 1);
    QWidget window;
    g_pMainWindow = &window;
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(kovrel_testing::waitForQtState("the window shown", [&]() { return window.isVisible(); }));
    EXPECT_NE(capture.text().find("| src/main | func:ShowMainWindow | "), std::string::npos) << capture.text();

    // Hidden again, and shown by the next signal.
    window.hide();
    raise(SIGRTMIN + 1);
    EXPECT_TRUE(kovrel_testing::waitForQtState("the window shown again", [&]() { return window.isVisible(); }));
    g_pMainWindow = nullptr;
}

}  // namespace
