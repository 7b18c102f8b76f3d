// Protocol class of the 32-byte dialect for platform 7: connection part.
#pragma once

#include "CScannerBase.h"

class CTScanner : public CScannerBase {
public:
    CTScanner();
    ~CTScanner() override;

    int Open(tagDevice* device) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanCallBackFun(pScanCallBackFun callback, void* context) override;
};
