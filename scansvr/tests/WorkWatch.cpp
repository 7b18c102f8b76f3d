// Work the receiver tells its observers of, for tests: counts, threads and a hold.
#include "WorkWatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>

#include "TestSupport.h"

namespace {

// The longest a piece of work is held (scaled, of the time the test could run) when the test never lets it go.
constexpr int kLongestHoldMs = 30000;

}  // namespace

// Counting comes before the hold, so a piece of work still waiting already shows in count() and
// threads().
void WorkWatch::seen(int kind)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_counts[kind];
    m_threads[kind].insert(QThread::currentThread());
    if (!m_holding.contains(kind))
        return;
    // Waiting for the release count to change, not for the kind to leave m_holding, frees this
    // thread even when the test calls release() and then hold() for the same kind before it wakes.
    const quint64 round = m_releases;
    ++m_waiting;
    kovrel_testing::waitOn("the held work let go", m_released, lock, [&]() { return m_releases != round; },
                           kLongestHoldMs);
    --m_waiting;
}

int WorkWatch::count(int kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts.value(kind);
}

QSet<QThread*> WorkWatch::threads(int kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.value(kind);
}

void WorkWatch::reset()
{
    // Called before the lock is taken: release() locks m_mutex itself, and one thread can't lock a
    // std::mutex twice.
    release();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts.clear();
    m_threads.clear();
}

void WorkWatch::hold(int kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding.insert(kind);
}

int WorkWatch::held()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

void WorkWatch::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding.clear();
        ++m_releases;
    }
    m_released.notify_all();
}

::testing::AssertionResult WorkWatch::heldWhileTheGuiThreadRuns(int kind, const std::function<void()>& act)
{
    // reset() has to come first, since it ends every hold and would undo the one set next.
    reset();
    hold(kind);
    act();
    // Work done on the GUI thread inside act() would sit in seen() until the hold's time limit and
    // then leave m_waiting at 0, so it ends up here as a failure.
    if (!scansvr_test::waitFor("a piece of work at its hold", [this]() { return held() > 0; })) {
        release();
        return ::testing::AssertionFailure() << "no work reached its hold after the GUI thread came back";
    }
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
    timer.start(1);
    const bool served = scansvr_test::waitFor("three timer ticks handled while the work is held",
                                              [&ticks]() { return ticks >= 3; });
    // Read before release() lets the number fall. With 0 here the hold had run out, and the ticks
    // would prove nothing.
    const int stillHeld = held();
    release();
    if (!served || stillHeld == 0)
        return ::testing::AssertionFailure() << "the GUI thread handled " << ticks << " timer events while "
                                             << stillHeld << " pieces of work were held";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WorkWatch::doneOffTheGuiThread(int kind)
{
    const int done = count(kind);
    // Without this check the empty thread set of a kind not seen would pass the one below.
    if (done == 0)
        return ::testing::AssertionFailure() << "no such work was done";
    if (threads(kind).contains(QCoreApplication::instance()->thread()))
        return ::testing::AssertionFailure() << "done on the GUI thread (" << done << " pieces in all)";
    return ::testing::AssertionSuccess() << done << " pieces";
}
