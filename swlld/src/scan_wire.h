// Scanner protocol records of both dialects, their byte layouts and the status tables.
//
// The protocol classes keep these records in host form and turn them into
// wire bytes (and back) only here, field by field at their offsets: the
// 32-byte dialect sends every 32-bit word most significant byte first, the
// 12-byte (A3) dialect sends every field least significant byte first.
#pragma once

#include <cstddef>

#include "lld_types.h"

constexpr UINT32 kScanCookie = 0x41535001;

// ---------------------------------------------------------------------------
// 32-byte dialect (CTScanner, CTScanner_M)

enum SCAN_MESSAGE_TYPE : UINT32 {
    e_LockScanner = 0,
    e_UnlockScanner = 1,
    e_StartScanJob = 2,
    e_CancelScanJob = 3,
    e_AbortScanJob = 4,
    e_ScanImageData = 5,
    e_GetScanJobSettings = 6,
    e_SetScanJobSettings = 7,
    e_ResetScanJobSettings = 8,
    e_StartJob = 9,
    e_StartSheet = 10,
    e_StartPage = 11,
    e_EndJob = 12,
    e_EndSheet = 13,
    e_EndPage = 14,
    e_GetADFPaperStatus = 15,
    e_NewPage = 24,
    e_StartMannalDuplexWait = 27,
    e_EndMannalDuplexWait = 28,
};

// Header of every request, reply and device packet (32 bytes).
struct SCAN_HEADER {
    UINT32 Cookie;      // offset 0
    UINT32 Message;     // 4
    UINT32 Param1;      // 8
    UINT32 Param2;      // 12
    UINT32 Status;      // 16
    UINT32 DataLength;  // 20: bytes that follow the header
    UINT32 Reserved1;   // 24
    UINT32 Reserved2;   // 28
};
constexpr size_t kScanHeaderSize = 32;

// Zero-fills the header and sets cookie, message and the two parameters;
// a null header is left alone.
void initScanHeader(SCAN_HEADER* header, UINT32 message, UINT32 param1, UINT32 param2);
void encodeScanHeader(const SCAN_HEADER& header, BYTE* out);
SCAN_HEADER decodeScanHeader(const BYTE* in);

// Data header at the start of an e_ScanImageData payload (24 bytes).
struct SCAN_DATA_HEADER {
    UINT32 DataType;               // 0
    UINT32 LineNumber;             // 4
    UINT32 Lines;                  // 8: lines in the block
    UINT32 BytesPerPixelPerColor;  // 12
    UINT32 Unused;                 // 16
    UINT32 PixelsPerRowPadded;     // 20: pixels per line
};
constexpr size_t kScanDataHeaderSize = 24;
SCAN_DATA_HEADER decodeScanDataHeader(const BYTE* in);
void encodeScanDataHeader(const SCAN_DATA_HEADER& header, BYTE* out);

struct XY_SCALE_TYPE {
    UINT32 Word[4];
};
struct SCAN_DIMENSIONS {
    int32_t Top;
    int32_t Left;
    int32_t Bottom;
    int32_t Right;
};

// Settings record of the 32-byte dialect (100 bytes, 25 big-endian words).
struct SCAN_JOB_SETTINGS {
    UINT32 Word0[3];              // 0: the device's values
    UINT32 Resolution;            // 12: dpi the device scans at
    XY_SCALE_TYPE Scale;          // 16
    UINT32 Word32[5];             // 32: the device's values
    UINT32 RemoteScan;            // 52: the driver sends 0
    UINT32 SourceFlags;           // 56: 0x100 flatbed, 0x200 feeder, 0x400/0x600 duplex, 0x300 manual duplex
    UINT32 DataType;              // 60
    SCAN_DIMENSIONS ScanWindow;   // 64: hundredths of an inch
    SCAN_DIMENSIONS ScannableArea;  // 80
    UINT32 ScanType;              // 96: 1 colour, 0 grey or black and white
};
constexpr size_t kScanJobSettingsSize = 100;
void encodeScanJobSettings(const SCAN_JOB_SETTINGS& settings, BYTE* out);
SCAN_JOB_SETTINGS decodeScanJobSettings(const BYTE* in);

// Driver status of a reply status of the 32-byte dialect.
int replyStatusToDriverStatus(UINT32 status);
// Driver status of the reason of an e_AbortScanJob packet; 0 when the
// reason has no mapping (the caller then keeps its recorded code).
int abortStatusToDriverStatus(UINT32 status);
// The 32-byte families' device error table.
int deviceErrorToDriverStatus(int deviceError);

// ---------------------------------------------------------------------------
// 12-byte dialect (CTScanner_A3)

enum SCAN_MESSAGE_TYPE_A3 : UINT16 {
    e_A3_LockScanner = 0,
    e_A3_UnlockScanner = 1,
    e_A3_StartScanJob = 2,
    e_A3_CancelScanJob = 3,
    e_A3_EndScanJob = 4,
    e_A3_RequestImageData = 5,
    e_A3_GetScanJobSettings = 6,
    e_A3_SetScanJobSettings = 7,
    e_A3_ResetScanJobSettings = 8,
    e_A3_GetADFPaperStatus = 11,
    e_A3_ResetXmitBuffers = 12,
    e_A3_ResetTimeOut = 13,
    e_A3_LapControl = 14,
    e_A3_SetSerialNumber = 16,
    e_A3_GetSerialNumber = 17,
    e_A3_SetSleepMode = 18,
    e_A3_GetSleepMode = 19,
    e_A3_SetLanguage = 20,
    e_A3_GetLanguage = 21,
    e_A3_CheckVersion = 30,
    e_A3_GetFWVersion = 32,
    e_A3_SetPIDVID = 33,
    e_A3_GetPIDVID = 34,
    e_A3_SetOemName = 35,
    e_A3_GetOemName = 36,
    e_A3_GetDeviceInfo = 37,
    // The clock setting has no type of its own in the protocol tables; it
    // uses the free value next to e_A3_GetTime.
    e_A3_SetTime = 38,
    e_A3_GetTime = 39,
};

