/* A host program's view of libbxdrv: loads it by name and reaches every function through dlsym. */
#include "bxhost.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Opens the driver library at run time, fills a BxApi table with its entry points, checks the
   binary layout of the shared records and supplies default scan settings. bxhost_load must succeed
   before a pointer in the table is called. bxhost_layout_errors and bxhost_default_params need no
   loaded library. RESOLVE returns -1 from the function around it, and since it turns the field
   name into the symbol name, such a field must be spelled exactly like its export. */
#define RESOLVE(api, name, why, whySize)                                            \
    do {                                                                            \
        *(void**)(&(api)->name) = dlsym((api)->lib, #name);                         \
        if ((api)->name == NULL) {                                                  \
            snprintf(why, whySize, "missing symbol %s", #name);                     \
            return -1;                                                              \
        }                                                                           \
    } while (0)

int bxhost_load(BxApi* api, const char* path, char* why, size_t whySize)
{
    /* Cleared first, so that after a failed dlopen bxhost_unload finds a null lib, and pointers
       not reached by a failed RESOLVE stay null. */
    memset(api, 0, sizeof *api);
    /* RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
       library's symbols out of the global scope, so lookups go through this handle. */
    api->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (api->lib == NULL) {
        snprintf(why, whySize, "%s", dlerror());
        return -1;
    }
    RESOLVE(api, getBXHandle, why, whySize);
    RESOLVE(api, maker, why, whySize);
    RESOLVE(api, freeBXHandle, why, whySize);
    RESOLVE(api, startScan, why, whySize);
    RESOLVE(api, abortScan, why, whySize);
    RESOLVE(api, getJobStatus, why, whySize);
    RESOLVE(api, getJobStatusEx, why, whySize);
    RESOLVE(api, getLatestImage, why, whySize);
    *(void**)(&api->setBXExchangeWatch) = dlsym(api->lib, "setBXExchangeWatch");
    /* A missing exchange watch is not an error: its pointer is null and callers must test it
       before use. */
    return 0;
}

void bxhost_unload(BxApi* api)
{
    if (api->lib != NULL)
        dlclose(api->lib);
    memset(api, 0, sizeof *api);
}

/* Works on the enclosing function's report, reportSize and errors, appending at the current end of
   the text. snprintf terminates what it writes, so used_ stays below reportSize and a full report
   only loses text while errors still counts. A BXParams of 116 bytes would add "sizeof(BXParams)
   is 116, not 120". */
#define EXPECT_LAYOUT(value, expected)                                                          \
    do {                                                                                        \
        size_t got_ = (size_t)(value);                                                          \
        if (got_ != (size_t)(expected)) {                                                       \
            size_t used_ = strlen(report);                                                      \
            snprintf(report + used_, reportSize - used_, "%s is %zu, not %zu\n", #value, got_, \
                     (size_t)(expected));                                                       \
            ++errors;                                                                           \
        }                                                                                       \
    } while (0)

int bxhost_layout_errors(char* report, size_t reportSize)
{
    int errors = 0;
    /* strlen in EXPECT_LAYOUT needs a terminated text from the start, so reportSize must be at
       least 1. */
    report[0] = '\0';
    EXPECT_LAYOUT(sizeof(uint), 4);
    EXPECT_LAYOUT(sizeof(ushort), 2);
    EXPECT_LAYOUT(sizeof(ColorMode), 4);
    EXPECT_LAYOUT(sizeof(JobState), 4);
    EXPECT_LAYOUT(sizeof(BXParams), 120);
    EXPECT_LAYOUT(offsetof(BXParams, InputMediumPos), 16);
    EXPECT_LAYOUT(offsetof(BXParams, Duplex), 32);
    EXPECT_LAYOUT(offsetof(BXParams, ScanFrom), 40);
    EXPECT_LAYOUT(offsetof(BXParams, HeadPosition), 48);
    EXPECT_LAYOUT(offsetof(BXParams, ImageMode), 56);
    EXPECT_LAYOUT(offsetof(BXParams, ColorMode), 72);
    EXPECT_LAYOUT(offsetof(BXParams, Resolution), 88);
    EXPECT_LAYOUT(offsetof(BXParams, LossyLevel), 104);
    EXPECT_LAYOUT(offsetof(BXParams, BlankImageCount), 106);
    EXPECT_LAYOUT(offsetof(BXParams, EnableBackgroundElimination), 108);
    EXPECT_LAYOUT(offsetof(BXParams, Reserved), 109);
    EXPECT_LAYOUT(sizeof(MailBoxJobInformation), 8);
    EXPECT_LAYOUT(offsetof(MailBoxJobInformation, documentID), 4);
    EXPECT_LAYOUT(sizeof(JobStateEx), 164);
    EXPECT_LAYOUT(offsetof(JobStateEx, pages), 4);
    EXPECT_LAYOUT(offsetof(JobStateEx, jobState), 8);
    EXPECT_LAYOUT(offsetof(JobStateEx, mboxInfo), 12);
    EXPECT_LAYOUT(offsetof(JobStateEx, stateReason), 20);
    EXPECT_LAYOUT(offsetof(JobStateEx, jobName), 84);
    EXPECT_LAYOUT(offsetof(JobStateEx, jobType), 148);
    EXPECT_LAYOUT(sizeof(DevInfo), 112);
    EXPECT_LAYOUT(offsetof(DevInfo, oid), 16);
    EXPECT_LAYOUT(offsetof(DevInfo, version), 80);
    EXPECT_LAYOUT(offsetof(DevInfo, sslStatus), 96);
    EXPECT_LAYOUT(sizeof(DavFile), 4344);
    EXPECT_LAYOUT(offsetof(DavFile, contentType), 24);
    EXPECT_LAYOUT(offsetof(DavFile, href), 40);
    EXPECT_LAYOUT(offsetof(DavFile, creationTime), 104);
    EXPECT_LAYOUT(offsetof(DavFile, lastModified), 136);
    EXPECT_LAYOUT(offsetof(DavFile, pages), 168);
    EXPECT_LAYOUT(offsetof(DavFile, colorDepth), 170);
    EXPECT_LAYOUT(offsetof(DavFile, colorMode), 172);
    EXPECT_LAYOUT(offsetof(DavFile, colorSpace), 176);
    EXPECT_LAYOUT(offsetof(DavFile, compression), 184);
    EXPECT_LAYOUT(offsetof(DavFile, origin), 192);
    EXPECT_LAYOUT(offsetof(DavFile, outputMediumSize), 200);
    EXPECT_LAYOUT(offsetof(DavFile, pixelSize), 216);
    EXPECT_LAYOUT(offsetof(DavFile, resolution), 232);
    EXPECT_LAYOUT(offsetof(DavFile, localHref), 248);
    EXPECT_LAYOUT(sizeof(MailBox), 68);
    /* parseFileList casts the first letter of the colour mode text to ColorMode, so these values
       must remain the character codes of M, G and C. */
    EXPECT_LAYOUT(BX_Mono, 77);
    EXPECT_LAYOUT(BX_Gray, 71);
    EXPECT_LAYOUT(BX_Color, 67);
    EXPECT_LAYOUT(CompletedWithError, 11);
    return errors;
}

void bxhost_default_params(BXParams* p)
{
    memset(p, 0, sizeof *p);
    strcpy(p->InputMediumSize, "A4");
    /* Duplex spans offsets 32 to 40, so the seven letters and the terminator fill it exactly; a
       longer word would run into ScanFrom. */
    strcpy(p->Duplex, "Simplex");
    strcpy(p->ScanFrom, "Front");
    strcpy(p->HeadPosition, "Top");
    strcpy(p->ImageMode, "Text");
    strcpy(p->ColorMode, "FullColor");
    strcpy(p->Resolution, "Dpi300");
    p->LossyLevel = 2;
    /* getScanTemplate turns -1 into an empty jt:BlankImageCount element, while 0 would be written
       as the number 0. */
    p->BlankImageCount = -1;
}
