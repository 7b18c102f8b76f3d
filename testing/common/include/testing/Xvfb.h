// A private X server for tests that run real programs in windows, with screenshots.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "testing/Waits.h"

namespace kovrel_testing {

// Starts Xvfb on a free display, without TCP: a number drawn at random and
// free of lock and socket files, so that parallel test runs, also in
// namespaces of their own, never share one. The destructor ends it.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x1024x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return m_display; }
    bool ok() const { return !m_display.empty(); }

    // Writes a PNG of the whole screen (ImageMagick's import); false on failure. The file appears whole at once,
    // also where another run of the suite writes the same name; a test that looks at the picture reads it from
    // `picture` (the PNG's bytes as this call took them), never back from the file.
    bool screenshot(const std::string& pngPath, std::string* picture = nullptr) const;
    // For a failing test's message: whether the server still runs, and what it wrote.
    std::string state() const;

    // Waits until the window (an X window id, as xdotool prints it) is shown, taken in by the window
    // manager when one has the screen (it keeps WM_STATE NormalState on the window), and its program takes
    // input: the program answers a ping (_NET_WM_PING) only once its event loop has handled everything that came
    // before, and a second answer comes after the paint that those events asked for. A window whose program
    // does not take part in pings (it does not name them in WM_PROTOCOLS) is ready once shown. Waiting for a
    // window of this very process would wait for its own event loop: tests of Qt code in their own process
    // wait with testing/QtWaits.h instead.
    ::testing::AssertionResult waitForWindowReady(unsigned long window, int limitMs = kDefaultWaitMs) const;
    // After input sent to the window: until its program has handled it, the same way. A window that
    // closed meanwhile has nothing left to handle.
    ::testing::AssertionResult waitForInputHandled(unsigned long window, int limitMs = kDefaultWaitMs) const;
    // The same for every window that other processes show on the screen: before a screenshot, that each
    // has handled and painted what it was sent.
    ::testing::AssertionResult waitForWindowsReady(int limitMs = kDefaultWaitMs) const;
    // Whether a window manager has taken the screen (it owns the screen's WM_Sn selection). Start programs
    // only once it has: a window shown before is taken in later, at a moment of the manager's choosing.
    bool windowManagerRuns() const;
    // Starts openbox (found on PATH) on this screen with the entries ("NAME=value") added to its environment,
    // and waits until it has taken the screen: it owns the WM_Sn selection and has set its supporting window.
    // On a loaded machine its one attempt to connect can be refused and it ends: it is started again then.
    // Nothing is started while the one started before still runs. The failure names what openbox wrote.
    ::testing::AssertionResult startWindowManager(const std::vector<std::string>& environment = {},
                                                  int limitMs = kDefaultWaitMs);
    // Ends the openbox started here, if any (the destructor does too, before the server).
    void stopWindowManager();
    // The program window at (x, y) of the screen (the top-most there, inside a window manager's frame),
    // 0 when there is none.
    unsigned long windowAt(int x, int y) const;
    // Clicks at (x, y) of the screen with xdotool (button 1; 4 and 5 turn the wheel), once the program
    // window there takes input, and waits until its program has handled the click.
    ::testing::AssertionResult click(int x, int y, int button = 1, int limitMs = kDefaultWaitMs) const;
    // Tells the program of a window that the window stands at (x, y) of the screen, as a window manager
    // tells it (a synthetic ConfigureNotify of its present size), without moving it, and waits until the
    // program has handled that. A program that keeps what it is told then has a wrong record of its
    // window's place, as a reparenting window manager can leave it by chance: openbox puts a new frame at
    // the screen's origin and moves it into place afterwards, and a program that asked the server where its
    // window stood in between keeps the origin.
    ::testing::AssertionResult tellPlace(unsigned long window, int x, int y, int limitMs = kDefaultWaitMs) const;

    // Whether Xvfb (and, for screenshots, import) are installed.
    static bool available();

private:
    void start(const std::string& screen, unsigned number);
    // Whether a window manager has set the root window's _NET_SUPPORTING_WM_CHECK.
    bool supportingWindowSet() const;

    pid_t m_pid = -1;
    pid_t m_wmPid = -1;
    // openbox's standard output and error, kept in a file while the server runs.
    std::string m_wmLog;
    std::string m_display;
    // The server's standard error, kept in a file while it runs.
    std::string m_log;
};

// For a Qt test program that shows its windows on a private X server: when
// Xvfb and every named program are installed, starts one and points DISPLAY
// and QT_QPA_PLATFORM at it (call before the application is made). Null when
// the server cannot be had; the tests then skip.
std::unique_ptr<Xvfb> startXvfbForQt(std::initializer_list<const char*> programs,
                                     const std::string& screen = "1280x1024x24");

}  // namespace kovrel_testing