// Device statuses of replies and stream events.
enum SCAN_STATUS_A3 : UINT16 {
    e_A3_Success = 0,
    e_A3_AbortJob = 13,
    e_A3_MunualDuplexWaitStart = 14,
    e_A3_MunualDuplexWaitEnd = 15,
    e_A3_ImageStart = 16,
    e_A3_ImageEnd = 17,
    e_A3_ScanEnd = 18,
    e_A3_NotReady = 19,
};

constexpr UINT16 kA3ReplyDirection = 0x80;

// Header of every A3 request and reply (12 bytes).
struct SCAN_HEADER_A3 {
    UINT32 Cookie;      // 0
    UINT16 Direction;   // 4: 0 request, 0x80 reply
    UINT16 Message;     // 6: message type in a request, status in a reply
    UINT32 DataLength;  // 8: payload bytes after the header
};
constexpr size_t kScanHeaderA3Size = 12;
void initScanHeader(SCAN_HEADER_A3* header, UINT16 message);
void encodeScanHeaderA3(const SCAN_HEADER_A3& header, BYTE* out);
SCAN_HEADER_A3 decodeScanHeaderA3(const BYTE* in);

// Header of every reply to e_A3_RequestImageData (32 bytes).
struct SCAN_DATA_HEADER_A3 {
    UINT32 Cookie;                // 0
    UINT16 Direction;             // 4
    UINT16 Status;                // 6: stream event
    UINT32 DataLength;            // 8: 20 + image bytes
    UINT8 DataType;               // 12
    UINT8 DuplexSide;             // 13: 2 back side, 3 flatbed
    UINT8 BytesPerPixelPerColor;  // 14
    UINT8 Byte15;                 // 15
    UINT32 LineNumber;            // 16
    UINT32 Lines;                 // 20
    UINT32 Width;                 // 24
    UINT32 PixelsPerRowPadded;    // 28
    UINT32 AbortReason;           // the four bytes at 12 read as one word (platform-14 aborts)
    BYTE Raw[32];                 // the header as it came, for the log
};
constexpr size_t kScanDataHeaderA3Size = 32;
SCAN_DATA_HEADER_A3 decodeScanDataHeaderA3(const BYTE* in);

struct SCAN_DIMENSIONS_A3 {
    int16_t Top;
    int16_t Left;
    int16_t Bottom;
    int16_t Right;
};

// Settings record of the A3 dialect (128 bytes, little-endian). The named
// fields are the ones the driver sets; every other byte keeps what the
// record was decoded from (or zero).
struct SCAN_JOB_SETTINGS_A3 {
    UINT32 DataType;                   // 0: 14 compressed, 0 raw
    SCAN_DIMENSIONS_A3 ScanWindow;     // 4
    SCAN_DIMENSIONS_A3 ScannableArea;  // 12
    UINT8 BitsPerPixel;                // 28
    UINT8 Resolution;                  // 29: resolution index
    UINT8 ScanType;                    // 30: 0 black and white, 1 grey, 2 colour
    UINT8 MediaType;                   // 40
    UINT8 Source;                      // 41
    UINT8 ManualDuplex;                // 42
    UINT8 DocumentType;                // 44
    UINT8 CardScanMode;                // 50
    UINT8 ImageMerge;                  // 53
    UINT8 CompressMode;                // 58
    UINT8 MixedSize;                   // 59
    UINT8 SideBySide;                  // 60
    BYTE Raw[128];                     // the bytes the named fields are laid over
};
constexpr size_t kScanJobSettingsA3Size = 128;
void encodeScanJobSettingsA3(const SCAN_JOB_SETTINGS_A3& settings, BYTE* out);
SCAN_JOB_SETTINGS_A3 decodeScanJobSettingsA3(const BYTE* in);

// Driver status of an A3 device status (0 stays 0).
int a3StatusToDriverStatus(UINT16 status);
// Driver status of the abort reason of a platform-14 device; 0 when the
// reason has no mapping (the abort then stays 15).
int a3AbortReasonToDriverStatus(UINT32 reason);

// ---------------------------------------------------------------------------
// Block record in front of every data block of the raw page pool (nine
// 32-bit words in host order, 36 bytes).
struct ScanDataInfo {
    UINT32 DataType;       // 0
    UINT32 ImageHeight;    // 4: lines of the block; final height in a closing record
    UINT32 ImageWidth;     // 8
    UINT32 LineNumber;     // 12
    UINT32 BytesPerPixel;  // 16
    UINT32 Reserved;       // 20
    UINT32 Resolution;     // 24
    UINT32 DataSize;       // 28: image bytes after the record
    UINT32 DuplexSide;     // 32
};
constexpr size_t kScanDataInfoSize = 36;
void encodeScanDataInfo(const ScanDataInfo& info, BYTE* out);
ScanDataInfo decodeScanDataInfo(const BYTE* in);

// Resolution index of the A3 family.
int MapIndex2DPI(UINT8 index);
UINT8 MapDPI2Index(int dpi);
