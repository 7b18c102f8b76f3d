// The thread of a repeating network search.
#include "repeating_search.h"

#include <chrono>

#include "discovery_clock.h"
#include "discovery_log.h"
#include "interface.h"

namespace {

// The pause between two searches.
constexpr std::chrono::milliseconds kPause(500);

}  // namespace

void RepeatingSearch::startThread()
{
    // Set before the start, because run() returns at once when it finds the flag cleared.
    isRunning.store(true);
    if (!QThread::isRunning())
        start(QThread::InheritPriority);
}

void RepeatingSearch::stopThread()
{
    DLOG << QStringLiteral("%1::stopThread").arg(QLatin1String(metaObject()->className()));
    finish();
}

void RepeatingSearch::finish()
{
    // The flag must fall before the wait, or the loop would never end. The caller is held until
    // the current search and its pause are over.
    isRunning.store(false);
    wait();
    m_end.joined();
}

void RepeatingSearch::run()
{
    scope_guard end([this]() { m_end.mark(); });
    if (!isRunning.load())
        return;
    do {
        executeSearch();
        discovery_sleep(kPause);
    } while (isRunning.load());
}
