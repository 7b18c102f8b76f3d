// The installer's process-wide task queue: numbered tasks run by a fixed set of worker threads.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "discovery_log.h"

class task_queue_test_access;

// Any thread adds a task (tq_push); a dispatcher thread hands the pending
// tasks, oldest first and at most one per pass, to an io_context that the
// worker threads ("task-thread") run. Long-running tasks keep one worker for
// their whole life; the queue must be stopped only after they have ended.
class task_queue {
public:
    // The abstract task: run() is called once, on a worker.
    class task_work {
    public:
        virtual void run() = 0;

    protected:
        // Tasks are made with std::make_shared of their concrete type and
        // destroyed as that type.
        ~task_work() = default;
    };

    // The task made from one callable F without arguments. A callable with a
    // result runs through a packaged task whose future the task holds; a
    // callable without result has none, and an exception it throws is
    // logged and goes no further.
    template <typename F>
    class task final : public task_work {
    public:
        using result_type = std::invoke_result_t<F&>;

        task(unsigned long id, F&& f);
        void run() override;
        // The callable's future; empty for a callable without result.
        std::shared_ptr<std::future<result_type>> result() const { return m_result; }

    private:
        std::function<void()> m_call;
        std::shared_ptr<std::future<result_type>> m_result;
        std::shared_ptr<unsigned long> m_id;
    };

    // What tq_push gives back: true/false (queued or not) for a callable
    // without result, else the task's future (empty when nothing was queued).
    template <typename F>
    using push_result = std::conditional_t<std::is_void_v<std::invoke_result_t<std::decay_t<F>&>>, bool,
                                           std::shared_ptr<std::future<std::invoke_result_t<std::decay_t<F>&>>>>;

    // The one queue, built on first use, not running.
    static task_queue* Instance();
    ~task_queue();
    task_queue(const task_queue&) = delete;
    task_queue& operator=(const task_queue&) = delete;

    // Starts min(n, 10) workers and the dispatcher; n receives the number
    // used. A start while the queue runs changes nothing.
    void tq_start(unsigned long&& n);
    // Adds a task made from f; any thread. Refused (false or an empty
    // pointer) while the queue does not run.
    template <typename F>
    push_result<F> tq_push(F&& f);
    // Stops the dispatcher and the workers and waits for them; the task a
    // worker is running finishes first, pending tasks stay unrun.
    void tq_stop();
    bool tq_running() const { return task_queue_run.load(); }

private:
    friend class task_queue_test_access;
    task_queue() = default;

    void tq_handle(std::shared_ptr<boost::asio::io_context> context);
    void tq_check_id();
    void tq_thread_v_check();
    void stop_locked();

    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::shared_ptr<boost::asio::io_context> task_io_context;
    std::shared_ptr<work_guard> task_work_guard;
    std::shared_ptr<std::future<void>> task_queue_hl;
    std::atomic<bool> task_queue_run{false};
    std::vector<std::thread> task_thread_v;
    std::deque<std::shared_ptr<task_work>> task_deque;
    std::mutex task_mutex;
    std::atomic<unsigned long> task_id_counter{0};
    // Serialises start and stop against each other.
    std::mutex life_mutex;
};

template <typename F>
task_queue::task<F>::task(unsigned long id, F&& f) : m_id(std::make_shared<unsigned long>(id))
{
    std::shared_ptr<unsigned long> idRef = m_id;
    if constexpr (std::is_void_v<result_type>) {
        auto fn = std::make_shared<F>(std::move(f));
        m_call = [fn, idRef]() {
            DLOG << "task queue start to run task id " << *idRef;
            try {
                (*fn)();
            } catch (const std::exception& e) {
                DLOG << "task id " << *idRef << " failed: " << e.what();
            } catch (...) {
                DLOG << "task id " << *idRef << " failed with an unknown exception";
            }
            DLOG << "task queue finish to run task id " << *idRef;
        };
    } else {
        // Both lines are written inside the task: once its result is ready,
        // a waiter may end the program, and nothing of the task may log after.
        auto packaged = std::make_shared<std::packaged_task<result_type()>>(
            [fn = std::move(f), idRef]() mutable -> result_type {
                DLOG << "task queue start to run task id " << *idRef;
                struct FinishLine {
                    const unsigned long& id;
                    ~FinishLine() { DLOG << "task queue finish to run task id " << id; }
                } finish{*idRef};
                return fn();
            });
        m_result = std::make_shared<std::future<result_type>>(packaged->get_future());
        m_call = [packaged]() { (*packaged)(); };
    }
    DLOG << "class task init success result type is : " << typeid(result_type).name() << " task id " << id;
}

template <typename F>
void task_queue::task<F>::run()
{
    if (!m_call)
        throw std::bad_function_call();
    m_call();
}

template <typename F>
task_queue::push_result<F> task_queue::tq_push(F&& f)
{
    using Fn = std::decay_t<F>;
    if (!task_queue_run.load()) {
        DLOG << "task_queue_run not active";
        return push_result<F>{};
    }
    std::lock_guard<std::mutex> lock(task_mutex);
    const unsigned long id = ++task_id_counter;
    auto made = std::make_shared<task<Fn>>(id, Fn(std::forward<F>(f)));
    task_deque.push_back(made);
    tq_check_id();
    if constexpr (std::is_void_v<typename task<Fn>::result_type>)
        return true;
    else
        return made->result();
}
