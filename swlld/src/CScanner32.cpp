// The 32-byte dialect of CTScanner and CTScanner_M: exchanges, settings commands, lock and feeder status.
#include "CScanner32.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "CUSBStream.h"
#include "scani_debug.h"

namespace {

// Checked before each pause, not after it. When every answer is busy and immediate,
// cmdLockScanner() tries at about 0, 1000, 2000 and 3000 ms and then gives up.
constexpr UINT64 kBusyLockWindowMs = 3000;
constexpr UINT32 kBusyLockPauseMs = 1000;
// These attempts multiply with the retries inside cmdLockScanner(): a device that stays busy can
// hold Dev_GetADFStatus() for about three windows of 3 s plus three pauses of 1 s.
constexpr int kFeederLockAttempts = 3;
constexpr UINT32 kFeederLockPauseMs = 1000;

}  // namespace

CScanner32::CScanner32(ScannerFamily family)
    : CScannerBase(family),
      m_bAutoDuplex(false),
      m_bLongPageModel(false),
      m_nJobResolution(0),
      m_JpegFileB(nullptr),
      m_nBackPageCounter(0),
      m_nBackWidth(0),
      m_nBackBytesPerPixel(0),
      m_nBackLines(0)
{
    // Zeroed settings carry no source flags, so setUpJob() does not take an unfilled record for a
    // feeder job.
    memset(&m_settings, 0, sizeof m_settings);
}

CScanner32::~CScanner32()
{
    // The back-side file goes last, after the base class has closed down; Close() keeps the same
    // order.
    closeOnDestruction();
    dropBackSideFile();
}

int CScanner32::Close()
{
    scani_debug_msg("int %s::Close()\n", m_className);
    // The threads are joined before the file and the connection go, because the packet handlers
    // use m_JpegFileB and m_pStream.
    joinThreads();
    dropBackSideFile();
    releaseConnection();
    // Reset last, so an error recorded during the shutdown does not outlive the connection.
    m_nLastError.store(ERROR_None);
    scani_debug_msg("close value \n");
    return ERROR_None;
}

int CScanner32::sendCancelMessage()
{
    // No reply is read here: during a job the stream carries packets, and a header taken here
    // would be missing from readStreamEvent(). The device's answer arrives there as
    // e_AbortScanJob.
    return CommandNoResponse(e_CancelScanJob);
}

int CScanner32::sendUnlockRequest()
{
    return CommandResponse(e_UnlockScanner);
}

int CScanner32::DevErrToAPPErr(int deviceError)
{
    int error = deviceErrorToDriverStatus(deviceError);
    scani_debug_msg("%s:: DevErrToAPPErr: iDevErr = %d, iErr = %d\n", m_className, deviceError, error);
    return error;
}

int CScanner32::CommandNoResponse(UINT32 type)
{
    BYTE bytes[kScanHeaderSize];
    encodeRequest(type, 0, bytes);
    return sendWithoutReply(type, bytes, sizeof bytes);
}

int CScanner32::CommandResponse(UINT32 type)
{
    // Passing true keeps a busy lock answer of CTScanner_M out of m_nLastError, but the busy
    // status is still returned, and cmdLockScanner() retries on it.
    return headerExchange("CommandResponse", type, nullptr, true);
}

int CScanner32::CommandResponseGetParam(UINT32 type, SCAN_HEADER* out)
{
    // The caller's header is filled as soon as a reply has been read, even if its cookie, message
    // or status is then refused. After a failed write or read it is left untouched.
    return headerExchange("CommandResponseGetParam", type, out, false);
}

int CScanner32::CommandResponseReadBuf(UINT32 type, void* out, UINT32 len)
{
    scani_debug_msg("CommandResponseReadBuf: message %d\n", static_cast<int>(type));
    int result = CommandResponse(type);
    if (result != ERROR_None) {
        scani_debug_msg("CommandResponseGetParam::CommandResponse() failed!\n");
        return result;
    }
    // The payload follows the reply header directly, so it must be read before any other exchange.
    // Exactly len bytes are requested; the reply's own DataLength is not consulted.
    return m_pStream->Read(static_cast<char*>(out), len);
}

