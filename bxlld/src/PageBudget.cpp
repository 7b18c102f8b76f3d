// The memory that the pages of one split may hold at once.
#include "PageBudget.h"

#include <algorithm>

namespace bxdrv {

void PageBudget::take(std::uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t ticket = m_nextTicket++;
    // Only the oldest waiter may take, so a large page is not passed over by a stream of small ones.
    ++m_waiting;
    m_changed.wait(lock, [&] { return ticket == m_serving && (m_pages == 0 || fits(bytes)); });
    --m_waiting;
    ++m_serving;
    m_held += bytes;
    ++m_pages;
    m_peakBytes = std::max(m_peakBytes, m_held);
    m_peakPages = std::max(m_peakPages, m_pages);
    lock.unlock();
    m_changed.notify_all();  // the next turn may fit as well
}

bool PageBudget::fits(std::uint64_t bytes) const
{
    return m_held <= m_limit && bytes <= m_limit - m_held;
}

void PageBudget::give(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held -= bytes;
        --m_pages;
    }
    m_changed.notify_all();
}

std::uint64_t PageBudget::peakBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakBytes;
}

unsigned PageBudget::peakPages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakPages;
}

unsigned PageBudget::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

}  // namespace bxdrv
