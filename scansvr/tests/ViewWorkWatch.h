// The views' work as the receiver tells it (Gui/ViewWork.h), for tests: the threads that did it, and a hold that
// keeps it waiting on its thread until the test lets it go. The observer is installed on first use and kept to the
// end of the program: workers may still run while it ends.
#pragma once

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

#include "Gui/ViewWork.h"

class QThread;

namespace view_work {

// Work of kind begun since the start or the last reset, and the threads that did it.
int count(ViewWork kind);
QSet<QThread*> threads(ViewWork kind);
// Forgets what was seen and lets every held piece of work go.
void reset();
// From now on work of kind waits where it begins until release() (at most 30 s, so that work held on the thread
// that should have handed it over still ends).
void hold(ViewWork kind);
// Pieces of work waiting at the hold now.
int held();
// Lets the held work go; nothing is held after it.
void release();

// Holds work of kind, then runs act: the work must reach its hold while the GUI thread, back from act, handles
// events (a timer's), and is then let go. What was seen before goes.
::testing::AssertionResult heldWhileTheGuiThreadRuns(ViewWork kind, const std::function<void()>& act);
// Work of kind was done since the last reset, none of it on the GUI thread.
::testing::AssertionResult doneOffTheGuiThread(ViewWork kind);

// Whole page images prepared ahead for the views (Gui/PageImage.h): the most alive at once since the start or the
// last reset, and their bytes then (the most of each).
int mostPreparedPages();
qint64 mostPreparedBytes();
void resetPreparedPages();

}  // namespace view_work