int CScanner32::CommandResponseWriteBuf(UINT32 type, const void* data, UINT32 len)
{
    static const char* const fn = "CommandResponseWriteBuf";
    scani_debug_msg("%s: message %d\n", fn, static_cast<int>(type));
    int result = requireStream(fn);
    if (result != ERROR_None)
        return result;
    std::vector<BYTE> request;
    try {
        // The length is widened before the addition so that a len near the 32-bit limit does not
        // wrap to a tiny buffer. Header and payload share one buffer and leave in a single
        // Write().
        request.resize(kScanHeaderSize + static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
        scani_debug_msg("%s: No memory\n", fn);
        return ERROR_NoEnoughMemory;
    }
    encodeRequest(type, len, request.data());
    // With null data the payload stays as resize() made it, all zeros, while the header still
    // announces len bytes.
    if (len > 0 && data != nullptr)
        memcpy(request.data() + kScanHeaderSize, data, len);
    SCAN_HEADER reply;
    // This exchange logs a foreign cookie in the words of a foreign message.
    result = exchange(fn, request.data(), static_cast<UINT32>(request.size()), type, reply, nullptr, "message");
    if (result != ERROR_None)
        return result;
    // Any status but 0 is a refusal here.
    result = reply.Status == 0 ? ERROR_None : ERROR_Other;
    scani_debug_msg("%s: return status [%d] & ret = %d, m_nLastError=%d\n", fn, static_cast<int>(reply.Status), result,
                    m_nLastError.load());
    recordError(result);
    return result;
}

void CScanner32::encodeRequest(UINT32 type, UINT32 dataLength, BYTE* out)
{
    // The caller's buffer must hold kScanHeaderSize bytes. The header is built as a struct and
    // then encoded, so the wire layout does not depend on the struct's layout in memory.
    SCAN_HEADER header;
    initScanHeader(&header, type, 0, 0);
    header.DataLength = dataLength;
    encodeScanHeader(header, out);
}

int CScanner32::requireStream(const char* fn)
{
    if (m_pStream)
        return ERROR_None;
    recordError(ERROR_NoConnet);
    scani_debug_msg("%s: No open device\n", fn);
    return ERROR_NoConnet;
}

int CScanner32::exchange(const char* fn, BYTE* request, UINT32 size, UINT32 type, SCAN_HEADER& reply,
                         SCAN_HEADER* out, const char* cookieName)
{
    // Uses m_pStream unchecked; callers must have passed requireStream() first.
    int result = m_pStream->Write(reinterpret_cast<char*>(request), size);
    if (result != ERROR_None) {
        scani_debug_msg("%s: IO Write Error...\n", fn);
        recordError(result);
        return result;
    }
    BYTE bytes[kScanHeaderSize];
    result = m_pStream->Read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (result != ERROR_None) {
        scani_debug_msg("%s: IO Read Error...\n", fn);
        recordError(result);
        return result;
    }
    reply = decodeScanHeader(bytes);
    if (out != nullptr)
        *out = reply;
    // The cookie is tested before the message type, since without it the bytes may not be a header
    // at all. The reply's Status is left to the callers, which judge it differently:
    // headerExchange() maps it, CommandResponseWriteBuf() accepts only 0.
    if (reply.Cookie != kScanCookie) {
        scani_debug_msg("%s: return %s [%d] not equal to org %s [%d]\n", fn, cookieName, static_cast<int>(reply.Cookie),
                        cookieName, static_cast<int>(kScanCookie));
        recordError(ERROR_Other);
        return ERROR_Other;
    }
    if (reply.Message != type) {
        scani_debug_msg("%s: return message [%d] not equal to org message [%d]\n", fn, static_cast<int>(reply.Message),
                        static_cast<int>(type));
        recordError(ERROR_Other);
        return ERROR_Other;
    }
    return ERROR_None;
}

int CScanner32::headerExchange(const char* fn, UINT32 type, SCAN_HEADER* out, bool busyLockKeepsNoError)
{
    scani_debug_msg("%s: message %d\n", fn, static_cast<int>(type));
    BYTE request[kScanHeaderSize];
    encodeRequest(type, 0, request);
    int result = requireStream(fn);
    if (result != ERROR_None)
        return result;
    SCAN_HEADER reply;
    result = exchange(fn, request, sizeof request, type, reply, out, "cookie");
    if (result != ERROR_None)
        return result;
    // From here on the exchange itself has worked, and an error means that the device refused the
    // request.
    result = replyStatusToDriverStatus(reply.Status);
    // A busy answer to a lock request is not the connection's error (CTScanner_M).
    if (!(busyLockKeepsNoError && m_family == ScannerFamily::M && type == e_LockScanner &&
          result == ScanDrv_STATUS_DEVICE_BUSY))
        recordError(result);
    scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", fn, static_cast<int>(reply.Status),
                    result, m_nLastError.load());
    return result;
}

int CScanner32::ReadScanHeaderPacket(SCAN_HEADER& header)
{
    int result = readRecord<kScanHeaderSize>(header, decodeScanHeader, "ReadScanHeaderPacket: IO Read Error...\n");
    if (result != ERROR_None)
        return result;
    // Only the cookie is checked, since a job's packets come in whatever order the device sends;
    // readStreamEvent() sorts them by Message. A failure is returned here and stored by that
    // caller.
    if (header.Cookie != kScanCookie) {
        scani_debug_msg("ReadScanHeaderPacket: return message [%d] not equal to org message [%d]\n",
                        static_cast<int>(header.Cookie), static_cast<int>(kScanCookie));
        return ERROR_Other;
    }
    return ERROR_None;
}

