// CTScanner_A3: open and close, the USB lock and the device-in-use marker.
#include "CTScanner_A3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "CUSBStream.h"
#include "lld_env.h"
#include "scani_debug.h"

namespace {

constexpr UINT32 kStaleMarkerPauseMs = 2000;
constexpr UINT32 kCloseWaitStepMs = 100;
constexpr int kCloseWaitSteps = 200;

// Model names of platform 14 whose lock requests over USB are repeated and
// that offer the card scan mode.
const char* const kCardScanModels[] = {"RV6140LQ", "RV6149LQ", "RV6167LQ", "RV6172LQ", "RV6194LQN"};

bool isCardScanPid(UINT16 pid)
{
    return (pid >= 0xA47D && pid <= 0xA480) || pid == 0xA482 || (pid >= 0xA486 && pid <= 0xA489) ||
           pid == 0xA48B || pid == 0xA48C;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

CTScanner_A3::CTScanner_A3()
    : m_usbVid(0),
      m_usbPid(0),
      m_bCardScanModel(false),
      m_bCancelScan(false),
      m_bParamSet(false),
      m_bLockingInStartScan(false),
      m_nReadTimeout(0)
{
    memset(m_modelName, 0, sizeof m_modelName);
    memset(m_modelAddress, 0, sizeof m_modelAddress);
    memset(m_deviceName, 0, sizeof m_deviceName);
    memset(m_deviceAddress, 0, sizeof m_deviceAddress);
    memset(m_strDeviceInUse, 0, sizeof m_strDeviceInUse);
}

CTScanner_A3::~CTScanner_A3()
{
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
}

// "/tmp/." + name + "_" + serial part + "_inUse". The name comes from the
// device (a network peer may supply it), so it is kept to one path element:
// white space, "/" and leading dots are dropped.
std::string CTScanner_A3::MarkerPath(const char* name, const char* address)
{
    std::string cleanName;
    for (const char* p = name; p != nullptr && *p != '\0'; ++p) {
        if (isspace(static_cast<unsigned char>(*p)) || *p == '/')
            continue;
        if (cleanName.empty() && *p == '.')
            continue;
        cleanName += *p;
    }
    if (cleanName.empty())
        cleanName = "RV318";

    std::string addr = address != nullptr ? address : "";
    std::string serial;
    std::string::size_type pidAt = addr.find("&pid");
    std::string::size_type braceAt = addr.find("#{");
    if (pidAt != std::string::npos && braceAt != std::string::npos && braceAt > pidAt) {
        for (char c : addr.substr(pidAt, braceAt - pidAt)) {
            if (c != '/')
                serial += c;
        }
    } else {
        for (char c : addr) {
            if (c != '.' && c != ':' && c != '/' && c != '\\')
                serial += c;
        }
        if (serial.empty())
            serial = "usb123456";
    }
    std::string path = lld_fixed_path(lld_paths::kTempDir) + "/." + cleanName + "_" + serial + "_inUse";
    if (path.size() >= 512)
        path.resize(511);
    return path;
}

int CTScanner_A3::Open(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int CTScanner_A3::Open(%s)\n", device->name);
    m_nLastError = ERROR_None;
    memcpy(m_deviceAddress, device->address, sizeof m_deviceAddress);
    m_deviceAddress[sizeof m_deviceAddress - 1] = '\0';
    memset(m_modelName, 0, sizeof m_modelName);
    memset(m_modelAddress, 0, sizeof m_modelAddress);
    strncpy(m_modelName, device->name, sizeof m_modelName - 1);
    strncpy(m_modelAddress, device->address, sizeof m_modelAddress - 1);

    int status = createTransport(device);
    if (m_bUSB) {
        strncpy(m_deviceName, device->name, sizeof m_deviceName - 1);
        m_usbVid = device->vid;
        m_usbPid = device->pid;
    } else {
        strncpy(m_deviceName, device->name, sizeof m_deviceName - 1);
        strncpy(m_deviceAddress, device->address, sizeof m_deviceAddress - 1);
    }
    if (!m_pStream)
        return ERROR_NoEnoughMemory;

    m_bCardScanModel = false;
    if (device->platform == 14) {
        for (const char* model : kCardScanModels) {
            if (stristr(m_modelName, model) != nullptr)
                m_bCardScanModel = true;
        }
        if (m_bUSB && isCardScanPid(device->pid))
            m_bCardScanModel = true;
    }

    if (status == ERROR_None) {
        scani_debug_msg("open %s(%s) ...\n", device->name, device->address);
        std::string marker = MarkerPath(device->name, device->address);
        snprintf(m_strDeviceInUse, sizeof m_strDeviceInUse, "%s", marker.c_str());
        scani_debug_msg("Open(): check used file: m_strDeviceInUse=%s\n", m_strDeviceInUse);
        if (fileExists(m_strDeviceInUse)) {
            scani_debug_msg("CTScanner_A3::Open: Scan Execption last time and sleep 2s\n");
            Sleep(kStaleMarkerPauseMs);
            unlink(m_strDeviceInUse);
        }
        status = m_pStream->Open(device);
    }
    if (status != ERROR_None) {
        scani_debug_msg("int CTScanner_A3::Open(%s): fail(%d)\n", device->name, status);
        m_pStream.reset();
        return status;
    }

    int fd = open(m_strDeviceInUse, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0) {
        fchmod(fd, 0644);
        close(fd);
        scani_debug_msg("Open(): Create used file: m_strDeviceInUse=%s\n", m_strDeviceInUse);
    }
    m_state = State_Open;
    m_nLastError = ERROR_None;
    m_platform = device->platform;
    m_bParamSet = false;
    return ERROR_None;
}

int CTScanner_A3::Close()
{
    scani_debug_msg("int CTScanner_A3::Close()\n");
    if (m_bLockingInStartScan) {
        scani_debug_msg("CTScanner_A3::Close()  wait locking scanner in StartScan()\n");
        for (int i = 0; i < kCloseWaitSteps && m_bLockingInStartScan; ++i)
            Sleep(kCloseWaitStepMs);
        scani_debug_msg("CTScanner_A3::Close()  wait locking scanner in StartScan() end\n");
    }
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    if (m_pStream) {
        m_pStream->Close();
        m_pStream.reset();
    }
    if (m_strDeviceInUse[0] != '\0' && fileExists(m_strDeviceInUse)) {
        scani_debug_msg("CTScanner_A3::Close: Delete Used file\n");
        unlink(m_strDeviceInUse);
    }
    m_nLastError = ERROR_None;
    memset(m_deviceName, 0, sizeof m_deviceName);
    m_usbVid = 0;
    m_usbPid = 0;
    m_bParamSet = false;
    scani_debug_msg("close value \n");
    return ERROR_None;
}

int CTScanner_A3::LockScanner()
{
    scani_debug_msg("CTScanner_A3::LockScanner\n");
    if (CUSBStream* usb = usbStream()) {
        int ret = usb->LockScanner();
        if (ret != ERROR_None)
            return ret;
    }
    return ERROR_None;
}

int CTScanner_A3::UnlockScanner()
{
    if (CUSBStream* usb = usbStream())
        usb->UnLockScanner();
    m_state = State_Idle;
    scani_debug_msg("CTScanner_A3::UnlockScanner()\n");
    return ERROR_None;
}

int CTScanner_A3::SetScanCallBackFun(pScanCallBackFun callback, void* context)
{
    m_ScanCallBackFun = callback;
    m_pCallbackContext = context;
    scani_debug_msg("CTScanner_A3::SetScanCallBackFun()\n");
    return ERROR_None;
}
