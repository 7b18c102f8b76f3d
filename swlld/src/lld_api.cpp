// The lld_ functions: argument checks, platform dispatch and hand-over to the protocol object.
#include "lld_api.h"

#include <unistd.h>

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "PlatformFacts.h"
#include "scani_debug.h"
#include "searchMFP.h"

namespace {

// lld_open_device stores an IScanner* in the handle, so the cast back must name exactly that type;
// a cast to one derived class would break the handles of the other platforms. There is no null
// test here, so each caller tests the handle first.
IScanner* scanner(DeviceHandle handle)
{
    return static_cast<IScanner*>(handle);
}

// The protocol object for a platform number; null when no class serves it.
IScanner* createScanner(UINT8 platform)
{
    // Plain new throws when memory runs out instead of returning null, so a null result means only
    // that the platform has no class handled here. A new scanner class needs its own case in this
    // switch, or lld_open_device refuses its platforms.
    switch (platformFacts(platform).scannerClass) {
    case ScannerClass::Plain:
        return new CTScanner();
    case ScannerClass::A3:
        return new CTScanner_A3();
    case ScannerClass::M:
        return new CTScanner_M();
    default:
        return nullptr;
    }
}

// Logs the exit line of a function and returns its low status byte.
UINT8 leave(const char* name, int result)
{
    // The log keeps the whole int while the caller gets the low eight bits: a result of -1 is
    // logged as -1 and returned as 255.
    scani_debug_msg("<--%s() ret=%d\n", name, result);
    return static_cast<UINT8>(result & 0xFF);
}

// Exit path for calls turned down by an argument check, before the protocol object is touched. The
// log names the failed check instead of a number; text and code are passed separately, so keep the
// two in step at each call.
UINT8 refuse(const char* name, const char* check, int result)
{
    scani_debug_msg("<--%s() %s\n", name, check);
    return static_cast<UINT8>(result);
}

}  // namespace

