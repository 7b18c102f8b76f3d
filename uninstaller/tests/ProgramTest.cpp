// kv_uninstaller as a program, in a private PID namespace: headless removal at a text console, window mode,
// the installer check, one instance per user, and the three pages under a private X server.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "PidNamespace.h"
#include "UninstallFixture.h"
#include "testing/LockHolder.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Xvfb.h"

using kovrel_testing::readFile;
using uninstall_test::UninstallSandbox;

namespace {

using Queues = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// Polls until pred holds, at most timeoutMs (scaled); a failure names `what`, the state waited for.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& pred, int timeoutMs = 30000)
{
    return kovrel_testing::waitForState(what, pred, timeoutMs, 20);
}

// The id of the first visible window that xdotool finds on the display with the search arguments, 0
// when there is none.
unsigned long windowFound(const kovrel_testing::Xvfb& x, const std::vector<std::string>& search)
{
    std::vector<std::string> args{"env", "DISPLAY=" + x.display(), "xdotool", "search", "--onlyvisible"};
    args.insert(args.end(), search.begin(), search.end());
    std::string out;
    if (kovrel_testing::runProgram(args, &out) != 0 || out.empty())
        return 0;
    return std::stoul(out.substr(0, out.find('\n')));
}

class UninstallerProgram : public uninstall_test::SandboxSuite {
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "a private PID namespace needs root";
        SandboxSuite::SetUp();
        unlink(box().logFile().c_str());  // each program run opens it anew
        ASSERT_TRUE(ns->ok());
    }

    std::map<std::string, std::string> env(const std::string& display = "") const
    {
        std::map<std::string, std::string> e = box().environment();
        e["QT_QPA_PLATFORM"] = display.empty() ? "offscreen" : "xcb";
        if (!display.empty())
            e["DISPLAY"] = display;
        e["XDG_RUNTIME_DIR"] = box().root() + "/tmp";
        return e;
    }

    // A text console's environment: no display, and no Qt platform that would stand in for one.
    std::map<std::string, std::string> console() const
    {
        std::map<std::string, std::string> e = env();
        e.erase("QT_QPA_PLATFORM");
        return e;
    }

    pid_t run(const std::vector<std::string>& args, const std::string& display = "")
    {
        return start(args, env(display));
    }

    pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment)
    {
        std::vector<std::string> argv{kovrel_testing::programPath("kv_uninstaller")};
        argv.insert(argv.end(), args.begin(), args.end());
        return ns->start(argv, environment, box().root() + "/program-output.txt");
    }

    // A stand-in process with the given name (a copy of sleep) in the namespace.
    pid_t runNamed(const std::string& name)
    {
        const std::string copy = box().root() + "/" + name;
        if (access(copy.c_str(), X_OK) != 0) {
            kovrel_testing::writeFile(copy, readFile("/bin/sleep"));
            chmod(copy.c_str(), 0755);
        }
        return ns->start({copy, "600"}, env(), box().root() + "/program-output.txt");
    }

    std::string log() const { return readFile(box().logFile()); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    // A new namespace ends every program the old one holds.
    void renewNamespace() { ns = std::make_unique<PidNamespace>(); }

    std::unique_ptr<PidNamespace> ns = std::make_unique<PidNamespace>();
};

const Queues kMixedQueues = {
    {"exact", "Kovrel RX5120 Series PCL"},
    {"lower", "kovrel qe517n series"},
    {"blank", "Kovrel RX5120  Series PCL"},
    {"maker", "Other RX5120 Series PCL"},
    {"twice", "Kovrel RX6152QN Series PCL"},
};

