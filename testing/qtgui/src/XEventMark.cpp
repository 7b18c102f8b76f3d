// For Qt tests with their windows on an X server: a mark the server delivers after every event it has
// sent so far, and the wait until the test's event loop has handled it.
#include "testing/WindowWaits.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <atomic>
#include <cstdlib>

// Last: Xlib's macros (None, Status, Bool) would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <xcb/xproto.h>

namespace kovrel_testing {

namespace {

// Notes the mark with the given number when the event loop dispatches it.
class MarkSeen : public QAbstractNativeEventFilter {
public:
    MarkSeen(unsigned long type, long number) : m_type(type), m_number(number) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type == m_type && client->data.data32[0] == static_cast<uint32_t>(m_number))
            seen = true;
        return false;
    }
    bool seen = false;

private:
    const unsigned long m_type;
    const long m_number;
};

}  // namespace

::testing::AssertionResult waitForXEventsHandled(QWidget* widget, int limitMs)
{
    const char* display = std::getenv("DISPLAY");
    Display* x = display != nullptr ? XOpenDisplay(display) : nullptr;
    if (x == nullptr)
        return ::testing::AssertionFailure() << "cannot connect to the X server " << (display ? display : "(none)");
    static std::atomic<long> numbers{1};
    const long number = numbers++;
    const Atom type = XInternAtom(x, "_KOVREL_TEST_MARK", False);
    MarkSeen filter(type, number);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    // Sent after the outside tool's requests were handled: the server queues it behind their events.
    XEvent mark{};
    mark.xclient.type = ClientMessage;
    mark.xclient.window = static_cast<Window>(widget->window()->winId());
    mark.xclient.message_type = type;
    mark.xclient.format = 32;
    mark.xclient.data.l[0] = number;
    XSendEvent(x, mark.xclient.window, False, NoEventMask, &mark);
    XSync(x, False);
    XCloseDisplay(x);
    const ::testing::AssertionResult handled =
        waitForQtState("the X events sent so far handled", [&filter] { return filter.seen; }, limitMs);
    QCoreApplication::instance()->removeNativeEventFilter(&filter);
    // What the handling posted (repaints) delivered, and drawn by the server.
    deliverPendingEvents();
    QGuiApplication::sync();
    return handled;
}

}  // namespace kovrel_testing
