// CTScanner_A3: the exchanges of the 12-byte dialect and the settings commands.
#include <cstring>
#include <new>
#include <vector>

#include "CTScanner_A3.h"
#include "scani_debug.h"

namespace {

// Bounds the stack buffer that takes a whole reply, header included, so with the 12-byte header a
// payload can be at most 2036 bytes.
constexpr UINT32 kReadBufSize = 2048;

}  // namespace

// Transport access that refuses all traffic once the connection is lost.
int CTScanner_A3::refusedAccess(const char* access) const
{
    // This test has to come first, because Read and Write use m_pStream without a check of their
    // own once this method returns ERROR_None.
    if (!m_pStream)
        return ERROR_NoConnet;
    int error = m_nLastError.load();
    // Just these two codes block traffic. After another error, such as ERROR_Other from a badly
    // framed reply, commands like cancel and unlock can still go out.
    if (error == ERROR_NoConnet || error == ERROR_ConnectionLost) {
        scani_debug_msg(" CTScanner_A3::%s: fail with lasterror= %d, and return\n", access, error);
        return error;
    }
    return ERROR_None;
}

// Hands back the stream's code without storing it in m_nLastError; that is left to callers such as
// transact and readPacket.
int CTScanner_A3::Read(void* buffer, UINT32 count)
{
    int refused = refusedAccess("Read");
    return refused != ERROR_None ? refused : m_pStream->Read(static_cast<char*>(buffer), count);
}

int CTScanner_A3::Write(void* buffer, UINT32 count)
{
    int refused = refusedAccess("write");
    return refused != ERROR_None ? refused : m_pStream->Write(static_cast<char*>(buffer), count);
}

// Stores a failure straight into m_nLastError, replacing the code that was there, while a
// successful read leaves the earlier code alone.
int CTScanner_A3::readPacket(BYTE* bytes, UINT32 count, const char* failLog)
{
    int result = Read(bytes, count);
    if (result != ERROR_None) {
        // A stream that breaks off decides the job's code.
        m_nLastError.store(result);
        scani_debug_msg("%s", failLog);
    }
    return result;
}

int CTScanner_A3::SendData(void* data, UINT32 len)
{
    return Write(data, len);
}

int CTScanner_A3::RecieveData(void* data, UINT32 len)
{
    return Read(data, len);
}

int CTScanner_A3::SetReadTimeout(int seconds)
{
    if (!m_pStream)
        return ERROR_NoConnet;
    if (seconds == m_nReadTimeout)
        return ERROR_ConnectionLost;
    m_nReadTimeout = seconds;
    return m_pStream->SetMFPTimeOut(seconds);
}

// Takes the Message field of a reply. Callers handle 0 as success before they come here.
int CTScanner_A3::DevStatusToLLDErr(UINT16 status)
{
    int error = a3StatusToDriverStatus(status);
    scani_debug_msg("CTScanner_A3:: DevErrToAPPErr: iDevErr = %d, iErr = %d\n", status, error);
    return error;
}

void CTScanner_A3::logReplyBytes(const char* prefix, const BYTE* b, size_t count) const
{
    // Whole groups of eight are logged and a shorter tail is dropped: with 20 bytes the loop
    // prints bytes 0 to 15 and leaves out the last four.
    for (size_t i = 0; i + 8 <= count; i += 8)
        scani_debug_msg("%s: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x\n", prefix, b[i], b[i + 1],
                        b[i + 2], b[i + 3], b[i + 4], b[i + 5], b[i + 6], b[i + 7]);
}

int CTScanner_A3::sendCancelMessage()
{
    return CommandNoResponse(e_A3_CancelScanJob);
}

// Writes a header of kScanHeaderA3Size bytes to out, which must have that much room. dataLength
// counts the payload alone: a command with 100 bytes of payload sends 112 bytes but states 100.
void CTScanner_A3::encodeRequest(UINT16 type, UINT32 dataLength, BYTE* out)
{
    SCAN_HEADER_A3 header;
    initScanHeader(&header, type);
    header.DataLength = dataLength;
    encodeScanHeaderA3(header, out);
}

// One write followed by one read. ERROR_None means only that the bytes were transferred; the
// caller still has to check the framing and the device status. The request is finished with before
// the read starts, so request and reply may be the same buffer.
int CTScanner_A3::transact(const char* fn, BYTE* request, UINT32 size, BYTE* reply, UINT32 count)
{
    int result = Write(request, size);
    if (result != ERROR_None) {
        scani_debug_msg("%s: IO Write Error...\n", fn);
        // A failed write ends the exchange here, since there is no reply to wait for.
        recordError(result);
        return result;
    }
    result = Read(reply, count);
    if (result != ERROR_None) {
        scani_debug_msg("%s: IO Read Error...\n", fn);
        recordError(result);
        return result;
    }
    return ERROR_None;
}

