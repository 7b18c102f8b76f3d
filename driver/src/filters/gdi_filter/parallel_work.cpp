// Page work spread over the processor's cores.
#include "parallel_work.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

// The worker threads of the process and their queue of tasks.
class PageWorkers {
public:
    // Made at the first use and never taken down: its threads wait for
    // work until the process ends, and groups may still wait on it while
    // the program's static objects are destroyed.
    static PageWorkers& instance() {
        static PageWorkers* workers = new PageWorkers;
        return *workers;
    }

    void post(WorkGroup* group, std::function<void()> task) {
        std::unique_lock<std::mutex> hold(m_lock);
        start_threads();
        m_queue.emplace_back(group, std::move(task));
        ++group->m_pending;
        hold.unlock();
        m_taskReady.notify_one();
    }

    void wait(WorkGroup* group) {
        std::unique_lock<std::mutex> hold(m_lock);
        while (group->m_pending > 0) {
            // A task of the group that no worker has taken: run it here.
            const auto mine = std::find_if(m_queue.begin(), m_queue.end(),
                                           [group](const Task& t) { return t.first == group; });
            if (mine != m_queue.end()) {
                Task task = std::move(*mine);
                m_queue.erase(mine);
                run(hold, task);
                continue;
            }
            m_taskEnded.wait(hold);
        }
    }

private:
    using Task = std::pair<WorkGroup*, std::function<void()>>;

    PageWorkers() = default;

    // The threads, at the first task: as many as the processor has cores to
    // spare for the page, fewer where the system gives fewer.
    void start_threads() {
        if (m_started) return;
        m_started = true;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned helpers = std::min(cores, kMaxPageThreads) - 1;
        // The job's signals (cancel, keep-alive) stay with the flow's thread.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            for (unsigned i = 0; i < helpers; ++i) std::thread(&PageWorkers::work, this).detach();
        } catch (const std::system_error&) {
            // Fewer workers: the callers' waits do the rest.
        } catch (const std::bad_alloc&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void work() {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            while (m_queue.empty()) m_taskReady.wait(hold);
            Task task = std::move(m_queue.front());
            m_queue.pop_front();
            run(hold, task);
        }
    }

    // Runs a task without the lock and counts its end.
    void run(std::unique_lock<std::mutex>& hold, Task& task) {
        hold.unlock();
        task.second();
        task.second = nullptr;
        hold.lock();
        --task.first->m_pending;
        m_taskEnded.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_taskReady;
    std::condition_variable m_taskEnded;
    std::deque<Task> m_queue;
    bool m_started = false;
};

void WorkGroup::post(std::function<void()> task) { PageWorkers::instance().post(this, std::move(task)); }

void WorkGroup::wait() { PageWorkers::instance().wait(this); }
