// Waits for windows: a Qt test's own window with its events handled, and another program's window on a
// private X server, ready only while its event loop runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "testing/QtWaits.h"
#include "testing/TestEnv.h"
#include "testing/WindowWaits.h"
#include "testing/Xvfb.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the names of the C++ headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

TEST(QtWaits, EventsAreHandledWhileWaitingAndAStateNeverReachedIsNamed)
{
    bool fired = false;
    QTimer::singleShot(20, [&fired] { fired = true; });
    EXPECT_TRUE(kovrel_testing::waitForQtState("the timer fired", [&fired] { return fired; }));

    const ::testing::AssertionResult never = kovrel_testing::waitForQtState("the moon", [] { return false; }, 30);
    ASSERT_FALSE(never);
    EXPECT_NE(std::string(never.message()).find("still waiting for the moon"), std::string::npos) << never.message();

    QWidget window;
    window.show();
    EXPECT_TRUE(kovrel_testing::waitForWindowExposed(&window));
}

// kovrel_stalling_window on the server, its standard input held by the test.
class StallingWindow {
public:
    explicit StallingWindow(const std::string& display)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        const kovrel_testing::ExecVectors exec({kovrel_testing::programPath("kovrel_stalling_window")},
                                               {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}});
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(exec.argv()[0], exec.argv(), exec.envp());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    ~StallingWindow()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_input);
        close(m_output);
    }
    // Blocks until the window says it is shown.
    bool shown()
    {
        char text[7] = {};
        return m_pid > 0 && read(m_output, text, 6) == 6 && std::string(text) == "shown\n";
    }
    void release() { EXPECT_EQ(write(m_input, "x", 1), 1); }
    void end()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

// Stands for a window manager on the server: owns the screen's WM_S0 selection and, asked to, marks a window
// taken in (WM_STATE NormalState), as a manager does once it has framed and shown it.
class StandInManager {
public:
    explicit StandInManager(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (m_display == nullptr)
            return;
        m_owner = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "WM_S0", False), m_owner, CurrentTime);
        XSync(m_display, False);
    }
    ~StandInManager()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

    bool ok() const { return m_display != nullptr; }
    void takeIn(unsigned long window)
    {
        const Atom state = XInternAtom(m_display, "WM_STATE", False);
        const unsigned long value[2] = {NormalState, 0};
        XChangeProperty(m_display, window, state, state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value), 2);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_owner = 0;
};

// A window shown before the manager took the screen is not yet its own: the manager may still frame it
// (unmapping and mapping it again) and move it, and a click meanwhile can miss it.
TEST(XWindowReady, UnderAWindowManagerAWindowIsReadyOnlyOnceTheManagerTookItIn)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    kovrel_testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    StallingWindow program(x.display());
    ASSERT_TRUE(program.shown());
    program.release();
    const unsigned long window = x.windowAt(150, 150);
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(x.windowManagerRuns());
    EXPECT_TRUE(x.waitForWindowReady(window)) << "without a manager, shown and answering pings";

    StandInManager manager(x.display());
    ASSERT_TRUE(manager.ok());
    EXPECT_TRUE(x.windowManagerRuns());
    const ::testing::AssertionResult notTakenIn = x.waitForWindowReady(window, 300);
    ASSERT_FALSE(notTakenIn);
    EXPECT_NE(std::string(notTakenIn.message()).find("taken in by the window manager"), std::string::npos)
        << notTakenIn.message();
    EXPECT_FALSE(x.click(150, 150, 1, 300));

    manager.takeIn(window);
    EXPECT_TRUE(x.waitForWindowReady(window));
    EXPECT_TRUE(x.click(150, 150));
}

TEST(XWindowReady, AWindowIsReadyOnlyWhileItsProgramHandlesEvents)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    kovrel_testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.windowAt(150, 150), 0u);
    EXPECT_FALSE(x.click(150, 150, 1, 50)) << "no window there yet";
    StallingWindow program(x.display());
    ASSERT_TRUE(program.shown());
    const unsigned long window = x.windowAt(150, 150);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(x.windowAt(600, 600), 0u) << "beside the window";
    // Shown, but its event loop is held: no answer.
    const ::testing::AssertionResult stalled = x.waitForWindowReady(window, 300);
    ASSERT_FALSE(stalled);
    EXPECT_NE(std::string(stalled.message()).find("to answer a ping"), std::string::npos) << stalled.message();
    EXPECT_FALSE(x.waitForWindowsReady(300));
    EXPECT_FALSE(x.click(150, 150, 1, 300));
    program.release();
    EXPECT_TRUE(x.waitForWindowReady(window));
    EXPECT_TRUE(x.waitForWindowsReady());
    EXPECT_TRUE(x.click(150, 150));
    // A window that went away has nothing left to handle.
    program.end();
    EXPECT_TRUE(x.waitForInputHandled(window));
}

}  // namespace
