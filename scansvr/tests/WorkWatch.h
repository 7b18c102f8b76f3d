// Work the receiver tells its observers of, for tests: how much of each kind and the threads that did it, and a hold
// that keeps work of a kind waiting on its thread until the test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <condition_variable>
#include <functional>
#include <mutex>

class QThread;

class WorkWatch {
public:
    // Work of kind begins on this thread: counted, and kept waiting while kind is held (at most 30 s, so that work
    // held on the thread that should have handed it over still ends).
    void seen(int kind);

    // Work of kind begun since the start or the last reset, and the threads that did it.
    int count(int kind);
    QSet<QThread*> threads(int kind);
    // Forgets what was seen and lets every held piece of work go.
    void reset();
    // From now on work of kind waits where it begins until release().
    void hold(int kind);
    // Pieces of work waiting at the hold now.
    int held();
    // Lets the held work go; nothing is held after it.
    void release();

    // Holds work of kind, then runs act: the work must reach its hold while the GUI thread, back from act, handles
    // events (a timer's), and is then let go. What was seen before goes.
    ::testing::AssertionResult heldWhileTheGuiThreadRuns(int kind, const std::function<void()>& act);
    // Work of kind was done since the last reset, none of it on the GUI thread.
    ::testing::AssertionResult doneOffTheGuiThread(int kind);

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    QHash<int, int> m_counts;
    QHash<int, QSet<QThread*>> m_threads;
    QSet<int> m_holding;
    quint64 m_releases = 0;
    int m_waiting = 0;
};
