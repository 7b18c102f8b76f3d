/* Public interface of the mailbox scan driver libbxdrv: records, enumerations and the exported functions. */
#ifndef BXDRV_COMMON_H
#define BXDRV_COMMON_H

/* Every record has the natural C layout without padding; texts are
 * NUL-terminated and fill at most their array less one byte. */

#if defined(__GNUC__)
#define BXDRV_API __attribute__((visibility("default")))
#else
#define BXDRV_API
#endif

typedef unsigned int uint;
typedef unsigned short ushort;

/* Colour mode of a mailbox file: the ASCII code of the first letter of the
 * device's colour-mode word. */
typedef enum ColorMode {
    BX_Mono = 77,  /* 'M' */
    BX_Gray = 71,  /* 'G' */
    BX_Color = 67  /* 'C' */
} ColorMode;

/* Outcome of a job start, or the state of a running job. */
typedef enum JobState {
    UnknowError = 0,
    ConnectionRefused = 1,
    Unauthorized = 2,
    TooManyJobs = 3,
    UsePlaten = 4,
    InvalidJobFlow = 5,
    ServiceIsProcessing = 6,
    Paused = 7,
    CanceledBySystem = 8,
    Processing = 9,
    Completed = 10,
    CompletedWithError = 11
} JobState;

typedef JobState ScanState;

/* Scan settings passed to startScan (120 bytes). The texts use the device's
 * vocabulary and go into the scan request unchecked. */
typedef struct BXParams {
    char InputMediumSize[16];     /* "Custom" selects InputMediumPos */
    uint InputMediumPos[4];       /* x, y, width, height in mm */
    char Duplex[8];
    char ScanFrom[8];
    char HeadPosition[8];
    char ImageMode[16];
    char ColorMode[16];
    char Resolution[16];
    ushort LossyLevel;
    short BlankImageCount;        /* -1: empty element, < -1: left out */
    char EnableBackgroundElimination;
    char Reserved[11];
} BXParams;

/* Mailbox number and document id of a job's output (8 bytes). */
typedef struct MailBoxJobInformation {
    uint number;
    uint documentID;
} MailBoxJobInformation;

/* Extended job status (164 bytes). */
typedef struct JobStateEx {
    uint blankPages;
    uint pages;
    JobState jobState;
    MailBoxJobInformation mboxInfo;
    char stateReason[64];
    char jobName[64];
    char jobType[16];
} JobStateEx;

/* Device information kept by a handle (112 bytes). */
typedef struct DevInfo {
    char name[16];
    char oid[64];
    char version[16];
    char sslStatus[16];
} DevInfo;

/* One file of the mailbox, or one page file made from it (4344 bytes). */
typedef struct DavFile {
    char filename[24];
    char contentType[16];
    char href[64];
    char creationTime[32];
    char lastModified[32];
    ushort pages;
    ushort colorDepth;
    ColorMode colorMode;
    char colorSpace[8];
    char compression[8];
    char origin[8];
    char outputMediumSize[16];
    char pixelSize[16];
    char resolution[16];
    char localHref[4096];
} DavFile;

/* A mailbox on the device. */
typedef struct MailBox {
    int identifier;
    char boxName[64];
} MailBox;

#ifdef __cplusplus
template <class http_io>
class BXDriver;
class AsyncHttpIO;
typedef BXDriver<AsyncHttpIO> BXDriverHandle;

/* Compares the filename texts byte by byte. */
BXDRV_API bool operator<(const DavFile& a, const DavFile& b);

extern "C" {
#else
typedef struct BXDriverHandle BXDriverHandle;
#endif

/* Makes a handle for the device at ipaddr (port 80); talks to it once. Null on failure. */
BXDRV_API void* getBXHandle(const char* ipaddr);
/* The same, typed as the driver object. */
BXDRV_API BXDriverHandle* maker(const char* ipaddr);
/* Destroys a handle; null is ignored. */
BXDRV_API void freeBXHandle(void* handle);
/* Scans into mailbox 200; the outcome goes to *ret. -1 for a null handle, else 0. */
BXDRV_API int startScan(void* handle, const BXParams* params, JobState* ret);
/* Cancels the job of the last accepted startScan: 1 when the device names it, else 0. */
BXDRV_API char abortScan(void* handle);
/* State of the current job into *ret. -1 for a null handle, else 0. */
BXDRV_API int getJobStatus(void* handle, JobState* ret);
/* Extended state of the current job into *ret. -1 for a null handle, else 0. */
BXDRV_API int getJobStatusEx(void* handle, JobStateEx* ret);
/* Downloads the newest mailbox file to dest and splits it into page files;
 * returns *count page records in one malloc'd block (free it), or null. */
BXDRV_API DavFile* getLatestImage(void* handle, const char* dest, int* count);

#ifdef __cplusplus
}
#endif

#endif /* BXDRV_COMMON_H */