// Checks cookie and direction. requestDirectionToo also accepts direction 0, while
// logEveryWrongField changes the log and not the result.
bool CTScanner_A3::replyFramed(const char* fn, const SCAN_HEADER_A3& answer, bool requestDirectionToo,
                               bool logEveryWrongField) const
{
    const bool cookieWrong = answer.Cookie != kScanCookie;
    const bool directionWrong =
        !(answer.Direction == kA3ReplyDirection || (requestDirectionToo && answer.Direction == 0));
    if (cookieWrong)
        scani_debug_msg("%s: return Cookie [0x%x] not equal to org Cookie [0x%x]\n", fn, answer.Cookie, kScanCookie);
    // When both fields are wrong, the direction is logged only if the caller asked for every wrong
    // field; otherwise the cookie line stands alone.
    if (directionWrong && (!cookieWrong || logEveryWrongField))
        scani_debug_msg("%s: return Direction [0x%x] not equal to org Direction [0x80]\n", fn, answer.Direction);
    return !cookieWrong && !directionWrong;
}

int CTScanner_A3::replyStatus(UINT16 message)
{
    return message == 0 ? ERROR_None : DevStatusToLLDErr(message);
}

// Sends a bare header and reads nothing back, so the result tells how the sending went and not
// whether the device accepted the command.
int CTScanner_A3::CommandNoResponse(UINT16 type)
{
    BYTE bytes[kScanHeaderA3Size];
    encodeRequest(type, 0, bytes);
    return sendWithoutReply(type, bytes, sizeof bytes);
}

int CTScanner_A3::CommandResponse(UINT16 type)
{
    static const char* const fn = "CommandResponse";
    scani_debug_msg("%s: message %d\n", fn, type);
    BYTE bytes[kScanHeaderA3Size];
    encodeRequest(type, 0, bytes);
    int result = transact(fn, bytes, sizeof bytes, bytes, sizeof bytes);
    if (result != ERROR_None)
        return result;
    SCAN_HEADER_A3 reply = decodeScanHeaderA3(bytes);
    // The status in Message is used only after the framing has passed, as a badly framed header
    // says nothing reliable about the command.
    if (!replyFramed(fn, reply, false, true)) {
        recordError(ERROR_Other);
        return ERROR_Other;
    }
    result = replyStatus(reply.Message);
    // The comparison needs the error held before this reply, so it must stay ahead of the
    // recordError call below.
    if (type == e_A3_UnlockScanner && result != ERROR_None && result == m_nLastError.load()) {
        // The device refuses the unlock with the error the job already failed with.
        scani_debug_msg("CommandResponse: Unlock success with error ret = %d & m_nLastError=%d\n", result,
                        m_nLastError.load());
        result = ERROR_None;
    }
    recordError(result);
    scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", fn, reply.Message, result,
                    m_nLastError.load());
    return result;
}

// Like CommandResponse, but the caller also gets the raw header bytes, still encoded.
int CTScanner_A3::CommandResponseGetParam(UINT16 type, void* out, UINT32 len)
{
    static const char* const fn = "CommandResponseGetParam";
    scani_debug_msg("%s: message %d\n", fn, type);
    BYTE bytes[kScanHeaderA3Size];
    encodeRequest(type, 0, bytes);
    int result = transact(fn, bytes, sizeof bytes, bytes, sizeof bytes);
    if (result != ERROR_None)
        return result;
    // Copies at most one header, however large len is, and does so before the checks below. out is
    // therefore filled even when the result is an error, and callers must go by the return value.
    if (out != nullptr)
        memcpy(out, bytes, len < sizeof bytes ? len : sizeof bytes);
    SCAN_HEADER_A3 reply = decodeScanHeaderA3(bytes);
    if (reply.Cookie != kScanCookie || reply.Direction != kA3ReplyDirection) {
        scani_debug_msg("%s: return Cookie [0x%x] / Direction [0x%x]\n", fn, reply.Cookie, reply.Direction);
        recordError(ERROR_Other);
        return ERROR_Other;
    }
    result = replyStatus(reply.Message);
    recordError(result);
    scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", fn, reply.Message, result,
                    m_nLastError.load());
    return result;
}

