// CTScanner_A3: open and close, the device lock and its spacing, the device-in-use marker and the feeder status.
#include "CTScanner_A3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "byte_order.h"
#include "common/OwnFiles.h"
#include "lld_env.h"
#include "scani_debug.h"

// Opens and closes an A3 connection, takes the device lock and asks for the feeder state. Opening
// derives a marker path from name and address, pauses if that marker is left over, and creates it
// anew once the transport is open; Close removes it after the connection is released. Lock and
// unlock are linked through this tick, which the A3 objects of the process share: an unlock
// request stamps it and the next lock waits out the spacing. The feeder query uses the lock when
// the scanner reports status 0, and its failures end up in m_nLastError.
std::atomic<time_t> gA3UnlockTick{0};

namespace {

constexpr UINT32 kStaleMarkerPauseMs = 2000;
// With 200 steps of 100 ms, Close waits about 20 s at most for a lock still in progress.
constexpr UINT32 kCloseWaitStepMs = 100;
constexpr int kCloseWaitSteps = 200;
constexpr int kLockSpacingSeconds = 8;
constexpr UINT32 kLockSpacingStepMs = 100;
constexpr int kCardLockRetries = 6;
constexpr UINT32 kCardLockRetryPauseMs = 1000;
constexpr UINT32 kLockFailPauseMs = 1000;

// Model names of the card-scan models, whose lock requests over USB are
// repeated and that offer the card scan mode.
const char* const kCardScanModels[] = {"RV6140LQ", "RV6149LQ", "RV6167LQ", "RV6172LQ", "RV6194LQN"};

// The ranges include both ends. The gaps are deliberate parts of the test: 0xA481, 0xA483 to
// 0xA485 and 0xA48A do not match.
bool isCardScanPid(UINT16 pid)
{
    return (pid >= 0xA47D && pid <= 0xA480) || pid == 0xA482 || (pid >= 0xA486 && pid <= 0xA489) ||
           pid == 0xA48B || pid == 0xA48C;
}

// lstat looks at the name itself, so a symbolic link counts as present even when its target is
// gone. A failed lstat of whatever cause reads as absent.
bool fileExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

CTScanner_A3::CTScanner_A3()
    : CScannerBase(ScannerFamily::A3),
      m_bCardScanModel(false),
      m_bParamSet(false),
      m_bPushCustomSize(false),
      m_nReadTimeout(0)
{
    // An empty path tells Close that no marker was chosen yet, so it skips the removal.
    memset(m_strDeviceInUse, 0, sizeof m_strDeviceInUse);
    memset(&m_settings, 0, sizeof m_settings);
    m_DataPoolToTwain.SetTwainFlag(true);
}

CTScanner_A3::~CTScanner_A3()
{
    // Must run in this destructor: virtual calls made on the way still reach the overrides of this
    // class, which they no longer would from the base destructor.
    closeOnDestruction();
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
        // Dots are dropped only while nothing has been kept yet: "..My Dev/2" becomes "MyDev2",
        // but "A.b" keeps its dot.
        if (cleanName.empty() && *p == '.')
            continue;
        cleanName += *p;
    }
    // Reached for a null name as well as for one with nothing left after the filter.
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
        // Devices with an empty address share this serial part, so two of them with the same name
        // share one marker.
        if (serial.empty())
            serial = "usb123456";
    }
    std::string path = lld_fixed_path(lld_paths::kTempDir) + "/." + cleanName + "_" + serial + "_inUse";
    // Caps the result at 511 characters, which with the terminator fits 512 bytes.
    if (path.size() >= 512)
        path.resize(511);
    return path;
}

// Sets m_bCardScanModel, which turns on the lock retries in cmdLockScanner. The model name is
// matched as a substring, and the product id counts only over USB, so m_modelName and m_bUSB must
// be set before the call. A platform without the CardScanModels fact stays false whatever its name
// or id.
void CTScanner_A3::identifyModel(tagDevice* device)
{
    m_bCardScanModel = false;
    m_effect.SetDevicePlatform(11);
    if (platformFacts(device->platform).has(Fact::CardScanModels)) {
        for (const char* model : kCardScanModels) {
            if (stristr(m_modelName, model) != nullptr)
                m_bCardScanModel = true;
        }
        if (m_bUSB && isCardScanPid(device->pid))
            m_bCardScanModel = true;
    }
}

