// The one seam for the fixed waits and deadlines of printer discovery.
#pragma once

#include <chrono>

// Every fixed pause (the task queue's dispatch pass, polls for a USB reply)
// and every deadline armed by the transports (connect, write, read, the wait
// for a USB completion) asks this clock how long it really lasts. The
// installer uses the real durations; a test installs a clock that shortens
// them so that it need not wait for real.
class DiscoveryClock {
public:
    virtual ~DiscoveryClock() = default;
    // The real length of a wait whose nominal length is `nominal`.
    virtual std::chrono::nanoseconds real(std::chrono::nanoseconds nominal) { return nominal; }
    // The real length of a deadline (discovery_deadline) of nominal length;
    // the same as a wait unless a test keeps the deadlines that answering
    // peers must meet apart from the pauses it shortens.
    virtual std::chrono::nanoseconds deadline(std::chrono::nanoseconds nominal) { return real(nominal); }
};

// The clock in use (real durations unless a test installed another).
DiscoveryClock& discovery_clock();
// Installs clock (not owned); null restores real durations. Returns the
// clock installed before (null for the real one).
DiscoveryClock* set_discovery_clock(DiscoveryClock* clock);
// Sleeps for the real length of a nominal pause.
void discovery_sleep(std::chrono::nanoseconds nominal);
// The steady-clock time at which a deadline of nominal length armed now
// expires; it saturates at the clock's limits instead of overflowing.
std::chrono::steady_clock::time_point discovery_deadline(std::chrono::nanoseconds nominal);
