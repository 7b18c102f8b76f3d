// Printer discovery's names for the one clock seam (common/Clock.h).
#pragma once

#include <chrono>

#include "common/Clock.h"

// Every fixed pause (the task queue's dispatch pass, polls for a USB reply)
// and every deadline armed by the transports (connect, write, read, the wait
// for a USB completion) asks this clock how long it really lasts. The
// installer uses the real durations; a test installs a clock that shortens
// them (real(), deadline()) so that it need not wait for real.
using DiscoveryClock = kovrel::Clock;

// The clock in use (real durations unless a test installed another).
inline DiscoveryClock& discovery_clock()
{
    return kovrel::clockInUse();
}
// Installs clock (not owned); null restores real durations. Returns the
// clock installed before (null for the real one).
inline DiscoveryClock* set_discovery_clock(DiscoveryClock* clock)
{
    return kovrel::setClock(clock);
}
// Sleeps for the real length of a nominal pause.
inline void discovery_sleep(std::chrono::nanoseconds nominal)
{
    kovrel::sleepFor(nominal);
}
// The steady-clock time at which a deadline of nominal length armed now
// expires; it saturates at the clock's limits instead of overflowing.
inline std::chrono::steady_clock::time_point discovery_deadline(std::chrono::nanoseconds nominal)
{
    return kovrel::deadlineFromNow(nominal);
}