int CTScanner_A3::openTransport(tagDevice* device)
{
    scani_debug_msg("open %s(%s) ...\n", device->name, device->address);
    std::string marker = MarkerPath(device->name, device->address);
    // Kept in the object because transportOpened and Close work on the same path later.
    snprintf(m_strDeviceInUse, sizeof m_strDeviceInUse, "%s", marker.c_str());
    scani_debug_msg("Open(): check used file: m_strDeviceInUse=%s\n", m_strDeviceInUse);
    // A marker found here means an earlier session did not get as far as removing it. The pause
    // comes before the base class connects, and the old marker goes so that a fresh one can be
    // made.
    if (fileExists(m_strDeviceInUse)) {
        scani_debug_msg("CTScanner_A3::Open: Scan Execption last time and sleep 2s\n");
        Sleep(kStaleMarkerPauseMs);
        unlink(m_strDeviceInUse);
    }
    return CScannerBase::openTransport(device);
}

void CTScanner_A3::transportOpened()
{
    // Only as this user's own plain file: another user's file or a second name of a file is left alone.
    const int fd = kovrel::openOwnFile(m_strDeviceInUse, 0644, true);
    // Failing to create the marker does not fail the open; the state below is reset either way.
    if (fd >= 0) {
        close(fd);
        scani_debug_msg("Open(): Create used file: m_strDeviceInUse=%s\n", m_strDeviceInUse);
    }
    m_nLastError.store(ERROR_None);
    // Until parameters are set for this connection, Dev_GetADFStatus falls back to source 2.
    m_bParamSet = false;
}

// The order matters: wait for StartScan to finish locking, join the threads, then release the
// connection they may use, and remove the marker last. If the wait runs out, closing goes on
// regardless. The result is ERROR_None in every case.
int CTScanner_A3::Close()
{
    scani_debug_msg("int CTScanner_A3::Close()\n");
    if (m_bLockingInStartScan.load()) {
        scani_debug_msg("CTScanner_A3::Close()  wait locking scanner in StartScan()\n");
        for (int i = 0; i < kCloseWaitSteps && m_bLockingInStartScan.load(); ++i)
            Sleep(kCloseWaitStepMs);
        scani_debug_msg("CTScanner_A3::Close()  wait locking scanner in StartScan() end\n");
    }
    joinThreads();
    releaseConnection();
    if (m_strDeviceInUse[0] != '\0' && fileExists(m_strDeviceInUse)) {
        scani_debug_msg("CTScanner_A3::Close: Delete Used file\n");
        unlink(m_strDeviceInUse);
    }
    m_nLastError.store(ERROR_None);
    memset(m_deviceName, 0, sizeof m_deviceName);
    m_usbVid = 0;
    m_usbPid = 0;
    m_bParamSet = false;
    scani_debug_msg("close value \n");
    return ERROR_None;
}

