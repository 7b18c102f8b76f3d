// Byte layouts of the scanner protocol as the simulator writes and reads them.
//
// Every field is put at its own offset with its own byte order, never by
// laying a struct over the bytes, so that a layout mistake on the driver's
// side shows up in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scansim {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCookie = 0x41535001;

// Byte order helpers.
void putBE32(Bytes& b, size_t offset, uint32_t v);
void putLE16(Bytes& b, size_t offset, uint16_t v);
void putLE32(Bytes& b, size_t offset, uint32_t v);
uint32_t getBE32(const Bytes& b, size_t offset);
uint16_t getLE16(const Bytes& b, size_t offset);
uint32_t getLE32(const Bytes& b, size_t offset);

// The 32-byte header (every word big-endian): cookie 0, message 4, param1 8,
// param2 12, status 16, data length 20, two reserved words.
constexpr size_t kHeader32 = 32;
Bytes header32(uint32_t message, uint32_t status, uint32_t dataLength, uint32_t param1 = 0, uint32_t cookie = kCookie);
// SCAN_DATA_HEADER (24 bytes, big-endian words): data type 0, line number 4,
// lines 8, bytes per pixel per colour 12, unused 16, pixels per row 20.
Bytes dataHeader32(uint32_t dataType, uint32_t lineNumber, uint32_t lines, uint32_t bytesPerPixel, uint32_t width);

// The 12-byte A3 header (little-endian): cookie 0, direction 4, message or
// status 6, data length 8.
constexpr size_t kHeaderA3 = 12;
Bytes headerA3(uint16_t direction, uint16_t messageOrStatus, uint32_t dataLength, uint32_t cookie = kCookie);
// SCAN_DATA_HEADER_A3 (32 bytes, little-endian): cookie 0, direction 4,
// status 6, data length 8 (20 + image bytes), data type 12, duplex side 13,
// bytes per pixel per colour 14, one byte 15, line number 16, lines 20,
// width 24, pixels per row padded 28.
Bytes dataHeaderA3(uint16_t status, uint32_t imageBytes, uint8_t dataType, uint8_t duplexSide,
                   uint8_t bytesPerPixel, uint32_t lineNumber, uint32_t lines, uint32_t width);

// Message types of the 32-byte dialect.
enum Message32 : uint32_t {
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

// Message types of the A3 dialect (requests).
enum MessageA3 : uint16_t {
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
    e_A3_SetTime = 38,
    e_A3_GetTime = 39,
};

// A3 stream events (status of a data header).
enum StatusA3 : uint16_t {
    e_A3_Success = 0,
    e_A3_AbortJob = 13,
    e_A3_MunualDuplexWaitStart = 14,
    e_A3_MunualDuplexWaitEnd = 15,
    e_A3_ImageStart = 16,
    e_A3_ImageEnd = 17,
    e_A3_ScanEnd = 18,
    e_A3_NotReady = 19,
};

// Payload size of an A3 read-buffer request (0 when the request has none).
size_t replyPayloadSizeA3(uint16_t message);

}  // namespace scansim
