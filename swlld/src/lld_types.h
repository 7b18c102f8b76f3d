// Fixed-width names and status codes shared by every part of the scanner driver.
#pragma once

#include <cstdint>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef uint32_t DWORD;

// The opaque handle of an open device (the protocol object behind it).
typedef void* DeviceHandle;

// Driver status codes. The lld_ functions return them as UINT8; inside the
// driver they travel as int (ERROR_POOL_WAIT does not fit a byte and never
// leaves the driver).
enum LldStatus : int {
    ERROR_None = 0,
    ERROR_NoConnet = 1,
    ERROR_ConnectionLost = 2,
    ERROR_Other = 3,
    ERROR_ParameterInvalid = 4,
    ScanDrv_STATUS_DEVICE_BUSY = 5,
    ScanDrv_STATUS_NO_DOCS = 6,
    ERROR_PaperJam = 7,
    ERROR_ADFCoverOpen = 8,
    ERROR_FlatbedNoDocs = 9,
    ERROR_MultiFeed = 10,
    ERROR_Internal = 11,
    ERROR_CreateFile = 12,
    ERROR_NoEnoughSpace = 13,
    ERROR_NoEnoughMemory = 14,
    ERROR_CancelByDevice = 15,
    ERROR_Abortscanjob = 16,
    ERROR_MutualAuth = 17,
    ERROR_IsolatedDevice = 19,
    ERROR_NULL_Point = 20,
    ERROR_InvalidPath = 21,
    ERROR_MisPick = 22,
    ERROR_EOF = 23,
    ERROR_WakingUp = 24,
    ERROR_ManualDuplexWait = 25,
    ERROR_ManualDuplexEnd = 26,
    ERROR_TransferStart = 27,
    ERROR_PageDataEnd = 28,
    ERROR_ScanFinished = 29,
    ERROR_NotReady = 30,
    ERROR_Unsupported = 31,
    ERROR_ImageProcess = 32,
    ERROR_ImageProcessFailed = 32,  // the image engine's name for the same code
    ERROR_ADFMixedUnsupported = 33,
    ERROR_FlatbedCoverOpen = 34,
    ERROR_ADFStatusUnsupported = 35,
    ERROR_JpegCorrupt = 36,
    ERROR_ScanDisabled = 37,
    ERROR_PAGE_END = 241,
    ERROR_SCAN_END = 242,
    ERROR_IMAGE_INFO = 243,
    ERROR_NO_DATA = 255,
    ERROR_POOL_WAIT = 258,
};

// Alternative spelling used in log texts for code 1.
static constexpr int ScanDrv_STATUS_UNCONNECT = ERROR_NoConnet;
