// Protocol class of the 32-byte dialect for platforms 1, 9, 10, 12, 16.
#pragma once

#include "CScanner32.h"

class CTScanner_M : public CScanner32 {
public:
    CTScanner_M();
    ~CTScanner_M() override;

    int Open(tagDevice* device) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int GetDeviceAbility(tagScannerAbility* ability) override;

protected:
    void noteSettingsSent(const SCAN_JOB_SETTINGS& settings) override;

    char m_modelName[64];
    char m_modelAddress[256];
    char m_deviceName[64];
    char m_deviceAddress[256];
    UINT32 m_usbVid;
    UINT32 m_usbPid;
};
