// Waits for the windows of a Qt widget test: shown on the screen, and taking the keyboard.
//
// Takes: a widget the test has shown (its window counts) and a limit in milliseconds, scaled as every limit of
// testing/Waits.h. Gives: success once the window is in that state, its events handled meanwhile; otherwise a
// failure naming the state and the window's class. Offscreen and on a private X server alike.
#pragma once

#include "testing/QtWaits.h"

class QWidget;

namespace kovrel_testing {

// The window is exposed: shown, with its first paint asked for.
::testing::AssertionResult waitForWindowExposed(QWidget* widget, int limitMs = kDefaultWaitMs);
// The window is the active one: the keys typed now go to it.
::testing::AssertionResult waitForWindowActive(QWidget* widget, int limitMs = kDefaultWaitMs);

// For a test whose windows are on an X server ($DISPLAY, testing/Xvfb.h): waits until this process has
// handled every event the server sent it so far, the input of an outside tool that has ended (xdotool)
// included, told by a mark that the server delivers to the widget's window after them; then delivers
// what that handling posted and has the server draw it, so that a screenshot taken now shows it.
::testing::AssertionResult waitForXEventsHandled(QWidget* widget, int limitMs = kDefaultWaitMs);

}  // namespace kovrel_testing
