// Protocol class of the 32-byte dialect for platforms 1, 9, 10, 12, 16.
#pragma once

#include "CScanner32.h"

class CTScanner_M : public CScanner32 {
public:
    CTScanner_M();

    int GetDeviceAbility(tagScannerAbility* ability) override;

protected:
    // The platform-10 model flags (long pages, group B) of the record.
    void identifyModel(tagDevice* device) override;
    void noteSettingsSent(const SCAN_JOB_SETTINGS& settings) override;
};
