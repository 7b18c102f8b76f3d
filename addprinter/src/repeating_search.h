// A network search that runs again and again on a thread of its own, with a
// pause between runs, until it is stopped.
#pragma once

#include <QThread>

#include <atomic>

#include "thread_end.h"

class RepeatingSearch : public QThread {
public:
    // Sets the running flag and starts the thread unless it runs.
    void startThread();
    // Clears the running flag and waits for the thread.
    void stopThread();
    bool getIsRunning() const { return isRunning.load(); }
    void setIsRunning(bool running) { isRunning.store(running); }

    // One search.
    virtual void executeSearch() = 0;

protected:
    RepeatingSearch() : QThread(nullptr) {}
    // Clears the running flag and waits for the thread, without a log line;
    // every derived destructor calls it first, so that the thread never runs
    // on into a half-destroyed search.
    void finish();
    void run() override;

    std::atomic<bool> isRunning{false};

private:
    ThreadEnd m_end;
};