int CTScanner_A3::CommandResponseReadBuf(UINT16 type, void* out, UINT32 len)
{
    static const char* const fn = "CommandResponseReadBuf";
    scani_debug_msg("%s: message %d\n", fn, type);
    // Header and payload arrive in one read into a buffer of 2048 bytes.
    if (len > kReadBufSize - kScanHeaderA3Size)
        return ERROR_ParameterInvalid;
    BYTE request[kScanHeaderA3Size];
    encodeRequest(type, 0, request);
    BYTE reply[kReadBufSize];
    memset(reply, 0, sizeof reply);
    // The read asks for the full len plus header whatever payload length the device will state,
    // which is known only after decoding.
    int result = transact(fn, request, sizeof request, reply, len + kScanHeaderA3Size);
    if (result != ERROR_None)
        return result;
    SCAN_HEADER_A3 answer = decodeScanHeaderA3(reply);
    // The settings record may come back with the request's direction.
    const bool settings = type == e_A3_GetScanJobSettings;
    if (!replyFramed(fn, answer, settings, false)) {
        recordError(ERROR_Other);
        return ERROR_Other;
    }
    // Message 7 counts as success for the settings request alone; for other types it goes through
    // the error mapping.
    if (answer.Message == 0 || (settings && answer.Message == 7)) {
        // The smaller length wins: with len 64, a stated 100 copies 64 bytes, and a stated 40
        // copies 40 and leaves the rest of out untouched.
        UINT32 n = answer.DataLength < len ? answer.DataLength : len;
        if (out != nullptr)
            memcpy(out, reply + kScanHeaderA3Size, n);
        result = ERROR_None;
    } else {
        logReplyBytes(fn, reply, len + kScanHeaderA3Size);
        result = DevStatusToLLDErr(answer.Message);
    }
    recordError(result);
    scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", fn, answer.Message, result,
                    m_nLastError.load());
    return result;
}

// Header and payload go out in a single write, and the reply is a bare header.
int CTScanner_A3::CommandResponseWriteBuf(UINT16 type, const void* data, UINT32 len)
{
    static const char* const fn = "CommandResponseWriteBuf";
    scani_debug_msg("%s: message=%d, size=%d\n", fn, type, static_cast<int>(len));
    std::vector<BYTE> request;
    try {
        request.resize(kScanHeaderA3Size + static_cast<size_t>(len));
    } catch (const std::bad_alloc&) {
        scani_debug_msg("%s: No memory\n", fn);
        return ERROR_NoEnoughMemory;
    }
    encodeRequest(type, len, request.data());
    // resize has zeroed the buffer, so a null data with a nonzero len sends zeros of that length.
    if (len > 0 && data != nullptr)
        memcpy(request.data() + kScanHeaderA3Size, data, len);
    scani_debug_msg("%s: sendLen=%d\n", fn, static_cast<int>(request.size()));
    BYTE reply[kScanHeaderA3Size];
    int result = transact(fn, request.data(), static_cast<UINT32>(request.size()), reply, sizeof reply);
    if (result != ERROR_None)
        return result;
    SCAN_HEADER_A3 answer = decodeScanHeaderA3(reply);
    result = replyFramed(fn, answer, false, false) ? replyStatus(answer.Message) : static_cast<int>(ERROR_Other);
    scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", fn, answer.Message, result,
                    m_nLastError.load());
    recordError(result);
    return result;
}

int CTScanner_A3::ReadDataHeader(SCAN_DATA_HEADER_A3& header)
{
    return readRecord<kScanDataHeaderA3Size>(header, decodeScanDataHeaderA3, "ReadDataHeader: Read failed...\n");
}

int CTScanner_A3::ReadScanHeaderPacket(SCAN_HEADER_A3& header)
{
    int result = readRecord<kScanHeaderA3Size>(header, decodeScanHeaderA3, "ReadScanHeaderPacket: IO Read Error...\n");
    if (result != ERROR_None)
        return result;
    // Only the framing is judged here; the caller has to look at header.Message for the device's
    // status.
    if (header.Cookie != kScanCookie || header.Direction != kA3ReplyDirection)
        return ERROR_Other;
    return ERROR_None;
}

int CTScanner_A3::ReadScanJobSettings(SCAN_JOB_SETTINGS_A3& settings)
{
    return readRecord<kScanJobSettingsA3Size>(settings, decodeScanJobSettingsA3,
                                              "ReadScanJobSettings: ReadScanJobSettings: Read failed...\n");
}

int CTScanner_A3::cmdGetScanSetting(SCAN_JOB_SETTINGS_A3* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    BYTE bytes[kScanJobSettingsA3Size];
    // A reply may state fewer bytes than the record has, and the fields it doesn't cover then
    // decode from zeros.
    memset(bytes, 0, sizeof bytes);
    int result = CommandResponseReadBuf(e_A3_GetScanJobSettings, bytes, sizeof bytes);
    if (result != ERROR_None) {
        scani_debug_msg("CTScanner_A3::GetScanJobSettings: CommandResponseRead() failed!\n");
        return result;
    }
    *settings = decodeScanJobSettingsA3(bytes);
    return ERROR_None;
}

// Sends the encoder's output and not the struct's own memory, so the byte layout is decided by
// encodeScanJobSettingsA3.
int CTScanner_A3::cmdSetScanSetting(SCAN_JOB_SETTINGS_A3* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    BYTE bytes[kScanJobSettingsA3Size];
    encodeScanJobSettingsA3(*settings, bytes);
    return CommandResponseWriteBuf(e_A3_SetScanJobSettings, bytes, sizeof bytes);
}

int CTScanner_A3::cmdSetScanDefaultSetting()
{
    return CommandResponse(e_A3_ResetScanJobSettings);
}
