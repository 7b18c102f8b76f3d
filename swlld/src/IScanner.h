// The interface of the scanner protocol classes behind a DeviceHandle.
#pragma once

#include "lld_records.h"

// Declares the operations a scanner protocol class offers, so that callers can drive one through a
// base pointer without knowing its dialect. Everything but the destructor is pure virtual, and a
// class can be instantiated only once all of it is implemented. Results come back as int codes,
// while data travels through pointer arguments.
class IScanner {
public:
    // Virtual so that deleting through an IScanner pointer runs the destructor of the real class.
    virtual ~IScanner() {}
    virtual int Open(tagDevice* device) = 0;
    virtual int Close() = 0;
    virtual int LockScanner() = 0;
    virtual int UnlockScanner() = 0;
    virtual int SetScanParameter(int colorMode, int scanSrc, int resolution, UINT32 left, UINT32 top,
                                 UINT32 width, UINT32 height, int bitsPerPixel, int dataType) = 0;
    virtual int GetScanParameter(UINT32* width, UINT32* height) = 0;
    // Overloads the nine-argument form. A class that declares just one of them hides the other
    // from calls made through its own type.
    virtual int SetScanParameter(tagScanParameter* param) = 0;
    virtual int GetScanParameter(tagScanParameter* param) = 0;
    virtual int GetDeviceAbility(tagScannerAbility* ability) = 0;
    virtual int StartScan() = 0;
    virtual int AbortScan() = 0;
    virtual int ReadScanData(LPBYTE buffer, int size, DWORD* bytesRead) = 0;
    virtual int CancelScan() = 0;
    virtual int GetNextPushStatus() = 0;
    virtual int GetADFStatus() = 0;
    virtual int ResetTimeOut() = 0;
    virtual int LapControl(UINT8 on) = 0;
    virtual int SetSerialNumber(UINT8* data, UINT16 len) = 0;
    virtual int GetSerialNumber(UINT8* out, UINT16 len) = 0;
    virtual int SetSleepMode(UINT16 first, UINT16 second, UINT16 third) = 0;
    virtual int GetSleepMode(UINT16* first, UINT16* second, UINT16* third) = 0;
    virtual int SetLanguage(UINT32 language) = 0;
    virtual int GetLanguage(UINT32* language) = 0;
    virtual int CheckVersion(UINT32* version) = 0;
    virtual int GetFWVersion(UINT8* out, UINT16 len) = 0;
    // Product id comes before vendor id, and both have the same type, so swapped arguments compile
    // unnoticed.
    virtual int SetPIDVID(UINT16 pid, UINT16 vid) = 0;
    virtual int GetPIDVID(UINT16* pid, UINT16* vid) = 0;
    virtual int SetOemName(UINT8* data, UINT16 len) = 0;
    virtual int GetOemName(UINT8* out, UINT16 len) = 0;
    virtual int GetDeviceInfo(UINT32* first, UINT32* second) = 0;
    virtual int SetTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) = 0;
    virtual int GetTime(UINT16* year, UINT8* month, UINT8* day, UINT8* hour, UINT8* minute, UINT8* second) = 0;
    virtual int SendData(void* data, UINT32 len) = 0;
    virtual int RecieveData(void* data, UINT32 len) = 0;
    virtual int SetScanCallBackFun(pScanCallBackFun callback, void* context) = 0;
    virtual int SetJpegtoolPath(const char* path) = 0;
};
