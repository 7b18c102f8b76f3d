// The installer's process check by name with stand-in pgrep and ps, and SIGRTMIN+1 bringing the window forward.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "InstanceCheck.h"
#include "testing/QtWaits.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// Stand-in pgrep and ps at their places under a KOVREL_ROOT of their own,
// recording their arguments; others of the same names first on PATH mark it
// when they run (they never should).
struct FakeTools : kovrel_testing::StubPrograms {
    FakeTools(const std::string& pgrep, const std::string& ps)
    {
        setenv("KOVREL_ROOT", root.path().c_str(), 1);
        add(kovrel::Program::Pgrep, pgrep);
        add(kovrel::Program::Ps, ps);
        for (const char* name : {"pgrep", "ps"})
            add(name, "touch \"$FAKE_DIR/path-used\"\n");
    }
    ~FakeTools() { unsetenv("KOVREL_ROOT"); }
    std::string args() const { return calls(); }
    bool pathUsed() const { return std::ifstream(folder() + "/path-used").good(); }
    TempDir root{"uninstaller-tools"};
};

TEST(InstanceCheck, PatternOrExactNameAndTheLastProcessOfTheUser)
{
    FakeTools tools("printf '101\\n%s\\n  202 \\n303\\n' \"$FAKE_SELF\"\n",
                    "case \"$4\" in\n"
                    "101) echo \"  $FAKE_UID\";;\n"
                    "202) echo 4242;;\n"
                    "303) echo \"$FAKE_UID\";;\n"
                    "esac\n");
    EXPECT_EQ(GetPerPID("kv_addprinter"), 303);
    EXPECT_EQ(GetPerPID("kv_uninstaller", true), 303);
    const std::string args = tools.args();
    EXPECT_NE(args.find("pgrep kv_addprinter\n"), std::string::npos) << args;
    EXPECT_NE(args.find("pgrep -x kv_uninstaller\n"), std::string::npos) << args;
    EXPECT_NE(args.find("ps -o uid= -p 101\n"), std::string::npos) << args;
    EXPECT_NE(args.find("ps -o uid= -p 202\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("-p " + std::to_string(getpid()) + "\n"), std::string::npos) << args;  // itself skipped
    EXPECT_FALSE(tools.pathUsed());
}

TEST(InstanceCheck, NamesReachPgrepAsOneArgument)
{
    FakeTools tools("exit 1\n", "exit 1\n");
    EXPECT_EQ(GetPerPID("a b;touch \"$FAKE_DIR/x\""), -1);
    EXPECT_NE(tools.args().find("pgrep a b;touch \"$FAKE_DIR/x\"\n"), std::string::npos) << tools.args();
    EXPECT_FALSE(std::ifstream(std::string(getenv("FAKE_DIR")) + "/x").good());
}

TEST(InstanceCheck, UnknownOwnerIsAskedAgainThreeTimes)
{
    FakeTools tools("echo 555\n", "exit 1\n");  // the process has gone: ps prints nothing
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(GetPerPID("kv_addprinter"), -1);
    EXPECT_GE(timer.elapsed(), 2900);
    std::string args = tools.args();
    int asked = 0;
    for (std::size_t at = args.find("ps -o uid= -p 555"); at != std::string::npos;
         at = args.find("ps -o uid= -p 555", at + 1))
        ++asked;
    EXPECT_EQ(asked, 4);
}

TEST(InstanceCheck, SignalShowsTheRegisteredWindow)
{
    ShowMainWindow(SIGRTMIN + 1);  // nothing registered: nothing happens
    QWidget window;
    ASSERT_TRUE(InstallShowMainWindowHandler());
    raise(SIGRTMIN + 1);
    kovrel_testing::deliverPendingEvents();  // the handler's note of the signal taken in
    EXPECT_FALSE(window.isVisible());
    RegisterMainWindow(&window);
    raise(SIGRTMIN + 1);
    EXPECT_TRUE(kovrel_testing::waitForQtState("the registered window shown", [&] { return window.isVisible(); }));
    RegisterMainWindow(nullptr);
}

}  // namespace
