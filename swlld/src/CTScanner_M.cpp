// CTScanner_M: the platform-10 model flags and the capability record.
#include "CTScanner_M.h"

#include <cstring>

#include "scani_debug.h"

namespace {

// Derives two model flags from the model name and USB product id, then uses them to widen the
// ability record. identifyModel must run before GetDeviceAbility, which reads the flags. Both
// steps apply only to platforms that have Fact::ModelGroups.
const char* const kGroupBModels[] = {"QE7461LQ", "QE7479LQ", "QE7436LQ", "QE7483LQ", "QE7452LQ", "QE7495LQ"};

}  // namespace

CTScanner_M::CTScanner_M() : CScanner32(ScannerFamily::M)
{
}

void CTScanner_M::identifyModel(tagDevice* device)
{
    CScanner32::identifyModel(device);
    // Cleared first so that a repeated identification does not keep flags of an earlier device.
    m_bLongPageModel = false;
    m_bModelGroupB = false;
    if (platformFacts(device->platform).has(Fact::ModelGroups)) {
        UINT32 pid = m_bUSB ? m_usbPid : 0;
        m_bLongPageModel = stristr(m_modelName, "QE7495LQ") != nullptr || (m_bUSB && (pid == 0x275F || pid == 0x2761));
        for (const char* model : kGroupBModels) {
            if (stristr(m_modelName, model) != nullptr)
                m_bModelGroupB = true;
        }
        // Product ids 0x2758 to 0x2761 and from 0x2764 up count, so 0x2762 and 0x2763 need a
        // matching name. Every long-page model is also in group B.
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
    fillPlatformAbility(a);
    if (facts().has(Fact::ModelGroups)) {
        // Long-page models scan legal-long pages on the flatbed; group-B
        // models have more resolutions.
        if (m_bLongPageModel)
            a->FlatbedMaxLength = 35560;
        // Comes after the common and platform fills because these values replace theirs.
        if (m_bModelGroupB) {
            a->FlatbedResSet = 927;
            a->FeederResSet = 159;
            a->DuplexResSet = 31;
        }
    }
    applyModelList(a, m_modelName, true);
    return ERROR_None;
}
