// Whether the programs' windows on a private X server take input: shown, and answering pings.
#include "testing/Xvfb.h"

#include "testing/RunProgram.h"

#include <unistd.h>

#include <atomic>
#include <vector>

// Last: Xlib's macros (None, Status, Bool) would clash with the names of the C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kovrel_testing {

namespace {

// X errors of the probes (a window that went away between two questions) are answers, not faults.
std::atomic<int> g_xErrors{0};
int noteXError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

// One connection to the server for the questions of one wait.
class XProbe {
public:
    explicit XProbe(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (m_display == nullptr)
            return;
        m_previousHandler = XSetErrorHandler(noteXError);
        m_root = DefaultRootWindow(m_display);
        m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        m_ping = XInternAtom(m_display, "_NET_WM_PING", False);
        m_wmState = XInternAtom(m_display, "WM_STATE", False);
        m_pid = XInternAtom(m_display, "_NET_WM_PID", False);
        m_managerSelection = XInternAtom(m_display, ("WM_S" + std::to_string(DefaultScreen(m_display))).c_str(), False);
        // The programs answer pings to the root window, for those who listen there to its structure or
        // that of its children (Qt's answer names the first, EWMH the second).
        XSelectInput(m_display, m_root, StructureNotifyMask | SubstructureNotifyMask);
    }
    ~XProbe()
    {
        if (m_display == nullptr)
            return;
        XCloseDisplay(m_display);
        XSetErrorHandler(m_previousHandler);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool connected() const { return m_display != nullptr; }

    bool shown(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // Whether a window manager has taken the screen: it owns the screen's WM_Sn selection.
    bool windowManagerRuns() { return XGetSelectionOwner(m_display, m_managerSelection) != None; }

    // Whether a window manager has named its supporting window on the root (_NET_SUPPORTING_WM_CHECK).
    bool supportingWindowSet()
    {
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        const bool set = XGetWindowProperty(m_display, m_root, check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                            &left, &data) == Success &&
                         data != nullptr && format == 32 && items == 1;
        if (data != nullptr)
            XFree(data);
        return set;
    }

    // Whether the window manager has taken the window in and shows it, as its own record says: the
    // WM_STATE it keeps on the window reads NormalState. A window that bypasses the manager
    // (override-redirect: menus, lists, balloons) is never taken in.
    bool managed(Window window)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, window, &attributes) == 0)
            return false;
        if (attributes.override_redirect)
            return true;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        bool normal = false;
        if (XGetWindowProperty(m_display, window, m_wmState, 0, 2, False, m_wmState, &type, &format, &items, &left,
                               &data) == Success &&
            data != nullptr && format == 32 && items >= 1)
            normal = *reinterpret_cast<unsigned long*>(data) == NormalState;
        if (data != nullptr)
            XFree(data);
        return normal;
    }

    bool answersPings(Window window)
    {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(m_display, window, &protocols, &count) == 0)
            return false;
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == m_ping;
        XFree(protocols);
        return found;
    }

    // The process that shows the window, as it says (0 when it does not).
    long processOf(Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        long pid = 0;
        if (XGetWindowProperty(m_display, window, m_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                               &data) == Success &&
            data != nullptr && format == 32 && items == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr)
            XFree(data);
        return pid;
    }

    // The program's window in a top-level window of the screen: itself, or under a window manager the
    // window inside its frame that carries WM_STATE.
    Window clientOf(Window topLevel)
    {
        const Window inside = findWithState(topLevel, 0);
        return inside != None ? inside : topLevel;
    }

    // The top-most shown top-level window that holds (x, y), None when there is none.
    Window topLevelAt(int x, int y)
    {
        Window child = None;
        int localX = 0, localY = 0;
        if (XTranslateCoordinates(m_display, m_root, m_root, x, y, &localX, &localY, &child) == 0)
            return None;
        return child;
    }

    // The shown top-level windows, bottom first.
    std::vector<Window> topLevels()
    {
        std::vector<Window> shownWindows;
        for (Window window : childrenOf(m_root)) {
            if (shown(window))
                shownWindows.push_back(window);
        }
        return shownWindows;
    }

    void sendPing(Window window, long stamp)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(m_ping);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

    // A ConfigureNotify sent to the window's own listeners, as a window manager sends it: the window at
    // (x, y) of the root with its present size. False when the window is gone.
    bool sendPlace(Window window, int x, int y)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, window, &attributes) == 0)
            return false;
        XEvent event{};
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.event = window;
        event.xconfigure.window = window;
        event.xconfigure.x = x;
        event.xconfigure.y = y;
        event.xconfigure.width = attributes.width;
        event.xconfigure.height = attributes.height;
        event.xconfigure.border_width = attributes.border_width;
        event.xconfigure.above = None;
        event.xconfigure.override_redirect = attributes.override_redirect;
        const bool sent = XSendEvent(m_display, window, False, StructureNotifyMask, &event) != 0;
        XFlush(m_display);
        return sent;
    }

    // Whether the answer to the ping with that stamp has come; reads every event that is there.
    bool pongCame(Window window, long stamp)
    {
        bool came = false;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            came = came || (event.type == ClientMessage && event.xclient.message_type == m_protocols &&
                            static_cast<Atom>(event.xclient.data.l[0]) == m_ping && event.xclient.data.l[1] == stamp &&
                            static_cast<Window>(event.xclient.data.l[2]) == window);
        }
        return came;
    }

