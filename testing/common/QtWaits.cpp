// Waits for a state in tests of Qt code, with the events handled meanwhile.
#include "testing/QtWaits.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace kovrel_testing {

namespace {

// One step of a wait, as QTest::qWait takes it: the events there are, then a short pause.
void handleEventsForAStep()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(5);
}

}  // namespace

::testing::AssertionResult waitForQtState(const std::string& what, const std::function<bool()>& done, int limitMs)
{
    return waitForStateWith(what, done, limitMs, handleEventsForAStep);
}

void deliverPendingEvents()
{
    // Delivering an event may post another (a layout request posts a resize, which posts a repaint):
    // a few rounds take in those chains.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace kovrel_testing
