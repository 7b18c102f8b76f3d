// Waits for a state in tests of Qt code: the events of the waiting thread go on being handled meanwhile.
//
// Takes: what is waited for (its name, for the failure message), a predicate, a limit in milliseconds that is
// scaled as every limit of testing/Waits.h is. Gives: success once the predicate holds; otherwise a failure that
// names the state and the time waited. Between two looks the calling thread's events (timers, queued signals,
// window events) are handled, with a pause of a few milliseconds, as QTest::qWait does. Library kovrel_testing_qtcore.
#pragma once

#include "testing/Waits.h"

class QProcess;
class QThread;

namespace kovrel_testing {

::testing::AssertionResult waitForQtState(const std::string& what, const std::function<bool()>& done,
                                          int limitMs = kDefaultWaitMs);

// Waits until a thread has ended (QThread::wait, a step at a time), as for a state: the calling thread's events are
// not handled meanwhile.
::testing::AssertionResult waitForThreadEnd(const std::string& what, QThread& thread, int limitMs = kDefaultWaitMs);

// Waits until a program started by QProcess runs (false when it could not start), or until it has ended, as for a
// state: the calling thread's events are not handled meanwhile.
::testing::AssertionResult waitForProgramStarted(QProcess& process, int limitMs = kDefaultWaitMs);
::testing::AssertionResult waitForProgramEnd(QProcess& process, int limitMs = kDefaultWaitMs);

// Handles the calling thread's events until none is left to deliver: posted events (layouts, queued
// signals, deferred deletes) and the window system's. Not a wait for time: what it does not find at once is
// not waited for.
void deliverPendingEvents();

}  // namespace kovrel_testing
