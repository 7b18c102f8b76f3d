// Protocol class of the 32-byte dialect for platforms 1, 9, 10, 12, 16: connection part.
#pragma once

#include "CScannerBase.h"

class CTScanner_M : public CScannerBase {
public:
    CTScanner_M();
    ~CTScanner_M() override;

    int Open(tagDevice* device) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanCallBackFun(pScanCallBackFun callback, void* context) override;

    bool longPageModel() const { return m_bLongPageModel; }
    bool modelGroupB() const { return m_bModelGroupB; }

private:
    char m_modelName[64];
    char m_modelAddress[256];
    char m_deviceName[64];
    char m_deviceAddress[256];
    UINT32 m_usbVid;
    UINT32 m_usbPid;
    bool m_bLongPageModel;
    bool m_bModelGroupB;
};