extern "C" {

// Runs a new search and returns the number of devices, or the error code negated, so that the sign
// tells the two apart: an error code of 3 would come back as -3.
int lld_find_devices(UINT8 platformType, UINT8 searchFlags)
{
    scani_debug_msg("-->lld_find_devices(Version=%d.%d.%d%s)\n", kLldVersionMajor, kLldVersionMinor, kLldVersionBuild,
                    kLldVersionSuffix);
    // Bits 0 and 1 of searchFlags become two separate bools and the other bits are ignored: 3 sets
    // both, 2 only the last. init must come before SearchMFP, which is given no search settings of
    // its own.
    searchDev.init(platformType, (searchFlags & 0x1) != 0, (searchFlags & 0x2) != 0);
    int count = 0;
    int ret = searchDev.SearchMFP(&count);
    if (ret != ERROR_None) {
        scani_debug_msg("<--lld_find_devices() ret=%d\n", -ret);
        return -ret;
    }
    scani_debug_msg("<--lld_find_devices() count=%d\n", count);
    return count;
}

// Reads from the same searchDev object that lld_find_devices searches with, so call that first.
// The object is not tied to a device handle.
int lld_get_devices_list(tagDevice* list, UINT8 count)
{
    scani_debug_msg("-->lld_get_devices_list()\n");
    if (list == nullptr) {
        scani_debug_msg("<--lld_get_devices_list() ERROR_NULL_Point\n");
        return -ERROR_NULL_Point;
    }
    // n goes in as the room in list and comes back as the number to report. Being a UINT8, it
    // limits one call to 255 records.
    UINT8 n = count;
    int ret = searchDev.getDevicesList(list, &n);
    if (ret != ERROR_None) {
        scani_debug_msg("<--lld_get_devices_list() ret=%d\n", -ret);
        return -ret;
    }
    scani_debug_msg("<--lld_get_devices_list() count=%d\n", n);
    return n;
}

// Picks the protocol class from device->platform, opens the device and hands the object to the
// caller through *handle. *handle is written only on success, so after a failure it still holds
// whatever the caller had in it.
UINT8 lld_open_device(tagDevice* device, DeviceHandle* handle)
{
    scani_debug_msg("-->lld_open_device(Version=%d.%d.%d%s)\n", kLldVersionMajor, kLldVersionMinor, kLldVersionBuild,
                    kLldVersionSuffix);
    if (device == nullptr || handle == nullptr)
        return refuse("lld_open_device", "ERROR_NULL_Point", ERROR_NULL_Point);
    // Both texts are printed with %s, so a record filled by hand must have name and address
    // NUL-terminated.
    scani_debug_msg("lld_open_device(DeviceName=%s; DeviceAddr=%s; PlatformType=%d)\n", device->name, device->address,
                    device->platform);
    IScanner* object = createScanner(device->platform);
    // Reached when the platform number has no protocol class; the caller sees ERROR_NoEnoughMemory
    // for that case.
    if (object == nullptr) {
        scani_debug_msg("<--lld_open_device() NoEnoughMemory\n");
        return ERROR_NoEnoughMemory;
    }
    // Until Open succeeds the object belongs to this function. On failure it is deleted without a
    // call to Close, so Open or the destructor has to release whatever a half-finished open
    // acquired.
    int ret = object->Open(device);
    if (ret != ERROR_None)
        delete object;
    else
        *handle = object;
    scani_debug_msg("<--lld_open_device() ret=%d\n", ret);
    return static_cast<UINT8>(ret & 0xFF);
}

// Ends the life of the handle. The object is deleted whatever Close returned, so even after an
// error the handle must not be used or closed again.
UINT8 lld_close_device(DeviceHandle handle)
{
    scani_debug_msg("-->lld_close_device()\n");
    if (handle == nullptr)
        return refuse("lld_close_device", "ERROR_NoConnet", ERROR_NoConnet);
    int ret = scanner(handle)->Close();
    delete scanner(handle);
    return leave("lld_close_device", ret);
}

UINT8 lld_get_adf_status(DeviceHandle handle, UINT8* status)
{
    scani_debug_msg("-->lld_get_adf_status()\n");
    if (handle == nullptr)
        return refuse("lld_get_adf_status", "ERROR_NoConnet", ERROR_NoConnet);
    if (status == nullptr)
        return refuse("lld_get_adf_status", "ERROR_NULL_Point", ERROR_NULL_Point);
    // The one code from GetADFStatus is split into two outputs: ERROR_None gives *status 0 and
    // ScanDrv_STATUS_NO_DOCS gives 1. Any other code is returned as the error and leaves *status
    // as it was.
    int ret = scanner(handle)->GetADFStatus();
    if (ret == ERROR_None) {
        *status = 0;
    } else if (ret == ScanDrv_STATUS_NO_DOCS) {
        *status = 1;
        // An empty feeder is an answer, not a failure, so the call itself succeeds.
        ret = ERROR_None;
    }
    return leave("lld_get_adf_status", ret);
}

UINT8 lld_get_device_ability(DeviceHandle handle, ScannerAbility* ability)
{
    scani_debug_msg("-->lld_get_device_ability()\n");
    // The record is tested before the handle, so a call with both null reports ERROR_NULL_Point.
    if (ability == nullptr)
        return refuse("lld_get_device_ability", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (handle == nullptr)
        return refuse("lld_get_device_ability", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_get_device_ability", scanner(handle)->GetDeviceAbility(ability));
}

UINT8 lld_set_scan_param(DeviceHandle handle, ScanParameter* param)
{
    scani_debug_msg("-->lld_set_scan_param()\n");
    // A null record gives ERROR_ParameterInvalid here but ERROR_NULL_Point in lld_get_scan_param;
    // keep the difference if the checks are ever merged.
    if (param == nullptr)
        return refuse("lld_set_scan_param", "ERROR_ParameterInvalid", ERROR_ParameterInvalid);
    if (handle == nullptr)
        return refuse("lld_set_scan_param", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_set_scan_param", scanner(handle)->SetScanParameter(param));
}

UINT8 lld_get_scan_param(DeviceHandle handle, ScanParameter* param)
{
    scani_debug_msg("-->lld_get_scan_param()\n");
    if (param == nullptr)
        return refuse("lld_get_scan_param", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (handle == nullptr)
        return refuse("lld_get_scan_param", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_get_scan_param", scanner(handle)->GetScanParameter(param));
}

UINT8 lld_start_scan(DeviceHandle handle)
{
    scani_debug_msg("-->lld_start_scan()\n");
    if (handle == nullptr)
        return refuse("lld_start_scan", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_start_scan", scanner(handle)->StartScan());
}

// Fetches the next piece of image data and turns the end-of-page and end-of-scan codes into flags.
// Unlike the other calls on a handle, it writes no log lines of its own.
UINT8 lld_read_scan(DeviceHandle handle, UINT8* buffer, UINT32 size, UINT32* readLen, UINT8* pPageEnd,
                    UINT8* pScanEnd)
{
    if (handle == nullptr)
        return ERROR_NoConnet;
    if (readLen == nullptr || pPageEnd == nullptr || pScanEnd == nullptr)
        return ERROR_NULL_Point;
    *pPageEnd = 0;
    *pScanEnd = 0;
    *readLen = 0;
    DWORD count = 0;
    // The count is copied to *readLen before the status is looked at, so bytes delivered together
    // with an end code or an error are still reported.
    int ret = scanner(handle)->ReadScanData(buffer, static_cast<int>(size), &count);
    *readLen = count;
    // The end of a page is a normal outcome: the flag carries it and the status becomes
    // ERROR_None. *pScanEnd stays 0, so the caller goes on reading.
    if (ret == ERROR_PAGE_END) {
        *pPageEnd = 1;
        return ERROR_None;
    }
    // The end of the scan also ends its last page, so both flags are set and a caller that
    // finishes pages on *pPageEnd needs no extra case.
    if (ret == ERROR_SCAN_END) {
        *pPageEnd = 1;
        *pScanEnd = 1;
        return ERROR_None;
    }
    return static_cast<UINT8>(ret & 0xFF);
}

// Sends nothing to the device and ignores the handle, so the object stays open afterwards; only
// lld_close_device releases it.
UINT8 lld_end_scan(DeviceHandle /*handle*/)
{
    scani_debug_msg("-->lld_end_scan()\n");
    return leave("lld_end_scan", ERROR_None);
}

UINT8 lld_cancel_scan(DeviceHandle handle)
{
    scani_debug_msg("-->lld_cancel_scan()\n");
    if (handle == nullptr)
        return refuse("lld_cancel_scan", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_cancel_scan", scanner(handle)->AbortScan());
}

// No error is remembered between calls: the answer is ERROR_None even right after a failure, so
// take the status from the failing call itself.
UINT8 lld_get_last_error()
{
    scani_debug_msg("-->lld_get_last_error()\n");
    return leave("lld_get_last_error", ERROR_None);
}

UINT32 lld_get_lld_version()
{
    scani_debug_msg("-->lld_get_lld_version()\n");
    // Major goes into bits 24 to 31, minor into bits 16 to 23 and build into the low 16, so 1.0.69
    // gives 0x01000045.
    UINT32 version = (static_cast<UINT32>(kLldVersionMajor) << 24) | (static_cast<UINT32>(kLldVersionMinor) << 16) |
                     static_cast<UINT32>(kLldVersionBuild);
    scani_debug_msg("<--lld_get_lld_version() ret=0x%08x\n", version);
    return version;
}

// The handle-only pass-through functions: a null handle gives 1.
#define LLD_FORWARD(name, call)                                   \
    scani_debug_msg("-->" #name "()\n");                          \
    if (handle == nullptr)                                         \
        return refuse(#name, "ERROR_NoConnet", ERROR_NoConnet);    \
    return leave(#name, scanner(handle)->call)

// LLD_FORWARD ends in a return and uses the parameter by the name handle, so it has to close the
// body of a function that has one. Its first argument becomes the log text, so it must match the
// function's own name.
UINT8 lld_reset_timeout(DeviceHandle handle)
{
    LLD_FORWARD(lld_reset_timeout, ResetTimeOut());
}

UINT8 lld_lap_control(DeviceHandle handle, UINT8 on)
{
    LLD_FORWARD(lld_lap_control, LapControl(on));
}

// Only the handle is tested in this layer; data and len go to the protocol object as given, as do
// the arguments of the other LLD_FORWARD functions.
UINT8 lld_set_serial_number(DeviceHandle handle, UINT8* data, UINT16 len)
{
    LLD_FORWARD(lld_set_serial_number, SetSerialNumber(data, len));
}

UINT8 lld_get_serial_number(DeviceHandle handle, UINT8* out, UINT16 len)
{
    LLD_FORWARD(lld_get_serial_number, GetSerialNumber(out, len));
}

UINT8 lld_set_sleep_mode(DeviceHandle handle, UINT16 first, UINT16 second, UINT16 third)
{
    LLD_FORWARD(lld_set_sleep_mode, SetSleepMode(first, second, third));
}

UINT8 lld_get_sleep_mode(DeviceHandle handle, UINT16* first, UINT16* second, UINT16* third)
{
    LLD_FORWARD(lld_get_sleep_mode, GetSleepMode(first, second, third));
}

UINT8 lld_set_language(DeviceHandle handle, UINT32 language)
{
    LLD_FORWARD(lld_set_language, SetLanguage(language));
}

UINT8 lld_get_language(DeviceHandle handle, UINT32* language)
{
    LLD_FORWARD(lld_get_language, GetLanguage(language));
}

UINT8 lld_check_version(DeviceHandle handle, UINT32* version)
{
    LLD_FORWARD(lld_check_version, CheckVersion(version));
}

UINT8 lld_get_fw_version(DeviceHandle handle, UINT8* out, UINT16 len)
{
    LLD_FORWARD(lld_get_fw_version, GetFWVersion(out, len));
}

// The two values keep their positions on the way to SetPIDVID, as the pointers of lld_get_vid_pid
// do on the way to GetPIDVID. Change the order in both or in neither.
UINT8 lld_set_vid_pid(DeviceHandle handle, UINT16 first, UINT16 second)
{
    LLD_FORWARD(lld_set_vid_pid, SetPIDVID(first, second));
}

UINT8 lld_get_vid_pid(DeviceHandle handle, UINT16* first, UINT16* second)
{
    LLD_FORWARD(lld_get_vid_pid, GetPIDVID(first, second));
}

UINT8 lld_set_oem_name(DeviceHandle handle, UINT8* data, UINT16 len)
{
    LLD_FORWARD(lld_set_oem_name, SetOemName(data, len));
}

UINT8 lld_get_oem_name(DeviceHandle handle, UINT8* out, UINT16 len)
{
    LLD_FORWARD(lld_get_oem_name, GetOemName(out, len));
}

UINT8 lld_get_device_info(DeviceHandle handle, UINT32* first, UINT32* second)
{
    LLD_FORWARD(lld_get_device_info, GetDeviceInfo(first, second));
}

#undef LLD_FORWARD

UINT8 lld_set_device_time(DeviceHandle handle, deviceTime* time)
{
    scani_debug_msg("-->lld_set_device_time()\n");
    if (time == nullptr)
        return refuse("lld_set_device_time", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (handle == nullptr)
        return refuse("lld_set_device_time", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_set_device_time",
                 scanner(handle)->SetTime(time->year, time->month, time->day, time->hour, time->minute, time->second));
}

// GetTime gets the addresses of the caller's own fields, with no local copy in between, so after
// an error the record may be partly changed.
UINT8 lld_get_device_time(DeviceHandle handle, deviceTime* time)
{
    scani_debug_msg("-->lld_get_device_time()\n");
    if (time == nullptr)
        return refuse("lld_get_device_time", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (handle == nullptr)
        return refuse("lld_get_device_time", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_get_device_time", scanner(handle)->GetTime(&time->year, &time->month, &time->day, &time->hour,
                                                                 &time->minute, &time->second));
}

// Hands back a status only: there is no output for the number of bytes received. The checks run in
// the order buffer, count, handle, and the first that fails decides the code.
UINT8 lld_cmd_read(DeviceHandle handle, void* buffer, UINT32 count)
{
    scani_debug_msg("-->lld_cmd_read()\n");
    if (buffer == nullptr)
        return refuse("lld_cmd_read", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (count == 0)
        return refuse("lld_cmd_read", "ERROR_ParameterInvalid", ERROR_ParameterInvalid);
    if (handle == nullptr)
        return refuse("lld_cmd_read", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_cmd_read", scanner(handle)->RecieveData(buffer, count));
}

UINT8 lld_cmd_write(DeviceHandle handle, void* buffer, UINT32 count)
{
    scani_debug_msg("-->lld_cmd_write()\n");
    if (buffer == nullptr)
        return refuse("lld_cmd_write", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (count == 0)
        return refuse("lld_cmd_write", "ERROR_ParameterInvalid", ERROR_ParameterInvalid);
    if (handle == nullptr)
        return refuse("lld_cmd_write", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_cmd_write", scanner(handle)->SendData(buffer, count));
}

UINT8 lld_set_jpegtool_path(DeviceHandle handle, const char* path)
{
    scani_debug_msg("-->lld_set_jpegtool_path()\n");
    if (path == nullptr)
        return refuse("lld_set_jpegtool_path", "ERROR_NULL_Point", ERROR_NULL_Point);
    // F_OK asks only whether the path exists. A relative path is looked up from the working
    // folder, so an existing one passes here and is turned down by the next test.
    if (access(path, F_OK) != 0) {
        scani_debug_msg("lld_set_jpegtool_path(): jpeg_tool: %s is not found!", path);
        return refuse("lld_set_jpegtool_path", "ERROR_InvalidPath", ERROR_InvalidPath);
    }
    // The tool is started by its path: a relative one would depend on the working folder.
    if (path[0] != '/') {
        scani_debug_msg("lld_set_jpegtool_path(): jpeg_tool: %s is not an absolute path!", path);
        return refuse("lld_set_jpegtool_path", "ERROR_InvalidPath", ERROR_InvalidPath);
    }
    if (handle == nullptr)
        return refuse("lld_set_jpegtool_path", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_set_jpegtool_path", scanner(handle)->SetJpegtoolPath(path));
}

// Answers ERROR_Unsupported on each call. lld_imgdata_process needs no preparation, since it
// builds its own engine object for each buffer.
UINT8 lld_init_imgdata_process(void* /*unused*/)
{
    scani_debug_msg("-->lld_init_imgdata_process()\n");
    return leave("lld_init_imgdata_process", ERROR_Unsupported);
}

void lld_end_imgdata_process()
{
    scani_debug_msg("-->lld_end_imgdata_process()\n");
    scani_debug_msg("<--lld_end_imgdata_process()\n");
}

}  // extern "C"

// Stands after the extern "C" block because the header declares it with C++ linkage; a definition
// inside the block would conflict with that declaration.
UINT8 lld_set_callback_fun(DeviceHandle handle, pScanCallBackFun callback, void* context)
{
    scani_debug_msg("-->lld_set_callback_fun()\n");
    if (callback == nullptr)
        return refuse("lld_set_callback_fun", "ERROR_NULL_Point", ERROR_NULL_Point);
    if (handle == nullptr)
        return refuse("lld_set_callback_fun", "ERROR_NoConnet", ERROR_NoConnet);
    return leave("lld_set_callback_fun", scanner(handle)->SetScanCallBackFun(callback, context));
}
