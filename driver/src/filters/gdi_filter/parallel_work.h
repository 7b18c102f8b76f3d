// Page work spread over the processor's cores: independent pieces of a
// page (its bands) done by a few threads that are made once, at the first
// piece of work, and kept for the rest of the process (one job).
#pragma once

#include <cstddef>
#include <functional>

// Threads used at most for the pieces of one page (the caller's among them).
constexpr unsigned kMaxPageThreads = 4;

// A set of tasks handed to the page workers, whose end can be waited for.
// Tasks of one group may run at the same time; the caller's thread helps
// with them while it waits. The job's signals stay with the caller's thread.
class WorkGroup {
public:
    WorkGroup() = default;
    // Waits for the group's tasks.
    ~WorkGroup() { wait(); }
    WorkGroup(const WorkGroup&) = delete;
    WorkGroup& operator=(const WorkGroup&) = delete;

    // Hands a task to the workers. Throws std::bad_alloc when it cannot be
    // kept; the task then does not run.
    void post(std::function<void()> task);
    // Runs tasks of the group that no worker has started on the calling
    // thread, then waits until every task of the group has ended.
    void wait();

private:
    friend class PageWorkers;
    size_t m_pending = 0;  // posted and not ended; under the workers' lock
};
