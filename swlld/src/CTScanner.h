// Protocol class of the 32-byte dialect for platform 7.
#pragma once

#include <atomic>

#include "CScanner32.h"

// Process-wide switches that CTScanner's settings command sets and later
// stages of its jobs read.
extern std::atomic<bool> g_bTarskA3;
extern std::atomic<bool> g_bFendal;
extern std::atomic<bool> g_bAutoDuplex;
extern std::atomic<bool> g_bFendalAutoDuplex;

class CTScanner : public CScanner32 {
public:
    CTScanner();

    int GetDeviceAbility(tagScannerAbility* ability) override;

protected:
    void noteSettingsSent(const SCAN_JOB_SETTINGS& settings) override;
};