int CScanner32::ReadScanJobSettings(SCAN_JOB_SETTINGS& settings)
{
    return readRecord<kScanJobSettingsSize>(settings, decodeScanJobSettings,
                                            "ReadScanJobSettings: ReadScanJobSettings: Read failed...\n");
}

int CScanner32::ReadDataHeader(SCAN_DATA_HEADER& header)
{
    return readRecord<kScanDataHeaderSize>(header, decodeScanDataHeader, "ReadDataHeader: Read failed...\n");
}

int CScanner32::cmdGetScanSetting(SCAN_JOB_SETTINGS* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    // Decoded from a local buffer only after a complete read, so on failure the caller's record
    // keeps its old contents.
    BYTE bytes[kScanJobSettingsSize];
    memset(bytes, 0, sizeof bytes);
    int result = CommandResponseReadBuf(e_GetScanJobSettings, bytes, sizeof bytes);
    if (result != ERROR_None) {
        scani_debug_msg("%s::GetScanJobSettings: CommandResponseRead() failed!\n", m_className);
        return result;
    }
    *settings = decodeScanJobSettings(bytes);
    return ERROR_None;
}

int CScanner32::cmdSetScanSetting(SCAN_JOB_SETTINGS* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    // Told before the exchange, so the duplex flags and resolution follow what was sent even if
    // the device refuses it. setUpJob() relies on this, as it goes on after a refusal.
    noteSettingsSent(*settings);
    BYTE bytes[kScanJobSettingsSize];
    encodeScanJobSettings(*settings, bytes);
    return CommandResponseWriteBuf(e_SetScanJobSettings, bytes, sizeof bytes);
}

int CScanner32::cmdSetScanDefaultSetting()
{
    return CommandResponse(e_ResetScanJobSettings);
}

int CScanner32::cmdLockScanner()
{
    scani_debug_msg("%s::Lock scanner\n", m_className);
    SetReadTimeout(30);
    // The error from before the first try, which forgetError() needs to undo a busy answer.
    const int before = m_nLastError.load();
    const UINT64 start = GetTickCount();
    int result = CommandResponse(e_LockScanner);
    while (result == ScanDrv_STATUS_DEVICE_BUSY && GetTickCount() - start < kBusyLockWindowMs) {
        // A busy answer that a later try overcomes is not the connection's error.
        forgetError(before, result);
        Sleep(kBusyLockPauseMs);
        result = CommandResponse(e_LockScanner);
    }
    // Only a granted lock changes the lock state; a failed attempt leaves it as it was.
    if (result == ERROR_None)
        m_nLockState.store(1);
    return result;
}

int CScanner32::cmdGetADFPaperStatus(UINT32* status)
{
    SCAN_HEADER reply;
    // A failed write or read leaves the header unfilled, and the test below must then not see
    // stray values in Status and Message.
    memset(&reply, 0, sizeof reply);
    // Results in status: 1 when the device answered with an error, 2 for paper (Param1 not 0), 3
    // for an empty feeder. If no reply arrived it is not written, so callers set it to 0
    // beforehand.
    int result = CommandResponseGetParam(e_GetADFPaperStatus, &reply);
    if (reply.Status != 0 && reply.Message == e_GetADFPaperStatus && result != ERROR_None)
        *status = 1;
    else if (result == ERROR_None)
        *status = reply.Param1 != 0 ? 2 : 3;
    return result;
}

int CScanner32::Dev_GetADFStatus()
{
    scani_debug_msg("GetADFStatus State_Open \n");
    // Remembers whether the lock was taken by this call, so that a lock held earlier is not
    // released below.
    bool lockedHere = false;
    if (cmdGetScannerStatus() == 0) {
        int lock = ERROR_None;
        for (int i = 0; i < kFeederLockAttempts; ++i) {
            lock = cmdLockScanner();
            if (lock == ERROR_None)
                break;
            // The pause also follows the last failed attempt.
            Sleep(kFeederLockPauseMs);
        }
        if (lock != ERROR_None) {
            m_nLastError.store(lock);
            m_state.store(State_Stop);
            scani_debug_msg("%s::GetADFStatus: mvLockScanner ScanDrv_STATUS_DEVICE_BUSY\n", m_className);
            return lock;
        }
        lockedHere = true;
    }
    UINT32 paper = 0;
    // Read in a statement of its own: the order in which call arguments are evaluated is not
    // fixed, and the query may change the error.
    const int before = m_nLastError.load();
    // The query's failure is ignored; it does not stay as the connection's error either.
    forgetError(before, cmdGetADFPaperStatus(&paper));
    // Only a clear "empty" (3) counts as no documents; 0 or 1 after a failed query gives
    // ERROR_None.
    int result = paper == 3 ? ScanDrv_STATUS_NO_DOCS : ERROR_None;
    // With paper present, the lock taken here is still held on return.
    if (lockedHere && result == ScanDrv_STATUS_NO_DOCS)
        cmdUnlockScanner();
    return result;
}
