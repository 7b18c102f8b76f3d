// CTScanner: the duplex switches of its settings and its capability record.
#include "CTScanner.h"

#include <cstring>

#include "scani_debug.h"

// Keeps the duplex choice of the latest settings in process-wide atomics and fills the capability
// record. noteSettingsSent stores all four flags on each call, so they are shared by the CTScanner
// objects of a process.
std::atomic<bool> g_bTarskA3{false};
std::atomic<bool> g_bFendal{false};
std::atomic<bool> g_bAutoDuplex{false};
std::atomic<bool> g_bFendalAutoDuplex{false};

CTScanner::CTScanner() : CScanner32(ScannerFamily::Plain)
{
}

void CTScanner::noteSettingsSent(const SCAN_JOB_SETTINGS& settings)
{
    g_bTarskA3.store(false);
    g_bFendal.store(true);
    if (settings.SourceFlags & 0x400) {
        g_bAutoDuplex.store(true);
        scani_debug_msg("g_bAutoDuplex = true\n");
    } else {
        g_bAutoDuplex.store(false);
        scani_debug_msg("g_bAutoDuplex = false\n");
    }
    g_bFendalAutoDuplex.store(false);
    // Bit 0x200 counts only together with 0x400: 0x600 leaves g_bFendalAutoDuplex alone set, 0x400
    // g_bAutoDuplex alone, 0x200 neither.
    if ((settings.SourceFlags & 0x400) && (settings.SourceFlags & 0x200)) {
        g_bAutoDuplex.store(false);
        g_bFendalAutoDuplex.store(true);
        scani_debug_msg("g_bFendalAutoDuplex = true, g_bAutoDuplex = false\n");
    }
}

int CTScanner::GetDeviceAbility(tagScannerAbility* a)
{
    if (a == nullptr)
        return ERROR_NULL_Point;
    memset(a, 0, sizeof *a);
    strncpy(a->ModelName, "RV8653QN", sizeof a->ModelName - 1);
    fillCommonAbility(a);
    fillPlatformAbility(a);
    return ERROR_None;
}