int CTScanner_A3::cmdLockScanner()
{
    scani_debug_msg("CTScanner_A3::Lock scanner\n");
    SetReadTimeout(45);
    // Locks of every A3 object in the process follow the last unlock by 8 s.
    time_t elapsed = lld_clock().wallSeconds() - gA3UnlockTick.load();
    if (elapsed < kLockSpacingSeconds) {
        scani_debug_msg("CTScanner_A3::cmdLockScanner:locakScanner - sleeptime \n");
        // Ten steps of 100 ms make a second: 3 s after an unlock, (8 - 3) * 10 = 50 steps wait 5
        // s. A wall clock set back gives a negative elapsed time, which counts as 0 and so limits
        // the wait to 8 s.
        const int steps = static_cast<int>(kLockSpacingSeconds - (elapsed < 0 ? 0 : elapsed)) * 10;
        for (int i = 0; i < steps; ++i) {
            Sleep(kLockSpacingStepMs);
            // Tested after each short step, so a cancel ends the wait within about 100 ms and
            // before a lock request is sent.
            if (m_bCancelScan.load()) {
                scani_debug_msg("CTScanner_A3::cmdLockScanner:locakScanner with cancel(%d)\n", m_nLastError.load());
                return m_nLastError.load();
            }
        }
    }
    const int before = m_nLastError.load();
    int result = CommandResponse(e_A3_LockScanner);
    if (m_bCardScanModel && m_bUSB) {
        // Only connection errors are retried, up to six times after the first request and one
        // second apart. Another error or a success ends the loop, and the last result is returned.
        for (int i = 0; i < kCardLockRetries && (result == ERROR_NoConnet || result == ERROR_ConnectionLost); ++i) {
            // A refused try must not keep the next one from the transport.
            forgetError(before, result);
            Sleep(kCardLockRetryPauseMs);
            result = CommandResponse(e_A3_LockScanner);
        }
    }
    if (result == ERROR_None)
        m_nLockState.store(1);
    return result;
}

// The tick is stamped after the reply and whether or not the unlock succeeded, so the spacing of
// the next lock runs from the end of the attempt.
int CTScanner_A3::sendUnlockRequest()
{
    int result = CommandResponse(e_A3_UnlockScanner);
    gA3UnlockTick.store(lld_clock().wallSeconds());
    return result;
}

int CTScanner_A3::cmdResetXmitBuffers()
{
    scani_debug_msg("CTScanner_A3::ResetXmitBuffers\n");
    return CommandResponse(e_A3_ResetXmitBuffers);
}

int CTScanner_A3::cmdGetADFPaperStatus(UINT32* status)
{
    scani_debug_msg("cmdGetADFPaperStatus::start...\n");
    *status = 0;
    BYTE value[4] = {0, 0, 0, 0};
    int result = CommandResponseReadBuf(e_A3_GetADFPaperStatus, value, sizeof value);
    if (result != ERROR_None) {
        scani_debug_msg("cmdGetADFPaperStatus::CommandResponseReadBuf(%d) failed!\n", result);
        return result;
    }
    UINT32 paper = getLE32(value);
    scani_debug_msg("cmdGetADFPaperStatus::get status(%d)!\n", static_cast<int>(paper));
    *status = paper != 0 ? 2 : 4;
    return result;
}

int CTScanner_A3::cmdGetADFPaperStatus(UINT32* status, UINT32 source)
{
    static const char* const fn = "cmdGetADFPaperStatus2";
    scani_debug_msg("%s::start...\n", fn);
    *status = 0;
    BYTE request[16];
    // The request is a 12-byte header followed by 4 data bytes. The length given here, the offset
    // 12 below and the buffer size of 16 must change together.
    encodeRequest(e_A3_GetADFPaperStatus, 4, request);
    putLE32(request + 12, source);
    scani_debug_msg("%s: sendLen=%d\n", fn, static_cast<int>(sizeof request));
    UINT32 paper = 0;
    BYTE reply[16];
    memset(reply, 0, sizeof reply);
    int result = transact(fn, request, sizeof request, reply, sizeof reply);
    if (result == ERROR_None) {
        SCAN_HEADER_A3 answer = decodeScanHeaderA3(reply);
        // Framing is checked before Message is looked at, since the status of a badly framed reply
        // has no meaning; such a reply counts as a lost connection.
        if (!replyFramed(fn, answer, false, false)) {
            result = ERROR_ConnectionLost;
        } else if (answer.Message != 0) {
            logReplyBytes(fn, reply, sizeof reply);
            result = DevStatusToLLDErr(answer.Message);
        } else {
            BYTE value[4] = {0, 0, 0, 0};
            // DataLength comes from the device, while only 4 bytes follow the header in reply,
            // hence the cap. A shorter answer leaves the upper bytes zero: length 1 with byte 02
            // reads as 2.
            memcpy(value, reply + 12, answer.DataLength < 4 ? answer.DataLength : 4);
            paper = getLE32(value);
        }
        scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", fn, answer.Message, result,
                        m_nLastError.load());
    }
    recordError(result);
    if (result != ERROR_None) {
        scani_debug_msg("cmdGetADFPaperStatus::CommandResponseReadBuf(%d) failed!\n", result);
        return result;
    }
    scani_debug_msg("cmdGetADFPaperStatus::get status(%d)!\n", static_cast<int>(paper));
    *status = (paper != 0 || source != 0) ? 2 : 4;
    return result;
}

