// What the three protocol classes share outside the scanner protocol itself:
// the transport, the first-error rule, the callback and the jpeg tool path.
// Operations that need the protocol answer ERROR_Unsupported here; each
// protocol class overrides those it speaks.
#pragma once

#include <memory>
#include <string>

#include "IScanner.h"
#include "ITStream.h"

class CUSBStream;

class CScannerBase : public IScanner {
public:
    CScannerBase();
    ~CScannerBase() override;

    int SetScanParameter(int colorMode, int scanSrc, int resolution, UINT32 left, UINT32 top, UINT32 width,
                         UINT32 height, int bitsPerPixel, int dataType) override;
    int GetScanParameter(UINT32* width, UINT32* height) override;
    int SetScanParameter(tagScanParameter* param) override;
    int GetScanParameter(tagScanParameter* param) override;
    int GetDeviceAbility(tagScannerAbility* ability) override;
    int StartScan() override;
    int AbortScan() override;
    int ReadScanData(LPBYTE buffer, int size, DWORD* bytesRead) override;
    int CancelScan() override;
    int GetNextPushStatus() override;
    int GetADFStatus() override;
    int ResetTimeOut() override;
    int LapControl(UINT8 on) override;
    int SetSerialNumber(UINT8* data, UINT16 len) override;
    int GetSerialNumber(UINT8* out, UINT16 len) override;
    int SetSleepMode(UINT16 first, UINT16 second, UINT16 third) override;
    int GetSleepMode(UINT16* first, UINT16* second, UINT16* third) override;
    int SetLanguage(UINT32 language) override;
    int GetLanguage(UINT32* language) override;
    int CheckVersion(UINT32* version) override;
    int GetFWVersion(UINT8* out, UINT16 len) override;
    int SetPIDVID(UINT16 pid, UINT16 vid) override;
    int GetPIDVID(UINT16* pid, UINT16* vid) override;
    int SetOemName(UINT8* data, UINT16 len) override;
    int GetOemName(UINT8* out, UINT16 len) override;
    int GetDeviceInfo(UINT32* first, UINT32* second) override;
    int SetTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) override;
    int GetTime(UINT16* year, UINT8* month, UINT8* day, UINT8* hour, UINT8* minute, UINT8* second) override;
    int SendData(void* data, UINT32 len) override;
    int RecieveData(void* data, UINT32 len) override;
    int SetJpegtoolPath(const char* path) override;

    // Views for the lld_ layer and tests.
    ITStream* transport() const { return m_pStream.get(); }
    int lastError() const { return m_nLastError; }
    int state() const { return m_state; }
    const std::string& jpegToolPath() const { return m_strJpegTool; }

protected:
    // Creates the transport for the record (a USB stream takes its lock
    // file here); the status of that step.
    int createTransport(tagDevice* device);
    // Records result as the connection's error unless one is recorded.
    void recordError(int result);
    CUSBStream* usbStream() const;

    std::unique_ptr<ITStream> m_pStream;
    bool m_bUSB;
    UINT8 m_platform;
    int m_nLastError;
    int m_state;
    UINT8 m_nLockState;
    pScanCallBackFun m_ScanCallBackFun;
    void* m_pCallbackContext;
    std::string m_strJpegTool;
};

// Job states shared by the protocol classes.
enum : int { State_Open = 0, State_Start = 1, State_Stop = 4, State_Idle = 5 };
