// The watchdog's counts of a test: the time its processes were held from a processor, and its slowdown.
#include "WatchdogCounts.h"

#include <algorithm>

namespace kovrel_testing {

StarvedCount::StarvedCount(std::int64_t startNs) : m_lastNs(startNs) {}

std::int64_t StarvedCount::look(std::int64_t atNs, const std::map<pid_t, std::uint64_t>& waits)
{
    std::uint64_t waited = 0;
    for (const auto& [task, wait] : waits) {
        const auto before = m_waits.find(task);
        waited += before != m_waits.end() && before->second <= wait ? wait - before->second : wait;
    }
    m_waits = waits;
    const std::int64_t sinceLastLook = std::max<std::int64_t>(0, atNs - m_lastNs);
    m_lastNs = atNs;
    // Tasks waiting side by side hold the test back no longer than the time that passed.
    m_starvedNs += static_cast<std::int64_t>(std::min(waited, static_cast<std::uint64_t>(sinceLastLook)));
    return m_starvedNs;
}

double Slowdown::at(std::int64_t wallNs, std::int64_t starvedNs)
{
    m_looks.push_back({wallNs, starvedNs});
    while (m_looks.size() > 2 && wallNs - m_looks[1].wallNs >= kRecentNs)
        m_looks.pop_front();
    const Look start{0, 0};
    return std::max({1.0, over(m_looks.front(), m_looks.back()), over(start, m_looks.back())});
}

double Slowdown::over(const Look& from, const Look& to)
{
    const double wall = static_cast<double>(to.wallNs - from.wallNs);
    const double runnable = wall - static_cast<double>(to.starvedNs - from.starvedNs);
    if (wall <= 0)
        return 1;
    return runnable > wall / kMost ? wall / runnable : kMost;
}

}  // namespace kovrel_testing
