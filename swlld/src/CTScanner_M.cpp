// CTScanner_M: open and close, the USB lock and the platform-10 model flags.
#include "CTScanner_M.h"

#include <cstring>

#include "CUSBStream.h"
#include "scani_debug.h"

namespace {

const char* const kGroupBModels[] = {"QE7461LQ", "QE7479LQ", "QE7436LQ", "QE7483LQ", "QE7452LQ", "QE7495LQ"};

}  // namespace

CTScanner_M::CTScanner_M() : m_usbVid(0), m_usbPid(0), m_bLongPageModel(false), m_bModelGroupB(false)
{
    memset(m_modelName, 0, sizeof m_modelName);
    memset(m_modelAddress, 0, sizeof m_modelAddress);
    memset(m_deviceName, 0, sizeof m_deviceName);
    memset(m_deviceAddress, 0, sizeof m_deviceAddress);
}

CTScanner_M::~CTScanner_M()
{
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
}

int CTScanner_M::Open(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int CTScanner_M::Open(%s)\n", device->name);
    m_nLastError = ERROR_None;
    memset(m_modelName, 0, sizeof m_modelName);
    memset(m_modelAddress, 0, sizeof m_modelAddress);
    strncpy(m_modelName, device->name, sizeof m_modelName - 1);
    strncpy(m_modelAddress, device->address, sizeof m_modelAddress - 1);
    strncpy(m_deviceName, device->name, sizeof m_deviceName - 1);
    strncpy(m_deviceAddress, device->address, sizeof m_deviceAddress - 1);

    int status = createTransport(device);
    if (m_bUSB) {
        m_usbVid = device->vid;
        m_usbPid = device->pid;
    }
    if (!m_pStream)
        return ERROR_NoEnoughMemory;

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

    if (status == ERROR_None)
        status = m_pStream->Open(device);
    if (status != ERROR_None) {
        scani_debug_msg("int CTScanner_M::Open(%s): fail(%d)\n", device->name, status);
        m_pStream.reset();
        return status;
    }
    m_state = State_Open;
    m_platform = device->platform;
    return ERROR_None;
}

int CTScanner_M::Close()
{
    scani_debug_msg("int CTScanner_M::Close()\n");
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
    m_nLastError = ERROR_None;
    scani_debug_msg("close value \n");
    return ERROR_None;
}

int CTScanner_M::LockScanner()
{
    scani_debug_msg("CTScanner_M::LockScanner\n");
    if (CUSBStream* usb = usbStream()) {
        int ret = usb->LockScanner();
        if (ret != ERROR_None)
            return ret;
    }
    return ERROR_None;
}

int CTScanner_M::UnlockScanner()
{
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    m_state = State_Idle;
    scani_debug_msg("CTScanner_M::UnlockScanner()\n");
    return ERROR_None;
}

int CTScanner_M::SetScanCallBackFun(pScanCallBackFun callback, void* context)
{
    m_ScanCallBackFun = callback;
    m_pCallbackContext = context;
    scani_debug_msg("CTScanner_M::SetScanCallBackFun()\n");
    return ERROR_None;
}
