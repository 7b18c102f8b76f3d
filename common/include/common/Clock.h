// The one clock seam: the fixed pauses, time-outs and clock readings of the programs and drivers.
//
// Every fixed pause (a poll step, the wait before a retry), every deadline handed to a transport
// or a peer, and the monotonic and wall-clock readings that time-outs are measured on ask the
// clock in use. The programs use the real one; a test installs a subclass that shortens, records
// or steps the time so that it need not wait for real.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace kovrel {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds of a monotonic clock.
    virtual std::uint64_t monotonicMs();
    // Seconds since the epoch.
    virtual std::time_t wallSeconds();

    // The real length of a pause whose nominal length is `nominal`.
    virtual std::chrono::nanoseconds real(std::chrono::nanoseconds nominal) { return nominal; }
    // The real length of a deadline of nominal length (deadlineFromNow); the same as a pause
    // unless a test keeps the deadlines that answering peers must meet apart from the pauses it
    // shortens.
    virtual std::chrono::nanoseconds deadline(std::chrono::nanoseconds nominal) { return real(nominal); }

    // Suspends the calling thread for a pause of ms nominal milliseconds (its real length).
    virtual void sleepMs(std::uint32_t ms);
    // A pause of at most ms milliseconds that ends as soon as `ready` holds: called with `lock`
    // held on the mutex that guards what `ready` reads; `changed` is notified whenever that
    // changes. Returns ready(). This default pauses the whole time, as sleepMs does, with the
    // lock let go, and then looks; the real clock wakes on the notification instead.
    virtual bool waitMs(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
                        const std::function<bool()>& ready);
    // The time in milliseconds a blocking transfer may wait for a peer when the protocol allows
    // it ms milliseconds.
    virtual std::uint32_t peerWaitMs(std::uint32_t ms) { return ms; }
};

// The clock in use: the real one unless setClock installed another.
Clock& clockInUse();
// Installs clock (not owned); null restores the real one. Returns the clock installed before
// (null for the real one).
Clock* setClock(Clock* clock);

// Sleeps for the real length of a nominal pause.
void sleepFor(std::chrono::nanoseconds nominal);
// The steady-clock time at which a deadline of nominal length armed now expires; it saturates at
// the clock's limits instead of overflowing.
std::chrono::steady_clock::time_point deadlineFromNow(std::chrono::nanoseconds nominal);

}  // namespace kovrel
