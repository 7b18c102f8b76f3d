// Waits for a state in tests of Qt code, with the events handled meanwhile.
#include "testing/QtWaits.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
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

::testing::AssertionResult waitForThreadEnd(const std::string& what, QThread& thread, int limitMs)
{
    return waitForStateWith(what, [&thread] { return thread.wait(0); }, limitMs,
                            [&thread] { thread.wait(kBlockingStepMs); });
}

::testing::AssertionResult waitForProgramStarted(QProcess& process, int limitMs)
{
    const ::testing::AssertionResult started = waitForStateWith(
        "the program started", [&process] { return process.state() != QProcess::Starting; }, limitMs,
        [&process] { process.waitForStarted(kBlockingStepMs); });
    if (started && process.state() == QProcess::NotRunning)
        return ::testing::AssertionFailure() << "the program could not start: " << process.errorString().toStdString();
    return started;
}

::testing::AssertionResult waitForProgramEnd(QProcess& process, int limitMs)
{
    return waitForStateWith("the program ended", [&process] { return process.state() == QProcess::NotRunning; },
                            limitMs, [&process] { process.waitForFinished(kBlockingStepMs); });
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
