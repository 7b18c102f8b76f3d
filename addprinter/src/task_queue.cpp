// The task queue's start, dispatcher and stop.
#include "task_queue.h"

#include <pthread.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>

#include "discovery_clock.h"

namespace {

constexpr unsigned long kMaxWorkers = 10;
constexpr unsigned long kMaxTaskId = 0xFFFF;
// The dispatcher's pause between two passes.
constexpr std::chrono::microseconds kDispatchPause(100);

}  // namespace

task_queue* task_queue::Instance()
{
    // A function-local static is built once even when several threads make the first call
    // together. Its destructor runs at program exit and stops a queue that is still running.
    static task_queue queue;
    return &queue;
}

task_queue::~task_queue()
{
    // The stop joins the dispatcher and the workers, so no thread uses the deque or the context
    // while they are dropped below.
    tq_stop();
    task_deque.clear();
    task_thread_v.clear();
    task_queue_hl.reset();
    // The guard refers to the context's executor and therefore goes before the context.
    task_work_guard.reset();
    task_io_context.reset();
}

void task_queue::tq_start(unsigned long&& n)
{
    std::lock_guard<std::mutex> life(life_mutex);
    if (task_queue_run.load()) {
        DLOG << "task queue is already running";
        n = task_thread_v.size();
        return;
    }
    // A request for 64 gives 10 workers and one for 4 gives 4. A request for 0 starts none and
    // ends in stop_locked() below.
    n = std::min(n, kMaxWorkers);
    task_io_context = std::make_shared<boost::asio::io_context>(static_cast<int>(n));
    // The guard counts as outstanding work. Without it, run() would return as soon as no task is
    // waiting and the workers would end.
    task_work_guard = std::make_shared<work_guard>(boost::asio::make_work_guard(*task_io_context));
    std::shared_ptr<boost::asio::io_context> context = task_io_context;
    for (unsigned long i = 0; i < n; ++i) {
        task_thread_v.emplace_back([context]() {
            pthread_setname_np(pthread_self(), "task-thread");
            context->run();
        });
    }
    tq_thread_v_check();
    // Set before the dispatcher starts, because tq_handle() returns after its first pass if it
    // reads false here.
    task_queue_run.store(true);
    task_queue_hl = std::make_shared<std::future<void>>(
        std::async(std::launch::async, &task_queue::tq_handle, this, context));
    if (task_thread_v.empty() || !task_queue_hl->valid()) {
        DLOG << "task_thread_v size < 0 || task_queue_hl is valid";
        // life_mutex is already held and is not recursive, so tq_stop() would deadlock here.
        stop_locked();
        return;
    }
    DLOG << "tq_start success";
}

void task_queue::tq_handle(std::shared_ptr<boost::asio::io_context> context)
{
    DLOG << "---tq_handle start---";
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(task_mutex);
            if (!task_deque.empty()) {
                std::shared_ptr<task_work> next = task_deque.front();
                task_deque.pop_front();
                // Logged before the hand-over: once posted, the task may run
                // and log at once, and its lines must follow this one.
                DLOG << "---asio post---";
                // The lambda shares ownership of the task, which keeps it alive until a worker has
                // run it.
                boost::asio::post(*context, [next]() { next->run(); });
            }
        }
        // The pause lies outside the lock, so that tq_push() can add tasks meanwhile.
        discovery_sleep(kDispatchPause);
        if (!task_queue_run.load()) {
            DLOG << "---tq_handle end---";
            return;
        }
    }
}

void task_queue::tq_stop()
{
    std::lock_guard<std::mutex> life(life_mutex);
    stop_locked();
}

// The caller holds life_mutex. The call must not come from a worker, which would then join itself.
// Each step tests its object first, so stopping a queue that never started is harmless.
void task_queue::stop_locked()
{
    // The context stops before the queue says it stopped: a task that waits for that word and returns must not let
    // its worker run a task still waiting in the context.
    if (task_io_context)
        task_io_context->stop();
    task_queue_run.store(false);
    if (task_work_guard && task_work_guard->owns_work())
        task_work_guard->reset();
    if (task_queue_hl) {
        std::shared_ptr<std::future<void>> dispatcher = std::move(task_queue_hl);
        task_queue_hl.reset();
        if (dispatcher->valid())
            dispatcher->get();
    }
    for (std::thread& worker : task_thread_v) {
        if (worker.joinable())
            worker.join();
    }
    task_thread_v.clear();
    DLOG << "tq_stop success";
}

void task_queue::tq_check_id()
{
    // tq_push() calls this with task_mutex held, after taking its id. The task that gets 65536
    // keeps it, the counter returns to 0, and the next task gets 1.
    if (task_id_counter.load() > kMaxTaskId)
        task_id_counter.store(0);
}

void task_queue::tq_thread_v_check()
{
    task_thread_v.erase(std::remove_if(task_thread_v.begin(), task_thread_v.end(),
                                       [](const std::thread& t) { return !t.joinable(); }),
                        task_thread_v.end());
    DLOG << "v size " << task_thread_v.size();
}
