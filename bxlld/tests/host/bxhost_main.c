/* bxhost: drives libbxdrv from the command line, as a host program would. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bxhost.h"

static void printStatusEx(const JobStateEx* ex)
{
    printf("job state %d, pages %u, blank %u, box %u, document %u, name \"%s\", type \"%s\", reason \"%s\"\n",
           (int)ex->jobState, ex->pages, ex->blankPages, ex->mboxInfo.number, ex->mboxInfo.documentID, ex->jobName,
           ex->jobType, ex->stateReason);
}

static int printImage(BxApi* api, void* handle, const char* dest)
{
    int count = 0;
    DavFile* pages = api->getLatestImage(handle, dest, &count);
    for (int i = 0; i < count; ++i)
        printf("page %s: %s\n", pages[i].filename, pages[i].localHref);
    printf("%d pages\n", count);
    free(pages);
    return count > 0 ? 0 : 1;
}

static int usage(void)
{
    fprintf(stderr,
            "usage: bxhost LIBRARY ADDRESS scan|abort|status|statusex|image DEST|session DEST\n"
            "  scan      empties mailbox 200 and starts an A4 colour scan into it\n"
            "  image     downloads the newest mailbox file to DEST and lists its page files\n"
            "  session   scan, follow the job (at most 60 s), then image, on one handle\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    BxApi api;
    char why[512];
    if (bxhost_load(&api, argv[1], why, sizeof why) != 0) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], why);
        return 1;
    }
    void* handle = api.getBXHandle(argv[2]);
    if (handle == NULL) {
        fprintf(stderr, "no handle\n");
        return 1;
    }
    const char* cmd = argv[3];
    int rc = 0;
    if (strcmp(cmd, "scan") == 0) {
        BXParams params;
        JobState state = UnknowError;
        bxhost_default_params(&params);
        api.startScan(handle, &params, &state);
        printf("scan state %d\n", (int)state);
        rc = state == Completed ? 0 : 1;
    } else if (strcmp(cmd, "abort") == 0) {
        printf("abort %d\n", (int)api.abortScan(handle));
    } else if (strcmp(cmd, "status") == 0) {
        JobState state = UnknowError;
        api.getJobStatus(handle, &state);
        printf("job state %d\n", (int)state);
    } else if (strcmp(cmd, "statusex") == 0) {
        JobStateEx ex;
        api.getJobStatusEx(handle, &ex);
        printStatusEx(&ex);
    } else if (strcmp(cmd, "image") == 0 && argc > 4) {
        rc = printImage(&api, handle, argv[4]);
    } else if (strcmp(cmd, "session") == 0 && argc > 4) {
        BXParams params;
        JobState state = UnknowError;
        bxhost_default_params(&params);
        api.startScan(handle, &params, &state);
        printf("scan state %d\n", (int)state);
        rc = 1;
        if (state == Completed) {
            for (int tries = 0; tries < 60; ++tries) {
                api.getJobStatus(handle, &state);
                printf("job state %d\n", (int)state);
                if (state != Processing && state != Paused)
                    break;
                sleep(1);
            }
            JobStateEx ex;
            api.getJobStatusEx(handle, &ex);
            printStatusEx(&ex);
            rc = printImage(&api, handle, argv[4]);
        }
    } else {
        rc = usage();
    }
    api.freeBXHandle(handle);
    bxhost_unload(&api);
    return rc;
}
