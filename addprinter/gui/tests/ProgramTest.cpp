// kv_addprinter as a program in a private PID namespace (and the test's own network namespace):
// the uninstaller refusal, one instance per user, the update mode beside it, the "root" argument,
// the system check, and the main window under Xvfb.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>

#include "PidNamespace.h"
#include "common/ProgramPaths.h"
#include "netns/NetNamespace.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"
#include "testing/Xvfb.h"

namespace {

bool g_namespace = false;

// Polls until pred holds, at most timeoutMs (scaled); a failure names `what`, the state waited for.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& pred, int timeoutMs = 30000)
{
    return kovrel_testing::waitForState(what, pred, timeoutMs, 20);
}

class InstallerProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getuid() != 0 || !g_namespace)
            GTEST_SKIP() << "a private PID and network namespace needs root";
        ASSERT_TRUE(ns->ok());
        ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", dir.file("root/tmp"), dir.file("root/usr/bin"),
                                              dir.file("run")}),
                  0);
        chmod(dir.file("run").c_str(), 0700);
        // The program finds its outside programs at their places under the root, none through PATH.
        for (kovrel::Program program : {kovrel::Program::Pgrep, kovrel::Program::Ps, kovrel::Program::Users})
            ASSERT_EQ(symlink(tablePath(program), place(program).c_str()), 0);
        setRelease("Distributor ID:\tTestOS\nDescription:\tTestOS 1\n");
    }

    static const char* tablePath(kovrel::Program program)
    {
        return kovrel::programTable()[static_cast<size_t>(program)].path;
    }
    std::string place(kovrel::Program program) const { return dir.file("root") + tablePath(program); }

    // The stand-in lsb_release prints this.
    void setRelease(const std::string& text)
    {
        const std::string path = place(kovrel::Program::LsbRelease);
        kovrel_testing::writeFile(path, "#!/bin/sh\ncat <<'END'\n" + text + "END\n");
        chmod(path.c_str(), 0755);
    }

    std::map<std::string, std::string> env(const std::string& display = "") const
    {
        // A desktop user's PATH, without /usr/sbin.
        return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb"},
                {"DISPLAY", display},
                {"KOVREL_ROOT", dir.file("root")},
                {"HOME", dir.path()},
                {"XDG_RUNTIME_DIR", dir.file("run")},
                {"USER", "tester"},
                {"LANG", "C.UTF-8"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus"},
                {"CUPS_SERVER", dir.file("run/no-cups.sock")}};
    }

    pid_t run(const std::vector<std::string>& args, const std::string& output, const std::string& display = "")
    {
        std::vector<std::string> argv{kovrel_testing::programPath("kv_addprinter")};
        argv.insert(argv.end(), args.begin(), args.end());
        return ns->start(argv, env(display), dir.file(output));
    }

    // A stand-in process with the given name (a copy of sleep) in the namespace.
    pid_t runNamed(const std::string& name)
    {
        const std::string copy = dir.file(name);
        if (access(copy.c_str(), X_OK) != 0) {
            kovrel_testing::writeFile(copy, kovrel_testing::readFile("/bin/sleep"));
            chmod(copy.c_str(), 0755);
        }
        return ns->start({copy, "600"}, env(), dir.file(name + ".out"));
    }

    std::string output(const std::string& name) const { return kovrel_testing::readFile(dir.file(name)); }
    bool has(const std::string& name, const std::string& text) const
    {
        return output(name).find(text) != std::string::npos;
    }

    kovrel_testing::TempDir dir{"addprinter-program"};
    std::unique_ptr<PidNamespace> ns = std::make_unique<PidNamespace>();
};

// The window under X: xdotool through the server of the test.
class Desktop {
public:
    Desktop() : ok(kovrel_testing::Xvfb::available() && kovrel_testing::haveProgram("xdotool")) {}
    bool xdotool(std::vector<std::string> args, std::string* out = nullptr)
    {
        // Each call is bounded, so an X server that stops answering fails one step, not the whole program.
        args.insert(args.begin(),
                    {"timeout", kovrel_testing::grownSecondsArg(10), "env", "DISPLAY=" + x->display(), "xdotool"});
        return kovrel_testing::runProgram(args, out) == 0;
    }
    bool start()
    {
        if (ok)
            x = std::make_unique<kovrel_testing::Xvfb>();
        return ok && x->ok();
    }
    // The top-left corner of the visible window named name.
    bool position(const std::string& name, int* left, int* top)
    {
        std::string id, geometry;
        if (!xdotool({"search", "--onlyvisible", "--name", name}, &id) || id.empty())
            return false;
        id = id.substr(0, id.find('\n'));
        if (!xdotool({"getwindowgeometry", id}, &geometry))
            return false;
        const size_t at = geometry.find("Position: ");
        return at != std::string::npos && sscanf(geometry.c_str() + at, "Position: %d,%d", left, top) == 2;
    }
    // Once the window there takes input; then until its program has handled the click.
    void click(int atX, int atY) { EXPECT_TRUE(x->click(atX, atY)) << "the click at " << atX << "," << atY; }
    // Whether a window of the class is shown, and then that its program takes input.
    bool shownClass(const std::string& className)
    {
        std::string id;
        if (!xdotool({"search", "--onlyvisible", "--classname", className}, &id) || id.empty())
            return false;
        return x->waitForWindowReady(std::stoul(id.substr(0, id.find('\n'))));
    }
    bool screenshot(const std::string& name)
    {
        EXPECT_TRUE(x->waitForWindowsReady()) << "before the screenshot " << name;
        return x->screenshot(kovrel_testing::screenshotDir("addprinter_window") + "/" + name);
    }

