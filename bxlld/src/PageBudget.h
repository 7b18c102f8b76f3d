// The memory that the pages of one split may hold at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bxdrv {

// A number of bytes shared by the page tasks of one split. A task takes its page's share before it
// allocates and gives it back when its buffers are gone; tasks are served first come, first served.
// A page larger than the whole budget is served once no other page holds any, so it decodes alone.
class PageBudget {
public:
    explicit PageBudget(std::uint64_t bytes) : m_limit(bytes) {}
    PageBudget(const PageBudget&) = delete;
    PageBudget& operator=(const PageBudget&) = delete;

    // Holds bytes of the budget from construction to destruction.
    class Share {
    public:
        Share(PageBudget& budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) { budget.take(bytes); }
        ~Share() { m_budget.give(m_bytes); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        PageBudget& m_budget;
        std::uint64_t m_bytes;
    };

    std::uint64_t limit() const { return m_limit; }
    // The most bytes, and the most pages, held at once so far.
    std::uint64_t peakBytes() const;
    unsigned peakPages() const;
    // How many callers wait for their share now.
    unsigned waiting() const;

private:
    // Waits for the caller's turn and for room (or for no page holding any), then holds bytes.
    void take(std::uint64_t bytes);
    void give(std::uint64_t bytes);
    bool fits(std::uint64_t bytes) const;

    const std::uint64_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_nextTicket = 0;  // the turn the next caller of take() gets
    std::uint64_t m_serving = 0;     // the turn that may take now
    std::uint64_t m_held = 0;
    unsigned m_pages = 0;
    unsigned m_waiting = 0;
    std::uint64_t m_peakBytes = 0;
    unsigned m_peakPages = 0;
};

}  // namespace bxdrv
