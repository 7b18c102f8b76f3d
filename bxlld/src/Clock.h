// The driver's fixed waits (the exchange limits of Limits.h, the 16 s pause after a mailbox is made) on the one clock
// seam, and the watch a test may hand in to be told of the steps of every exchange (bxdrv/watch.h).
#pragma once

#include "bxdrv/watch.h"

#include <chrono>

namespace bxdrv {

// Length of one second of the driver's waits, as the clock in use (common/Clock.h) gives it:
// 1000 ms, unless the environment variable KOVREL_BXDRV_SECOND_MS (read once) or setSecond
// installs a clock whose second is shorter. Tests shorten it; nothing else does.
std::chrono::milliseconds second();
void setSecond(std::chrono::milliseconds length);

// How long an exchange may stay silent: 15 seconds.
std::chrono::milliseconds ioLimit();
// How long one exchange may take in all: a download into a file, or an exchange whose reply is held in memory.
std::chrono::milliseconds exchangeLimit(bool download);
// Sleeps the given number of seconds, resuming after signals for the time that remains.
void pauseSeconds(unsigned seconds);

// Installs watch with its context (null: none, the default), while no exchange runs.
void setExchangeWatch(BXExchangeWatch watch, void* context);
// Tells the watch in use, if any, of step.
void exchangeStep(BXExchangeStep step);

}  // namespace bxdrv
