/* A host program's view of libbxdrv: loads it by name and reaches every function through dlsym. */
#ifndef BXHOST_H
#define BXHOST_H

#include <stddef.h>

#include "bxdrv/common.h"
#include "bxdrv/watch.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BxApi {
    void* lib;
    void* (*getBXHandle)(const char* ipaddr);
    BXDriverHandle* (*maker)(const char* ipaddr);
    void (*freeBXHandle)(void* handle);
    int (*startScan)(void* handle, const BXParams* params, JobState* ret);
    char (*abortScan)(void* handle);
    int (*getJobStatus)(void* handle, JobState* ret);
    int (*getJobStatusEx)(void* handle, JobStateEx* ret);
    DavFile* (*getLatestImage)(void* handle, const char* dest, int* count);
    /* Null when the library has no exchange watch. */
    void (*setBXExchangeWatch)(BXExchangeWatch watch, void* context);
} BxApi;

/* dlopens the library at path and resolves the eight functions and the exchange watch, when there is one; 0 on
 * success, else the reason in why. */
int bxhost_load(BxApi* api, const char* path, char* why, size_t whySize);
void bxhost_unload(BxApi* api);

/* Checks the record layouts as a C compiler sees them; returns the number of
 * mismatches and describes them in report. */
int bxhost_layout_errors(char* report, size_t reportSize);

/* Settings of a plain A4 colour scan. */
void bxhost_default_params(BXParams* params);

#ifdef __cplusplus
}
#endif

#endif
