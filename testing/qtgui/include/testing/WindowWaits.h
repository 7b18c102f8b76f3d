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

}  // namespace kovrel_testing
