// CTScanner_M: the platform-10 model flags and the capability record.
#include "CTScanner_M.h"

#include <cstring>

#include "scani_debug.h"

namespace {

const char* const kGroupBModels[] = {"QE7461LQ", "QE7479LQ", "QE7436LQ", "QE7483LQ", "QE7452LQ", "QE7495LQ"};

}  // namespace

CTScanner_M::CTScanner_M() : CScanner32(ScannerFamily::M)
{
}

void CTScanner_M::identifyModel(tagDevice* device)
{
    CScanner32::identifyModel(device);
    m_bLongPageModel = false;
    m_bModelGroupB = false;
    if (device->platform == 10) {
        UINT32 pid = m_bUSB ? m_usbPid : 0;
        m_bLongPageModel = stristr(m_modelName, "QE7495LQ") != nullptr || (m_bUSB && (pid == 0x275F || pid == 0x2761));
        for (const char* model : kGroupBModels) {
            if (stristr(m_modelName, model) != nullptr)
                m_bModelGroupB = true;
        }
        if (m_bUSB && ((pid > 0x2757 && pid <= 0x2761) || pid >= 0x2764))
            m_bModelGroupB = true;
    }
}

void CTScanner_M::noteSettingsSent(const SCAN_JOB_SETTINGS& settings)
{
    m_bAutoDuplex = (settings.SourceFlags & 0x400) != 0;
    scani_debug_msg(m_bAutoDuplex ? "m_bAutoDuplex = true\n" : "m_bAutoDuplex = false\n");
    m_nJobResolution = settings.Resolution;
}

int CTScanner_M::GetDeviceAbility(tagScannerAbility* a)
{
    if (a == nullptr)
        return ERROR_NULL_Point;
    memset(a, 0, sizeof *a);
    fillModelName(a, m_modelName, "RV8653QN");
    fillCommonAbility(a);
    setLetterAreas(a);
    a->ScanSources = 3;
    a->MaxFlatbedRes = 1200;
    a->MaxFeederRes = 600;
    a->FlatbedResSet = 405;
    a->FeederResSet = 149;
    a->DuplexResSet = 0;

    if (m_platform == 10) {
        if (m_bLongPageModel)
            a->FlatbedMaxLength = 35560;
        a->ScanSources = 7;
        a->DuplexResSet = 21;
        if (m_bModelGroupB) {
            a->FlatbedResSet = 927;
            a->FeederResSet = 159;
            a->DuplexResSet = 31;
        }
    }
    if (m_platform == 1 || m_platform == 16) {
        const UINT32 pid = m_bUSB ? m_usbPid : 0;
        if (nameHasAny(m_modelName, {"QE8316Q", "QE8324Q"}) ||
            (m_bUSB && ((pid >= 0xF75 && pid <= 0xF77) || (pid >= 0xF88 && pid <= 0xF8A)))) {
            a->ScanSources = 1;
        } else if (nameHasAny(m_modelName, {"QE8407LQ", "QE8415LQW", "W916", "W9152ZQ"}) ||
                   (m_bUSB && (pid == 0xED4 || pid == 0xED5 || (pid >= 0xF34 && pid <= 0xF39) ||
                               (pid >= 0xFA9 && pid <= 0xFAB)))) {
            a->ScanSources = 7;
            a->DuplexResSet = 21;
        }
    }
    return ERROR_None;
}
