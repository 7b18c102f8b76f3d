// Protocol class of the 12-byte dialect (platforms 11, 13, 14, 15): connection part.
#pragma once

#include "CScannerBase.h"

class CTScanner_A3 : public CScannerBase {
public:
    CTScanner_A3();
    ~CTScanner_A3() override;

    int Open(tagDevice* device) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanCallBackFun(pScanCallBackFun callback, void* context) override;

    // The device-in-use marker for a model name and an address, inside the
    // temporary folder.
    static std::string MarkerPath(const char* name, const char* address);

    bool cardScanModel() const { return m_bCardScanModel; }
    const char* markerPath() const { return m_strDeviceInUse; }

private:
    char m_modelName[64];
    char m_modelAddress[256];
    char m_deviceName[64];
    char m_deviceAddress[256];
    UINT16 m_usbVid;
    UINT16 m_usbPid;
    char m_strDeviceInUse[512];
    bool m_bCardScanModel;
    bool m_bCancelScan;
    bool m_bParamSet;
    bool m_bLockingInStartScan;
    int m_nReadTimeout;
};