TEST_F(UninstallerProgram, RemoveDeletesTheMakersQueuesWithoutAWindow)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"remove"}, {"remove", "Remove", "extra"}}) {
        ASSERT_TRUE(box().setQueues(kMixedQueues));
        ASSERT_TRUE(box().holdJob("exact"));
        runNamed("kv_addprinter");  // the installer does not stop it
        {
            kovrel_testing::LockHolder scan(box().scanLock());  // nor a running scan
            ASSERT_TRUE(scan.holding());
            const pid_t pid = start(args, console());
            EXPECT_EQ(PidNamespace::waitExit(pid, 60000), 0) << args.size();
        }
        unlink(box().scanLock().c_str());
        EXPECT_EQ(box().queues(), Names({"blank", "maker"}));
        // The queue in two groups went twice; the second attempt failed and was only logged.
        EXPECT_TRUE(logHas("shellCmd exit with err"));
        EXPECT_FALSE(logHas("the exist process id"));  // none of the window mode's steps
        EXPECT_TRUE(box().packageInstalled());
        unlink(box().logFile().c_str());
    }
}

// A maker's queue that CUPS will not delete: the program says which on standard error and fails.
TEST_F(UninstallerProgram, RemoveFailsNamingTheQueuesThatStay)
{
    ASSERT_TRUE(box().setQueues(kMixedQueues));
    box().setFlag("lpadmin-fails", true);
    const pid_t pid = start({"remove"}, console());
    const int status = PidNamespace::waitExit(pid, 60000);
    box().setFlag("lpadmin-fails", false);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(box().queues(), Names({"blank", "exact", "lower", "maker", "twice"}));
    const std::string said = readFile(box().root() + "/program-output.txt");
    for (const char* queue : {"exact", "lower", "twice"})
        EXPECT_NE(said.find(std::string("kv_uninstaller: ") + queue + "打印机删除失败\n"), std::string::npos)
            << queue << "\n" << said;
    EXPECT_EQ(said.find("blank"), std::string::npos) << said;
    EXPECT_TRUE(logHas("exact打印机删除失败")) << log();
}

// Names CUPS takes that are no UTF-8 reach lpadmin as the bytes CUPS gave, whatever the program's locale.
TEST_F(UninstallerProgram, RemoveDeletesQueuesWhoseNamesAreNoUtf8)
{
    const Queues queues = {
        {"q\xff" "z", "Kovrel RX5120 Series PCL"},
        {"q\xc3" "z", "Kovrel QE517N Series"},
        {"\xe9\x98\x9f\xe5\x88\x97", "Kovrel QE517N Series"},
        {"other", "Other X1 Series"},
    };
    for (const char* locale : {"C.UTF-8", "C"}) {
        ASSERT_TRUE(box().setQueues(queues));
        std::map<std::string, std::string> e = console();
        e["LC_ALL"] = locale;
        const pid_t pid = start({"remove"}, e);
        EXPECT_EQ(PidNamespace::waitExit(pid, 60000), 0) << locale;
        EXPECT_EQ(box().queues(), Names({"other"})) << locale << "\n" << box().lpadminCalls();
        unlink(box().logFile().c_str());
    }
}

TEST_F(UninstallerProgram, OtherFirstArgumentsOpenTheWindow)
{
    ASSERT_TRUE(box().setQueues({{"exact", "Kovrel RX5120 Series PCL"}}));
    for (const char* arg : {"Remove", "removeX", "remove "}) {
        renewNamespace();
        unlink(box().logFile().c_str());
        const pid_t pid = run({arg});
        ASSERT_TRUE(waitFor("the instance check finding no other",
                            [&]() { return logHas("the exist process id is -1."); }))
            << arg << "\n" << log();
        EXPECT_TRUE(PidNamespace::running(pid)) << arg;
        EXPECT_EQ(box().queues(), Names({"exact"}));
    }
}

