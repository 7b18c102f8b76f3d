// The driver's flat interface: find, open, configure, scan, read and close scanners.
#pragma once

#include "lld_records.h"

// Version 1.0.69 with the build suffix ".6-main".
constexpr int kLldVersionMajor = 1;
// Takes eight bits of the number built by lld_get_lld_version, so it must stay below 256 or it
// would spill into the major part.
constexpr int kLldVersionMinor = 0;
// Fills the low 16 bits of that number, so it must stay below 65536.
constexpr int kLldVersionBuild = 69;
// Printed in log lines; the numeric version leaves it out.
constexpr const char* kLldVersionSuffix = ".6-main";

extern "C" {
// Gives a count of 0 or more, or a negated error code, as lld_get_devices_list does. The functions
// returning UINT8 give the status itself.
int lld_find_devices(UINT8 platformType, UINT8 searchFlags);
int lld_get_devices_list(tagDevice* list, UINT8 count);
// After a successful open the caller owns the handle and ends it with exactly one lld_close_device
// call.
UINT8 lld_open_device(tagDevice* device, DeviceHandle* handle);
UINT8 lld_close_device(DeviceHandle handle);
UINT8 lld_get_adf_status(DeviceHandle handle, UINT8* status);
UINT8 lld_get_device_ability(DeviceHandle handle, ScannerAbility* ability);
UINT8 lld_set_scan_param(DeviceHandle handle, ScanParameter* param);
UINT8 lld_get_scan_param(DeviceHandle handle, ScanParameter* param);
UINT8 lld_start_scan(DeviceHandle handle);
// Call it repeatedly after lld_start_scan until *pScanEnd is 1. *readLen can be above 0 in the
// same call that sets an end flag, so store the bytes before acting on the flags.
UINT8 lld_read_scan(DeviceHandle handle, UINT8* buffer, UINT32 size, UINT32* readLen, UINT8* pPageEnd,
                    UINT8* pScanEnd);
UINT8 lld_end_scan(DeviceHandle handle);
UINT8 lld_cancel_scan(DeviceHandle handle);
UINT8 lld_get_last_error();
UINT32 lld_get_lld_version();
UINT8 lld_reset_timeout(DeviceHandle handle);
UINT8 lld_lap_control(DeviceHandle handle, UINT8 on);
UINT8 lld_set_serial_number(DeviceHandle handle, UINT8* data, UINT16 len);
UINT8 lld_get_serial_number(DeviceHandle handle, UINT8* out, UINT16 len);
UINT8 lld_set_sleep_mode(DeviceHandle handle, UINT16 first, UINT16 second, UINT16 third);
UINT8 lld_get_sleep_mode(DeviceHandle handle, UINT16* first, UINT16* second, UINT16* third);
UINT8 lld_set_language(DeviceHandle handle, UINT32 language);
UINT8 lld_get_language(DeviceHandle handle, UINT32* language);
UINT8 lld_check_version(DeviceHandle handle, UINT32* version);
UINT8 lld_get_fw_version(DeviceHandle handle, UINT8* out, UINT16 len);
UINT8 lld_set_vid_pid(DeviceHandle handle, UINT16 first, UINT16 second);
UINT8 lld_get_vid_pid(DeviceHandle handle, UINT16* first, UINT16* second);
UINT8 lld_set_oem_name(DeviceHandle handle, UINT8* data, UINT16 len);
UINT8 lld_get_oem_name(DeviceHandle handle, UINT8* out, UINT16 len);
UINT8 lld_get_device_info(DeviceHandle handle, UINT32* first, UINT32* second);
UINT8 lld_set_device_time(DeviceHandle handle, deviceTime* time);
UINT8 lld_get_device_time(DeviceHandle handle, deviceTime* time);
UINT8 lld_cmd_read(DeviceHandle handle, void* buffer, UINT32 count);
UINT8 lld_cmd_write(DeviceHandle handle, void* buffer, UINT32 count);
UINT8 lld_set_jpegtool_path(DeviceHandle handle, const char* path);
UINT8 lld_init_imgdata_process(void* unused);
// Takes no handle, so it works without an open device. out needs room for up to inLen bytes.
UINT8 lld_imgdata_process(tagImgDataParameter* param, void* out, UINT32* outLen, void* in, UINT32 inLen);
void lld_end_imgdata_process();
}

// The one function whose symbol also encodes its parameter types.
UINT8 lld_set_callback_fun(DeviceHandle handle, pScanCallBackFun callback, void* context);
