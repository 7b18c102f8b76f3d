// CTScanner: open and close and the USB lock.
#include "CTScanner.h"

#include "CUSBStream.h"
#include "scani_debug.h"

CTScanner::CTScanner()
{
}

CTScanner::~CTScanner()
{
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
}

int CTScanner::Open(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int CTScanner::Open(%s)\n", device->name);
    m_nLastError = ERROR_None;
    int status = createTransport(device);
    if (!m_pStream)
        return ERROR_NoEnoughMemory;
    if (status == ERROR_None)
        status = m_pStream->Open(device);
    if (status != ERROR_None) {
        scani_debug_msg("int CTScanner::Open(%s): fail(%d)\n", device->name, status);
        m_pStream.reset();
        return status;
    }
    m_state = State_Open;
    m_platform = device->platform;
    return ERROR_None;
}

int CTScanner::Close()
{
    scani_debug_msg("int CTScanner::Close()\n");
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

int CTScanner::LockScanner()
{
    scani_debug_msg("CTScanner::LockScanner\n");
    if (CUSBStream* usb = usbStream()) {
        int ret = usb->LockScanner();
        if (ret != ERROR_None)
            return ret;
    }
    return ERROR_None;
}

int CTScanner::UnlockScanner()
{
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    m_state = State_Idle;
    scani_debug_msg("CTScanner::UnlockScanner()\n");
    return ERROR_None;
}

int CTScanner::SetScanCallBackFun(pScanCallBackFun callback, void* context)
{
    m_ScanCallBackFun = callback;
    m_pCallbackContext = context;
    scani_debug_msg("CTScanner::SetScanCallBackFun()\n");
    return ERROR_None;
}
