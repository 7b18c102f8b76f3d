// CTScanner_A3: device information commands and the capability record.
#include <cstring>

#include "CTScanner_A3.h"
#include "byte_order.h"
#include "scani_debug.h"

namespace {

// Bytes of the text settings (serial number, OEM name) and of the firmware version.
constexpr UINT16 kTextSettingSize = 16;
// readBytes collects its reply in a buffer of kTextSettingSize bytes, so a size passed to it, like
// this one, must not exceed 16.
constexpr UINT16 kFirmwareVersionSize = 8;

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2100 are not.
bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool validClock(int year, int month, int day, int hour, int minute, int second)
{
    // Both year limits are inclusive. This test already caps the day at 31, so the later ones
    // handle only the shorter months.
    if (year < 1900 || year > 2155 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30)
        return false;
    // 29 February passes for 2024 and is refused for 2023.
    if (month == 2 && day > (isLeapYear(year) ? 29 : 28))
        return false;
    // Only upper limits are tested, since SetTime passes unsigned bytes. A second of 60 is
    // refused.
    return hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

int CTScanner_A3::writeWord(UINT16 type, UINT32 value)
{
    BYTE payload[4];
    // The bytes are laid out low byte first whatever the host's order: 0x01020304 becomes 04 03 02
    // 01.
    putLE32(payload, value);
    return CommandResponseWriteBuf(type, payload, sizeof payload);
}

int CTScanner_A3::readWord(UINT16 type, UINT32* value)
{
    if (value == nullptr)
        return ERROR_ParameterInvalid;
    BYTE reply[4] = {0, 0, 0, 0};
    int ret = CommandResponseReadBuf(type, reply, sizeof reply);
    // The caller's variable is written only after a successful exchange; on failure it keeps its
    // earlier value.
    if (ret == ERROR_None)
        *value = getLE32(reply);
    return ret;
}

int CTScanner_A3::writeText(UINT16 type, const UINT8* data, UINT16 len)
{
    if (data == nullptr || len == 0)
        return ERROR_ParameterInvalid;
    // A longer text is cut without an error: len 20 sends the first 16 bytes, len 5 sends just 5.
    // No padding or terminator is added here.
    return CommandResponseWriteBuf(type, data, len < kTextSettingSize ? len : kTextSettingSize);
}

int CTScanner_A3::readBytes(UINT16 type, UINT8* out, UINT16 len, UINT16 size)
{
    if (out == nullptr || len == 0)
        return ERROR_ParameterInvalid;
    BYTE reply[kTextSettingSize];
    memset(reply, 0, sizeof reply);
    // The request is for the setting's full size even when the caller wants less: len 4 with size
    // 8 asks for 8 bytes and copies 4. With len 32 and size 16, only 16 bytes of out are written
    // and the rest stays untouched, so the caller must not count on a terminator.
    int ret = CommandResponseReadBuf(type, reply, size);
    if (ret == ERROR_None)
        memcpy(out, reply, len < size ? len : size);
    return ret;
}

int CTScanner_A3::ResetTimeOut()
{
    scani_debug_msg("CTScanner_A3::ResetTimeOut\n");
    return CommandResponse(e_A3_ResetTimeOut);
}

int CTScanner_A3::LapControl(UINT8 on)
{
    // Every non-zero value is sent as 1.
    return writeWord(e_A3_LapControl, on != 0 ? 1 : 0);
}

int CTScanner_A3::SetSerialNumber(UINT8* data, UINT16 len)
{
    return writeText(e_A3_SetSerialNumber, data, len);
}

int CTScanner_A3::GetSerialNumber(UINT8* out, UINT16 len)
{
    return readBytes(e_A3_GetSerialNumber, out, len, kTextSettingSize);
}

int CTScanner_A3::SetSleepMode(UINT16 first, UINT16 second, UINT16 third)
{
    // Besides the three upper limits, the values must be in step, with one unit of second counting
    // as 60 of first: 90 with 1 is refused, 90 with 2 passes because 90 is below 120. A zero
    // second or third drops its own comparison, so 90 with 0 is accepted.
    if (first > 240 || second > 24 || third > 168 || (second != 0 && first > 60 * second) ||
        (third != 0 && third < second))
        return ERROR_ParameterInvalid;
    BYTE payload[8];
    putLE16(payload, first);
    putLE16(payload + 2, second);
    putLE16(payload + 4, third);
    // The record is eight bytes long but holds three values; the last two bytes go out as zero,
    // and GetSleepMode ignores them.
    putLE16(payload + 6, 0);
    return CommandResponseWriteBuf(e_A3_SetSleepMode, payload, sizeof payload);
}

int CTScanner_A3::GetSleepMode(UINT16* first, UINT16* second, UINT16* third)
{
    // All pointers are checked before the exchange, so a bad call sends nothing and leaves no
    // output half filled.
    if (first == nullptr || second == nullptr || third == nullptr)
        return ERROR_ParameterInvalid;
    BYTE reply[8];
    memset(reply, 0, sizeof reply);
    int ret = CommandResponseReadBuf(e_A3_GetSleepMode, reply, sizeof reply);
    if (ret == ERROR_None) {
        *first = getLE16(reply);
        *second = getLE16(reply + 2);
        *third = getLE16(reply + 4);
    }
    return ret;
}

int CTScanner_A3::SetLanguage(UINT32 language)
{
    return writeWord(e_A3_SetLanguage, language);
}

int CTScanner_A3::GetLanguage(UINT32* language)
{
    return readWord(e_A3_GetLanguage, language);
}

int CTScanner_A3::CheckVersion(UINT32* version)
{
    return readWord(e_A3_CheckVersion, version);
}

int CTScanner_A3::GetFWVersion(UINT8* out, UINT16 len)
{
    return readBytes(e_A3_GetFWVersion, out, len, kFirmwareVersionSize);
}

int CTScanner_A3::SetPIDVID(UINT16 pid, UINT16 vid)
{
    // Zero is refused for either id before anything reaches the device.
    if (pid == 0 || vid == 0)
        return ERROR_ParameterInvalid;
    BYTE payload[4];
    // pid takes the first two bytes and vid the next two; GetPIDVID reads the same layout, so both
    // must change together.
    putLE16(payload, pid);
    putLE16(payload + 2, vid);
    return CommandResponseWriteBuf(e_A3_SetPIDVID, payload, sizeof payload);
}

int CTScanner_A3::GetPIDVID(UINT16* pid, UINT16* vid)
{
    if (pid == nullptr || vid == nullptr)
        return ERROR_ParameterInvalid;
    BYTE reply[4] = {0, 0, 0, 0};
    int ret = CommandResponseReadBuf(e_A3_GetPIDVID, reply, sizeof reply);
    if (ret == ERROR_None) {
        *pid = getLE16(reply);
        *vid = getLE16(reply + 2);
    }
    return ret;
}

int CTScanner_A3::SetOemName(UINT8* data, UINT16 len)
{
    return writeText(e_A3_SetOemName, data, len);
}

int CTScanner_A3::GetOemName(UINT8* out, UINT16 len)
{
    return readBytes(e_A3_GetOemName, out, len, kTextSettingSize);
}

int CTScanner_A3::GetDeviceInfo(UINT32* first, UINT32* second)
{
    if (first == nullptr || second == nullptr)
        return ERROR_ParameterInvalid;
    BYTE reply[8];
    memset(reply, 0, sizeof reply);
    int ret = CommandResponseReadBuf(e_A3_GetDeviceInfo, reply, sizeof reply);
    if (ret == ERROR_None) {
        *first = getLE32(reply);
        *second = getLE32(reply + 4);
    }
    return ret;
}

int CTScanner_A3::SetTime(UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second)
{
    // An impossible date such as 31 April is refused here, before a request is sent.
    if (!validClock(year, month, day, hour, minute, second))
        return ERROR_ParameterInvalid;
    BYTE payload[8];
    // The year takes two bytes, low byte first (2024 goes out as E8 07), followed by one byte per
    // field; GetTime decodes the same offsets.
    putLE16(payload, year);
    payload[2] = month;
    payload[3] = day;
    payload[4] = hour;
    payload[5] = minute;
    payload[6] = second;
    payload[7] = 0;
    return CommandResponseWriteBuf(e_A3_SetTime, payload, sizeof payload);
}

int CTScanner_A3::GetTime(UINT16* year, UINT8* month, UINT8* day, UINT8* hour, UINT8* minute, UINT8* second)
{
    if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr ||
        second == nullptr)
        return ERROR_ParameterInvalid;
    BYTE reply[8];
    memset(reply, 0, sizeof reply);
    int ret = CommandResponseReadBuf(e_A3_GetTime, reply, sizeof reply);
    if (ret == ERROR_None) {
        *year = getLE16(reply);
        *month = reply[2];
        *day = reply[3];
        *hour = reply[4];
        *minute = reply[5];
        *second = reply[6];
    }
    return ret;
}

int CTScanner_A3::GetDeviceAbility(tagScannerAbility* a)
{
    scani_debug_msg("CTScanner_A3::GetDeviceAbility\n");
    // A null record gives ERROR_NULL_Point here, unlike the ERROR_ParameterInvalid of the other
    // getters.
    if (a == nullptr)
        return ERROR_NULL_Point;
    // Clearing comes first, so a field that no later step fills reads as zero.
    memset(a, 0, sizeof *a);
    fillModelName(a, m_deviceName, "A3_DEVICE");
    fillCommonAbility(a);
    fillPlatformAbility(a);
    // The model list is applied last, so what it sets stands over the common and platform values.
    applyModelList(a, m_deviceName, false);
    return ERROR_None;
}
