// Test helper: every worker of the process-wide pool held until released, so that tasks queued
// meanwhile wait their turn while the test looks or acts.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "common/ThreadPool.h"
#include "testing/Waits.h"

class PoolGate {
public:
    // Returns once every worker runs a task of the gate (each holds at most two minutes, scaled, of the time the test
    // could run).
    PoolGate()
    {
        const unsigned n = ThreadPool::instance().workerCount();
        m_opened = m_open.get_future().share();
        for (unsigned i = 0; i < n; ++i) {
            auto opened = m_opened;
            auto started = std::make_shared<std::promise<void>>();
            m_started.push_back(started->get_future());
            m_done.push_back(ThreadPool::instance().enqueue([opened, started]() {
                started->set_value();
                kovrel_testing::waitForReady("the gate open", opened, 120000);
            }));
        }
        for (auto& s : m_started)
            kovrel_testing::waitForReady("a worker held at the gate", s, 60000);
    }
    ~PoolGate() { release(); }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    // Lets the workers go on to the tasks queued behind the gate.
    void release()
    {
        if (!m_released) {
            m_open.set_value();
            m_released = true;
        }
        for (auto& d : m_done)
            kovrel_testing::waitForReady("a worker let go by the gate", d, 60000);
    }

private:
    std::promise<void> m_open;
    std::shared_future<void> m_opened;
    std::vector<std::future<void>> m_started;
    std::vector<std::future<void>> m_done;
    bool m_released = false;
};
