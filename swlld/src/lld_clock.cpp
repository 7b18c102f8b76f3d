// The driver's clock names over the one clock seam: Sleep, GetTickCount and the clock in use.
#include "lld_env.h"
#include "scani_debug.h"

LldClock& lld_clock()
{
    return kovrel::clockInUse();
}

LldClock* lld_set_clock(LldClock* clock)
{
    return kovrel::setClock(clock);
}

void Sleep(UINT32 ms)
{
    lld_clock().sleepMs(ms);
}

UINT64 GetTickCount()
{
    return lld_clock().monotonicMs();
}
