// The hand-over between the GUI thread and a worker thread that runs passes while requests wait.
#pragma once

#include <QThread>

#include <mutex>

// A request stored while a pass runs or pauses is taken by the next pass;
// the thread is started only when it is not running and will not look again.
class PassGate {
public:
    // Stores a request with store() under the lock; true when the caller is
    // to (re)start the thread with startPasses.
    template <typename Store>
    bool request(Store store)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        store();
        if (m_active)
            return false;
        m_active = true;
        return true;
    }
    // Takes a waiting request with take() under the lock; when none waits
    // (take() gives false) the thread is marked as ending.
    template <typename Take>
    bool take(Take take)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (take())
            return true;
        m_active = false;
        return false;
    }
    // Runs f under the lock.
    template <typename F>
    auto locked(F f) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

private:
    mutable std::mutex m_mutex;
    bool m_active = false;  // a pass runs or the thread will look again
};

// Starts the thread's passes; a thread that has decided to end is let finish first.
inline void startPasses(QThread& thread)
{
    thread.wait();
    thread.start(QThread::InheritPriority);
}
