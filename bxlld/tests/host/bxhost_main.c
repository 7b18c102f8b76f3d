/* bxhost: drives libbxdrv from the command line, as a host program would. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bxhost.h"

static long long nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static long long nowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The host's record of the exchange under way, kept by the watch it hands the library: how many reads it had and
 * the longest it went without one (from its start to the first read, between two reads, from the last one to its
 * end). The exchanges run one at a time, on the thread that calls. */
typedef struct ExchangeRecord {
    long long lastUs;
    long long longestUs;
    long reads;
} ExchangeRecord;

/* An exchange that ended on the silence limit gives its record as a result line. */
static void watchExchange(void* context, BXExchangeStep step)
{
    ExchangeRecord* r = (ExchangeRecord*)context;
    const long long now = nowUs();
    if (step == BXExchangeBegun) {
        r->lastUs = now;
        r->longestUs = 0;
        r->reads = 0;
        return;
    }
    if (now - r->lastUs > r->longestUs)
        r->longestUs = now - r->lastUs;
    r->lastUs = now;
    if (step == BXExchangeRead)
        ++r->reads;
    else if (step == BXExchangeSilent)
        printf("bxhost: silence limit met after %ld reads, the longest without a read %lld us\n", r->reads,
               r->longestUs);
}

/* Every result line starts with "bxhost: " (the library's own log lines go to standard output too). */
static void printStatusEx(const JobStateEx* ex)
{
    printf("bxhost: job state %d, pages %u, blank %u, box %u, document %u, name \"%s\", type \"%s\", reason \"%s\"\n",
           (int)ex->jobState, ex->pages, ex->blankPages, ex->mboxInfo.number, ex->mboxInfo.documentID, ex->jobName,
           ex->jobType, ex->stateReason);
}

static int printImage(BxApi* api, void* handle, const char* dest)
{
    int count = 0;
    DavFile* pages = api->getLatestImage(handle, dest, &count);
    for (int i = 0; i < count; ++i)
        printf("bxhost: page %s: %s %s\n", pages[i].filename, pages[i].pixelSize, pages[i].localHref);
    printf("bxhost: %d pages\n", count);
    free(pages);
    return count > 0 ? 0 : 1;
}

/* The most memory this process has had resident, in KiB (VmHWM); -1 when unknown. */
static long peakKb(void)
{
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    fclose(status);
    return kb;
}

static int usage(void)
{
    fprintf(stderr,
            "usage: bxhost LIBRARY ADDRESS COMMAND...\n"
            "commands, run in order on one handle:\n"
            "  scan          empties mailbox 200 and starts an A4 colour scan into it\n"
            "  abort         cancels the job of the last accepted scan\n"
            "  status        the job's state; statusex: its extended state\n"
            "  image DEST    downloads the newest mailbox file to DEST and lists its page files\n"
            "  session DEST  scan, follow the job (at most 60 s), then image\n"
            "  handle        frees the handle and makes a new one for ADDRESS\n"
            "Each command ends with a line \"bxhost: <command> took <ms> ms\", the run with\n"
            "\"bxhost: peak <KiB> KiB\" (the most memory it had resident). An exchange that ends on\n"
            "the silence limit gives \"bxhost: silence limit met after <n> reads, the longest\n"
            "without a read <us> us\".\n");
    return 2;
}

/* Runs one command; 0 when it did what was asked, 1 when the device said no, 2 for a bad command. */
static int run(BxApi* api, void* handle, const char* cmd, const char* dest)
{
    int rc = 0;
    if (strcmp(cmd, "scan") == 0) {
        BXParams params;
        JobState state = UnknowError;
        bxhost_default_params(&params);
        api->startScan(handle, &params, &state);
        printf("bxhost: scan state %d\n", (int)state);
        rc = state == Completed ? 0 : 1;
    } else if (strcmp(cmd, "abort") == 0) {
        printf("bxhost: abort %d\n", (int)api->abortScan(handle));
    } else if (strcmp(cmd, "status") == 0) {
        JobState state = UnknowError;
        api->getJobStatus(handle, &state);
        printf("bxhost: job state %d\n", (int)state);
    } else if (strcmp(cmd, "statusex") == 0) {
        JobStateEx ex;
        api->getJobStatusEx(handle, &ex);
        printStatusEx(&ex);
    } else if (strcmp(cmd, "image") == 0 && dest != NULL) {
        rc = printImage(api, handle, dest);
    } else if (strcmp(cmd, "session") == 0 && dest != NULL) {
        BXParams params;
        JobState state = UnknowError;
        bxhost_default_params(&params);
        api->startScan(handle, &params, &state);
        printf("bxhost: scan state %d\n", (int)state);
        rc = 1;
        if (state == Completed) {
            for (int tries = 0; tries < 60; ++tries) {
                api->getJobStatus(handle, &state);
                printf("bxhost: job state %d\n", (int)state);
                if (state != Processing && state != Paused)
                    break;
                sleep(1);
            }
            JobStateEx ex;
            api->getJobStatusEx(handle, &ex);
            printStatusEx(&ex);
            rc = printImage(api, handle, dest);
        }
    } else {
        return 2;
    }
    return rc;
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    setvbuf(stdout, NULL, _IOLBF, 0);
    BxApi api;
    char why[512];
    if (bxhost_load(&api, argv[1], why, sizeof why) != 0) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], why);
        return 1;
    }
    static ExchangeRecord record;
    if (api.setBXExchangeWatch != NULL)
        api.setBXExchangeWatch(watchExchange, &record);
    long long begin = nowMs();
    void* handle = api.getBXHandle(argv[2]);
    printf("bxhost: handle took %lld ms\n", nowMs() - begin);
    if (handle == NULL) {
        fprintf(stderr, "no handle\n");
        return 1;
    }
    int rc = 0;
    for (int i = 3; i < argc && rc != 2; ++i) {
        const char* cmd = argv[i];
        const int takesDest = strcmp(cmd, "image") == 0 || strcmp(cmd, "session") == 0;
        const char* dest = takesDest && i + 1 < argc ? argv[++i] : NULL;
        begin = nowMs();
        int result = 0;
        if (strcmp(cmd, "handle") == 0) {
            api.freeBXHandle(handle);
            handle = api.getBXHandle(argv[2]);
            if (handle == NULL) {
                fprintf(stderr, "no handle\n");
                return 1;
            }
        } else {
            result = run(&api, handle, cmd, dest);
        }
        printf("bxhost: %s took %lld ms\n", cmd, nowMs() - begin);
        if (result == 2)
            rc = usage();
        else if (result != 0)
            rc = 1;
    }
    api.freeBXHandle(handle);
    bxhost_unload(&api);
    printf("bxhost: peak %ld KiB\n", peakKb());
    return rc;
}
