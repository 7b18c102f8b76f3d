// The views' work as the receiver tells it, for tests: its threads, and a hold.
#include "ViewWorkWatch.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "TestSupport.h"

namespace view_work {
namespace {

constexpr auto kLongestHold = std::chrono::seconds(30);

class Watch : public ViewWorkObserver {
public:
    void working(ViewWork kind) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++counts[int(kind)];
        threads[int(kind)].insert(QThread::currentThread());
        if (!holding.contains(int(kind)))
            return;
        const quint64 round = releases;
        ++waiting;
        released.wait_for(lock, kLongestHold, [&]() { return releases != round; });
        --waiting;
    }

    std::mutex mutex;
    std::condition_variable released;
    QHash<int, int> counts;
    QHash<int, QSet<QThread*>> threads;
    QSet<int> holding;
    quint64 releases = 0;
    int waiting = 0;
};

Watch& watch()
{
    static Watch* const installed = []() {
        auto* made = new Watch;
        setViewWorkObserver(made);
        return made;
    }();
    return *installed;
}

}  // namespace

int count(ViewWork kind)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.counts.value(int(kind));
}

QSet<QThread*> threads(ViewWork kind)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.threads.value(int(kind));
}

void reset()
{
    release();
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.counts.clear();
    w.threads.clear();
}

void hold(ViewWork kind)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.holding.insert(int(kind));
}

int held()
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.waiting;
}

void release()
{
    Watch& w = watch();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.holding.clear();
        ++w.releases;
    }
    w.released.notify_all();
}

::testing::AssertionResult heldWhileTheGuiThreadRuns(ViewWork kind, const std::function<void()>& act)
{
    reset();
    hold(kind);
    act();
    if (!scansvr_test::waitFor([]() { return held() > 0; })) {
        release();
        return ::testing::AssertionFailure() << "no work reached its hold after the GUI thread came back";
    }
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
    timer.start(1);
    const bool served = scansvr_test::waitFor([&ticks]() { return ticks >= 3; });
    const int stillHeld = held();
    release();
    if (!served || stillHeld == 0)
        return ::testing::AssertionFailure() << "the GUI thread handled " << ticks << " timer events while "
                                             << stillHeld << " pieces of work were held";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult doneOffTheGuiThread(ViewWork kind)
{
    const int done = count(kind);
    if (done == 0)
        return ::testing::AssertionFailure() << "no such work was done";
    if (threads(kind).contains(QCoreApplication::instance()->thread()))
        return ::testing::AssertionFailure() << "done on the GUI thread (" << done << " pieces in all)";
    return ::testing::AssertionSuccess() << done << " pieces";
}

}  // namespace view_work
