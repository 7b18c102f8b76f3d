// The views' work as the receiver tells it (Gui/ViewWork.h), for tests: the threads that did it, and a hold that
// keeps it waiting on its thread until the test lets it go. The observer is installed on first use and kept to the
// end of the program: workers may still run while it ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "Gui/ViewWork.h"

namespace view_work {

// Holds work of kind, then runs act: the work must reach its hold while the GUI thread, back from act, handles
// events (a timer's), and is then let go (at most 30 s later, so that work held on the thread that should have
// handed it over still ends). What was seen before goes.
::testing::AssertionResult heldWhileTheGuiThreadRuns(ViewWork kind, const std::function<void()>& act);
// Work of kind was done since the last heldWhileTheGuiThreadRuns, none of it on the GUI thread.
::testing::AssertionResult doneOffTheGuiThread(ViewWork kind);

// Whole page images prepared ahead for the views (Gui/PageImage.h): the most alive at once since the start or the
// last reset, and their bytes then (the most of each).
int mostPreparedPages();
qint64 mostPreparedBytes();
void resetPreparedPages();

}  // namespace view_work
