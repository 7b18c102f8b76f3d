/* The steps of the library's exchanges with a device, for a test to watch: a watch handed in is told of each
 * step on the thread that takes it. Without one (the default) nothing is told and nothing is kept. */
#ifndef BXDRV_WATCH_H
#define BXDRV_WATCH_H

#include "bxdrv/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum BXExchangeStep {
    BXExchangeBegun = 0,  /* the exchange starts, and with it its first silence limit */
    BXExchangeRead = 1,   /* a read of the reply returned something */
    BXExchangeSilent = 2, /* the exchange ended on the silence limit */
    BXExchangeEnded = 3   /* the exchange ended otherwise: its whole reply, or another failure */
} BXExchangeStep;

typedef void (*BXExchangeWatch)(void* context, BXExchangeStep step);

/* Installs watch with its context (null: none); to be called while no exchange runs. */
BXDRV_API void setBXExchangeWatch(BXExchangeWatch watch, void* context);

#ifdef __cplusplus
}
#endif

#endif /* BXDRV_WATCH_H */