private:
    std::vector<Window> childrenOf(Window window)
    {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> list;
        if (XQueryTree(m_display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
            list.assign(children, children + count);
            XFree(children);
        }
        return list;
    }

    Window findWithState(Window window, int depth)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        const bool hasState = XGetWindowProperty(m_display, window, m_wmState, 0, 0, False, AnyPropertyType, &type,
                                                 &format, &items, &left, &data) == Success &&
                              type != None;
        if (data != nullptr)
            XFree(data);
        if (hasState)
            return window;
        // A frame holds its client a level or two down.
        if (depth >= 3)
            return None;
        for (Window child : childrenOf(window)) {
            const Window found = findWithState(child, depth + 1);
            if (found != None)
                return found;
        }
        return None;
    }

    Display* m_display = nullptr;
    XErrorHandler m_previousHandler = nullptr;
    Window m_root = None;
    Atom m_protocols = None;
    Atom m_ping = None;
    Atom m_wmState = None;
    Atom m_pid = None;
    Atom m_managerSelection = None;
};

std::string hex(unsigned long window)
{
    char text[32];
    snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// Shown, taken in by the window manager when one runs, then two pings answered (or the window gone
// meanwhile when `mayClose`). Until the manager has taken a window in, it may still put it into a frame
// of its own, which unmaps and maps it again, and move it: a click meanwhile can miss it.
::testing::AssertionResult readyWindow(XProbe& x, Window window, int limitMs, bool mayClose)
{
    const std::string name = "window " + hex(window);
    if (!mayClose) {
        const ::testing::AssertionResult mapped =
            waitForState(name + " shown", [&] { return x.shown(window); }, limitMs);
        if (!mapped)
            return mapped;
    }
    if (x.windowManagerRuns()) {
        const ::testing::AssertionResult managed = waitForState(
            name + " taken in by the window manager (WM_STATE NormalState)",
            [&] { return x.managed(window) || (mayClose && !x.shown(window)); }, limitMs);
        if (!managed)
            return managed;
    }
    if (!x.shown(window) || !x.answersPings(window))
        return ::testing::AssertionSuccess();
    static std::atomic<long> stamps{1};
    for (int round = 0; round < 2; ++round) {
        const long stamp = stamps++;
        x.sendPing(window, stamp);
        const ::testing::AssertionResult answered = waitForState(
            "the program of " + name + " to answer a ping (its events handled)",
            [&] { return x.pongCame(window, stamp) || (mayClose && !x.shown(window)); }, limitMs);
        if (!answered)
            return answered;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult Xvfb::waitForWindowReady(unsigned long window, int limitMs) const
{
    XProbe x(m_display);
    if (!x.connected())
        return ::testing::AssertionFailure() << "cannot connect to the X server: " << state();
    return readyWindow(x, window, limitMs, false);
}

::testing::AssertionResult Xvfb::waitForInputHandled(unsigned long window, int limitMs) const
{
    XProbe x(m_display);
    if (!x.connected())
        return ::testing::AssertionFailure() << "cannot connect to the X server: " << state();
    return readyWindow(x, window, limitMs, true);
}

bool Xvfb::windowManagerRuns() const
{
    XProbe probe(m_display);
    return probe.connected() && probe.windowManagerRuns();
}

bool Xvfb::supportingWindowSet() const
{
    XProbe probe(m_display);
    return probe.connected() && probe.supportingWindowSet();
}

unsigned long Xvfb::windowAt(int x, int y) const
{
    XProbe probe(m_display);
    if (!probe.connected())
        return 0;
    const Window top = probe.topLevelAt(x, y);
    return top == None ? 0 : probe.clientOf(top);
}

::testing::AssertionResult Xvfb::click(int x, int y, int button, int limitMs) const
{
    const unsigned long window = windowAt(x, y);
    if (window == 0)
        return ::testing::AssertionFailure() << "no window at " << x << "," << y << " to click";
    const ::testing::AssertionResult ready = waitForWindowReady(window, limitMs);
    if (!ready)
        return ready;
    // The point is still on that window now that it takes input (not on another that came over it).
    const unsigned long there = windowAt(x, y);
    if (there != window)
        return ::testing::AssertionFailure() << "the window at " << x << "," << y << " was " << hex(window)
                                             << " and is " << hex(there) << " now that it takes input";
    RunSpec spec;
    spec.argv = {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)};
    spec.environment = {"DISPLAY=" + m_display};
    spec.mergeError = true;
    spec.timeoutMs = limitMs;
    const RunResult clicked = run(spec);
    if (!clicked.ok())
        return ::testing::AssertionFailure() << "xdotool could not click at " << x << "," << y << ": " << clicked.out;
    return waitForInputHandled(window, limitMs);
}

::testing::AssertionResult Xvfb::tellPlace(unsigned long window, int x, int y, int limitMs) const
{
    XProbe probe(m_display);
    if (!probe.connected())
        return ::testing::AssertionFailure() << "cannot connect to the X server: " << state();
    if (!probe.sendPlace(window, x, y))
        return ::testing::AssertionFailure() << "window " << hex(window) << " is gone";
    return readyWindow(probe, window, limitMs, false);
}

::testing::AssertionResult Xvfb::waitForWindowsReady(int limitMs) const
{
    XProbe x(m_display);
    if (!x.connected())
        return ::testing::AssertionFailure() << "cannot connect to the X server: " << state();
    for (Window top : x.topLevels()) {
        const Window window = x.clientOf(top);
        if (x.processOf(window) == getpid())
            continue;
        const ::testing::AssertionResult ready = readyWindow(x, window, limitMs, true);
        if (!ready)
            return ready;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kovrel_testing