int CTScanner_A3::Dev_GetADFStatus()
{
    scani_debug_msg("GetADFStatus A3_State_Open \n");
    bool lockedHere = false;
    if (cmdGetScannerStatus() == 0) {
        int lock = cmdLockScanner();
        if (lock != ERROR_None) {
            // The listed connection, paper and cover errors are reported at once; other lock
            // failures pause for a second first.
            if (lock != ERROR_NoConnet && lock != ERROR_ConnectionLost && lock != ScanDrv_STATUS_NO_DOCS &&
                lock != ERROR_PaperJam && lock != ERROR_ADFCoverOpen)
                Sleep(kLockFailPauseMs);
            recordError(lock);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::GetADFStatus: mvLockScanner fail(%d)\n", lock);
            return m_nLastError.load();
        }
        lockedHere = true;
    }
    scani_debug_msg("CTScanner_A3::GetADFStatus: mvLockScanner success\n");
    // Source 2 is the default and also replaces a stored source of 1; another stored value, such
    // as 3, is used as it is.
    UINT32 source = 2;
    if (m_bParamSet && m_settings.Source != 1)
        source = m_settings.Source;

    UINT32 paperStatus = 0;
    int query = ERROR_None;
    if (facts().has(Fact::FeederQueryWithSource)) {
        query = cmdGetADFPaperStatus(&paperStatus, source);
    } else {
        // Without the source in the query, it has to be set on the device first. The current
        // settings are read and only Source is changed, so the other fields go back with the
        // values the device gave.
        SCAN_JOB_SETTINGS_A3 local;
        int r = cmdGetScanSetting(&local);
        if (r != ERROR_None) {
            m_nLastError.store(r);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::GetADFStatus: mvGetScanSetting error: %d\n", r);
            int u = cmdUnlockScanner();
            scani_debug_msg("CTScanner_A3::GetADFStatus: cmdUnlockScanner1 return %d, m_state = %d, m_nLastError = %d\n",
                            u, m_state.load(), m_nLastError.load());
            return m_nLastError.load();
        }
        scani_debug_msg("CTScanner_A3::GetADFStatus:get settings.Source :%d  , and set to:%d\n", local.Source,
                        static_cast<int>(source));
        local.Source = static_cast<UINT8>(source);
        r = cmdSetScanSetting(&local);
        if (r != ERROR_None) {
            m_nLastError.store(r);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::GetADFStatus: cmdSetScanSetting error: %d\n", r);
            cmdUnlockScanner();
            return m_nLastError.load();
        }
        query = cmdGetADFPaperStatus(&paperStatus);
    }
    // Both queries zero the status before they send anything, so a failed one leaves 0 here and
    // not an earlier result.
    m_nADFPaperStatus = static_cast<int>(paperStatus);
    int result = ERROR_None;
    if (query != ERROR_None) {
        // Gives an unsupported query its own feeder error code; other errors pass through
        // unchanged.
        result = query == ERROR_Unsupported ? ERROR_ADFStatusUnsupported : query;
    } else {
        scani_debug_msg("ADFPaperStatus %d\n", m_nADFPaperStatus);
        if (m_nADFPaperStatus == 3)
            result = ScanDrv_STATUS_NO_DOCS;
    }
    if (lockedHere && result == ScanDrv_STATUS_NO_DOCS) {
        int u = cmdUnlockScanner();
        scani_debug_msg("CTScanner_A3::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
                        "m_nLastError = %d\n",
                        u, m_state.load(), m_nLastError.load());
    }
    return result;
}