TEST_F(UninstallerProgram, RunningInstallerOnlyShowsTheWarning)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    kovrel_testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    runNamed("kv_addprinter");
    const pid_t pid = run({}, x.display());
    ASSERT_TRUE(waitFor("the running installer found", [&]() { return logHas("the process(pid="); })) << log();
    // The box shown and waiting for the user: the program has done what it does before that.
    unsigned long box = 0;
    ASSERT_TRUE(waitFor("the warning box shown", [&]() {
        return (box = windowFound(x, {"--classname", "kv_uninstaller"})) != 0;
    })) << log() << x.state();
    ASSERT_TRUE(x.waitForWindowReady(box));
    EXPECT_TRUE(PidNamespace::running(pid));
    EXPECT_FALSE(logHas("the exist process id"));
    if (getenv("KOVREL_SCREENSHOT_DIR") != nullptr)
        x.screenshot(std::string(getenv("KOVREL_SCREENSHOT_DIR")) + "/uninstaller-installer-box.png");
}

TEST_F(UninstallerProgram, SecondStartBringsTheFirstWindowForward)
{
    const pid_t similar = runNamed("kv_uninstallerX");  // a pattern match, not this program
    const pid_t first = run({});
    ASSERT_TRUE(waitFor("the instance check finding no other", [&]() { return logHas("the exist process id is -1."); }))
        << log();
    const pid_t second = run({});
    EXPECT_EQ(PidNamespace::waitExit(second, 30000), 0);
    EXPECT_TRUE(waitFor("the first asked to show its window", [&]() { return logHas("ShowMainWindow sig = "); }))
        << log();
    EXPECT_TRUE(PidNamespace::running(first));
    EXPECT_TRUE(PidNamespace::running(similar));  // SIGRTMIN+1 went to the uninstaller only
}

// The three pages as the user meets them, clicked with xdotool; screenshots go to
// $KOVREL_SCREENSHOT_DIR when it is set.
TEST_F(UninstallerProgram, PagesUnderX)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    kovrel_testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    const char* shots = getenv("KOVREL_SCREENSHOT_DIR");
    auto shoot = [&](const std::string& name) {
        if (shots != nullptr)
            x.screenshot(std::string(shots) + "/" + name);
    };
    ASSERT_TRUE(box().setQueues({{"office", "Kovrel RX5120 Series PCL"},
                                 {"hall", "Kovrel QE517N Series"},
                                 {"print-room", "Kovrel T6047 Series"}}));
    box().setFlag("hold", true);
    const pid_t pid = run({}, x.display());
    // Shown once X has a visible window of the program that takes input.
    unsigned long window = 0;
    ASSERT_TRUE(waitFor("the uninstaller's window shown", [&]() {
        return (window = windowFound(x, {"--classname", "kv_uninstaller"})) != 0;
    })) << log() << readFile(box().root() + "/program-output.txt") << x.state();
    ASSERT_TRUE(x.waitForWindowReady(window)) << x.state();
    shoot("uninstaller-page0.png");

    // The window stands in the middle of the 1280 x 1024 screen; its uninstall button at (359, 411) in it.
    ASSERT_TRUE(x.click(346 + 359, 277 + 411));
    ASSERT_TRUE(waitFor("the package's removal begun", [&]() { return !box().pkexecArguments().empty(); })) << log();
    ASSERT_TRUE(x.waitForWindowReady(window));
    shoot("uninstaller-page1.png");
    // The package goes first: every queue was there while it went.
    EXPECT_EQ(box().queuesAtPurge(), "hall\noffice\nprint-room\n");
    box().setFlag("hold", false);
    ASSERT_TRUE(waitFor("the package removed", [&]() { return !box().packageInstalled(); })) << log();
    EXPECT_TRUE(waitFor("every queue removed", [&]() { return box().queues().empty(); })) << log();
    // The last page: the program has taken in the end of the removal.
    ASSERT_TRUE(waitFor("the uninstall's success logged", [&]() { return logHas("uninstall success"); })) << log();
    ASSERT_TRUE(x.waitForWindowReady(window));
    shoot("uninstaller-page2.png");
    EXPECT_TRUE(PidNamespace::running(pid));
}

}  // namespace