    bool ok;
    std::unique_ptr<kovrel_testing::Xvfb> x;
};

TEST_F(InstallerProgram, RunningUninstallerGetsItsBoxAndExitZero)
{
    Desktop desk;
    if (!desk.start())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    runNamed("kv_uninstaller");
    const pid_t pid = run({}, "refused.out", desk.x->display());
    int left = 0, top = 0;
    // The box's window title is the catalogue's text for "Dialog".
    ASSERT_TRUE(waitFor("the uninstaller-running box shown", [&] {
        return desk.position("卸载工具正在运行", &left, &top);
    })) << output("refused.out");
    desk.screenshot("uninstaller_running_box.png");
    desk.click(left + 1 + 314 + 43, top + 37 + 148 + 15);
    EXPECT_EQ(PidNamespace::waitExit(pid, 30000), 0) << output("refused.out");
    EXPECT_FALSE(has("refused.out", "startMonitorDevice"));
}

TEST_F(InstallerProgram, SecondStartRaisesTheFirstAndUpdateRunsBeside)
{
    const pid_t similar = runNamed("kv_addprinterX");  // a name that merely contains the program's
    const pid_t first = run({}, "first.out");
    ASSERT_TRUE(waitFor("the first installer watching devices", [&] {
        return has("first.out", "startMonitorDevice<-----");
    })) << output("first.out");
    const pid_t second = run({}, "second.out");
    EXPECT_EQ(PidNamespace::waitExit(second, 30000), 0) << output("second.out");
    EXPECT_TRUE(has("second.out", "the exist process id is"));
    EXPECT_TRUE(waitFor("the first installer asked to show its window", [&] {
        return has("first.out", "ShowMainWindow sig = ");
    })) << output("first.out");
    EXPECT_TRUE(PidNamespace::running(first));
    EXPECT_TRUE(PidNamespace::running(similar));  // SIGRTMIN+1 went to the installer only
    // The update mode runs whatever else runs.
    const pid_t update = run({"update"}, "update.out");
    EXPECT_EQ(PidNamespace::waitExit(update, 60000), 0) << output("update.out");
    EXPECT_TRUE(PidNamespace::running(first));
}

TEST_F(InstallerProgram, RootEndsThePackageInstallerAndStarts)
{
    const pid_t installer = runNamed("kylin-installer");
    const pid_t pid = run({"root"}, "root.out");
    EXPECT_EQ(PidNamespace::waitExit(installer, 30000), -2);  // SIGTERM
    ASSERT_TRUE(waitFor("the installer watching devices", [&] { return has("root.out", "startMonitorDevice<-----"); }))
        << output("root.out");
    EXPECT_TRUE(PidNamespace::running(pid));
}

TEST_F(InstallerProgram, ReleaseCheckRefusesOrGoesOn)
{
    struct Case {
        const char* release;
        bool refused;
    };
    const Case cases[] = {{"Distributor ID:\tSV\n", true}, {"Distributor ID:\tUos\n", false}, {"nothing\n", false}};
    Desktop desk;
    if (!desk.start())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    int n = 0;
    for (const Case& c : cases) {
        ns = std::make_unique<PidNamespace>();
        setRelease(c.release);
        const std::string out = "release" + std::to_string(n++) + ".out";
        const pid_t pid = run({}, out, desk.x->display());
        ASSERT_TRUE(waitFor("the release read", [&] { return has(out, "buffer:"); })) << output(out);
        if (c.refused) {
            // The box shown and waiting for the user: the program has done what it does before that.
            ASSERT_TRUE(waitFor("the refusal box shown", [&] { return desk.shownClass("kv_addprinter"); }))
                << output(out);
            EXPECT_TRUE(PidNamespace::running(pid));
            EXPECT_FALSE(has(out, "startMonitorDevice")) << c.release;
        } else {
            EXPECT_TRUE(waitFor("the installer watching devices", [&] { return has(out, "startMonitorDevice<-----"); }))
                << c.release << output(out);
        }
    }
}

TEST_F(InstallerProgram, MainWindowAndManualPageUnderX)
{
    Desktop desk;
    if (!desk.start())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const pid_t pid = run({}, "window.out", desk.x->display());
    int left = 0, top = 0;
    ASSERT_TRUE(waitFor("the installer's window shown", [&] { return desk.position("添加凯沃打印机", &left, &top); }))
        << output("window.out") << desk.x->state();
    // The first search ends with nothing found in the namespace.
    ASSERT_TRUE(waitFor("the first search's end",
                        [&] { return has("window.out", "NetworkPrinterManager completed"); }, 60000))
        << output("window.out");
    EXPECT_TRUE(desk.screenshot("program_add_page.png"));
    desk.click(left + 4 + 65, top + 41 + 132 + 19);  // "Manual Search"
    // The address field is on the manual page: typing before the page has changed would go nowhere.
    EXPECT_TRUE(waitFor("the manual page shown", [&] { return has("window.out", "changeListView<-------"); }))
        << output("window.out");
    desk.click(left + 139 + 80 + 100, top + 41 + 85 + 21);
    desk.xdotool({"type", "--delay", "20", "192.168.1.256"});
    EXPECT_TRUE(desk.screenshot("program_manual_page.png"));
    // The close button ends the program.
    desk.click(left + 1 + 676 + 12, top + 1 + 9 + 12);
    EXPECT_EQ(PidNamespace::waitExit(pid, 30000), 0) << output("window.out");
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    g_namespace = kovrel_testing::enterNewNetworkNamespace(&why);
    if (!g_namespace)
        fprintf(stderr, "no private network namespace: %s\n", why.c_str());
    return RUN_ALL_TESTS();
}
