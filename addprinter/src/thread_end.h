// The end of a search thread, made visible to the thread that waited for it.
#pragma once

#include <mutex>

// The thread marks the end of its work as its last act; whoever waited for
// the thread (QThread::wait) then takes the same lock. Everything the thread
// did happens before what follows, also for a race checker that cannot see
// inside Qt's own wait.
class ThreadEnd {
public:
    void mark() { std::lock_guard<std::mutex> lock(m_mutex); }
    void joined() { std::lock_guard<std::mutex> lock(m_mutex); }

private:
    std::mutex m_mutex;
};
