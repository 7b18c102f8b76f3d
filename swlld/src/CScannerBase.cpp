// Transport handling and not-yet-spoken operations shared by the protocol classes.
#include "CScannerBase.h"

#include "CNetworkStream.h"
#include "CUSBStream.h"
#include "scani_debug.h"

CScannerBase::CScannerBase()
    : m_bUSB(true),
      m_platform(0),
      m_nLastError(ERROR_None),
      m_state(State_Idle),
      m_nLockState(0),
      m_ScanCallBackFun(nullptr),
      m_pCallbackContext(nullptr)
{
}

CScannerBase::~CScannerBase()
{
    if (m_pStream)
        m_pStream->Close();
}

int CScannerBase::createTransport(tagDevice* device)
{
    if (device->connection == LLD_CONNECTION_USB) {
        auto* usb = new CUSBStream();
        m_pStream.reset(usb);
        m_bUSB = true;
        return usb->GetUSBMfpDev(device);
    }
    m_pStream.reset(new CNetworkStream());
    m_bUSB = false;
    return ERROR_None;
}

CUSBStream* CScannerBase::usbStream() const
{
    return m_bUSB ? static_cast<CUSBStream*>(m_pStream.get()) : nullptr;
}

void CScannerBase::recordError(int result)
{
    if (result != ERROR_None && m_nLastError == ERROR_None)
        m_nLastError = result;
}

int CScannerBase::SetScanParameter(int, int, int, UINT32, UINT32, UINT32, UINT32, int, int)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetScanParameter(UINT32*, UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetScanParameter(tagScanParameter*)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetScanParameter(tagScanParameter*)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetDeviceAbility(tagScannerAbility*)
{
    return ERROR_Unsupported;
}
int CScannerBase::StartScan()
{
    return ERROR_Unsupported;
}
int CScannerBase::AbortScan()
{
    CancelScan();
    return ERROR_None;
}
int CScannerBase::ReadScanData(LPBYTE, int, DWORD* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    return ERROR_Unsupported;
}
int CScannerBase::CancelScan()
{
    return ERROR_None;
}
int CScannerBase::GetNextPushStatus()
{
    return ERROR_Unsupported;
}
int CScannerBase::GetADFStatus()
{
    return ERROR_Unsupported;
}
int CScannerBase::ResetTimeOut()
{
    return ERROR_Unsupported;
}
int CScannerBase::LapControl(UINT8)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetSerialNumber(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetSerialNumber(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetSleepMode(UINT16, UINT16, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetSleepMode(UINT16*, UINT16*, UINT16*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetLanguage(UINT32)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetLanguage(UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::CheckVersion(UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetFWVersion(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetPIDVID(UINT16, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetPIDVID(UINT16*, UINT16*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetOemName(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetOemName(UINT8*, UINT16)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetDeviceInfo(UINT32*, UINT32*)
{
    return ERROR_Unsupported;
}
int CScannerBase::SetTime(UINT16, UINT8, UINT8, UINT8, UINT8, UINT8)
{
    return ERROR_Unsupported;
}
int CScannerBase::GetTime(UINT16*, UINT8*, UINT8*, UINT8*, UINT8*, UINT8*)
{
    return ERROR_Unsupported;
}

// Raw bytes to the device, no framing.
int CScannerBase::SendData(void* data, UINT32 len)
{
    if (!m_pStream)
        return ERROR_NoConnet;
    return m_pStream->Write(static_cast<char*>(data), len);
}

// Raw bytes from the device, no framing.
int CScannerBase::RecieveData(void* data, UINT32 len)
{
    if (!m_pStream)
        return ERROR_NoConnet;
    return m_pStream->Read(static_cast<char*>(data), len);
}

int CScannerBase::SetJpegtoolPath(const char* path)
{
    m_strJpegTool = path != nullptr ? path : "";
    return ERROR_None;
}
