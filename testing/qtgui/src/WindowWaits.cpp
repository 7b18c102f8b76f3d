// Waits for the windows of a Qt widget test.
#include "testing/WindowWaits.h"

#include <QWidget>
#include <QWindow>

namespace kovrel_testing {

namespace {

// Builds the state text for a failure, such as "the window of QDialog exposed", from the class of
// the widget passed in, even if that is a child.
std::string named(QWidget* widget, const char* state)
{
    return std::string("the window of ") + widget->metaObject()->className() + " " + state;
}

}  // namespace

::testing::AssertionResult waitForWindowExposed(QWidget* widget, int limitMs)
{
    QWidget* window = widget->window();
    return waitForQtState(named(widget, "exposed"), [window] {
        // The handle is null until the native window is created, so it is tested first on each
        // check.
        return window->windowHandle() != nullptr && window->windowHandle()->isExposed();
    }, limitMs);
}

::testing::AssertionResult waitForWindowActive(QWidget* widget, int limitMs)
{
    QWidget* window = widget->window();
    return waitForQtState(named(widget, "active"), [window] { return window->isActiveWindow(); }, limitMs);
}

}  // namespace kovrel_testing
