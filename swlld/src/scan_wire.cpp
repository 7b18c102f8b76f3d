// Scanner protocol records: field-by-field encoding of both dialects and the status tables.
#include "scan_wire.h"

#include <cstring>

#include "byte_order.h"

namespace {

// Converts protocol records between host structs and byte buffers at fixed offsets, and translates
// device codes into LldStatus values. The caller supplies a buffer of the full record size. The
// 32-byte dialect goes through the big-endian helpers and the A3 dialect through the little-endian
// ones, so a record must be decoded by its own dialect's function. A decoded code then goes to the
// table for its source, because the same number differs between tables: 6 is a paper jam in a
// reply but a mispick in an abort packet. No state is kept between calls.
void putDimensions32(BYTE* b, const SCAN_DIMENSIONS& d)
{
    putBE32(b, static_cast<UINT32>(d.Top));
    putBE32(b + 4, static_cast<UINT32>(d.Left));
    putBE32(b + 8, static_cast<UINT32>(d.Bottom));
    putBE32(b + 12, static_cast<UINT32>(d.Right));
}

SCAN_DIMENSIONS getDimensions32(const BYTE* b)
{
    SCAN_DIMENSIONS d;
    // The cast restores the sign of the coordinate: the word 0xFFFFFFFF becomes -1.
    d.Top = static_cast<int32_t>(getBE32(b));
    d.Left = static_cast<int32_t>(getBE32(b + 4));
    d.Bottom = static_cast<int32_t>(getBE32(b + 8));
    d.Right = static_cast<int32_t>(getBE32(b + 12));
    return d;
}

void putDimensionsA3(BYTE* b, const SCAN_DIMENSIONS_A3& d)
{
    // Each edge takes two bytes, low byte first, so 300 (0x012C) is stored as 2C 01 and the
    // rectangle fills 8 bytes instead of 16.
    putLE16(b, static_cast<UINT16>(d.Top));
    putLE16(b + 2, static_cast<UINT16>(d.Left));
    putLE16(b + 4, static_cast<UINT16>(d.Bottom));
    putLE16(b + 6, static_cast<UINT16>(d.Right));
}

SCAN_DIMENSIONS_A3 getDimensionsA3(const BYTE* b)
{
    SCAN_DIMENSIONS_A3 d;
    d.Top = static_cast<int16_t>(getLE16(b));
    d.Left = static_cast<int16_t>(getLE16(b + 2));
    d.Bottom = static_cast<int16_t>(getLE16(b + 4));
    d.Right = static_cast<int16_t>(getLE16(b + 6));
    return d;
}

}  // namespace

void initScanHeader(SCAN_HEADER* header, UINT32 message, UINT32 param1, UINT32 param2)
{
    if (header == nullptr)
        return;
    // Status, DataLength and the reserved words start at zero, so a message with a payload needs
    // its DataLength set after this call.
    memset(header, 0, sizeof *header);
    header->Cookie = kScanCookie;
    header->Message = message;
    header->Param1 = param1;
    header->Param2 = param2;
}

void encodeScanHeader(const SCAN_HEADER& h, BYTE* out)
{
    putBE32(out + 0, h.Cookie);
    putBE32(out + 4, h.Message);
    putBE32(out + 8, h.Param1);
    putBE32(out + 12, h.Param2);
    putBE32(out + 16, h.Status);
    putBE32(out + 20, h.DataLength);
    putBE32(out + 24, h.Reserved1);
    putBE32(out + 28, h.Reserved2);
}

SCAN_HEADER decodeScanHeader(const BYTE* in)
{
    SCAN_HEADER h;
    // The cookie is returned as received; comparing it with kScanCookie is left to the caller.
    h.Cookie = getBE32(in + 0);
    h.Message = getBE32(in + 4);
    h.Param1 = getBE32(in + 8);
    h.Param2 = getBE32(in + 12);
    h.Status = getBE32(in + 16);
    h.DataLength = getBE32(in + 20);
    h.Reserved1 = getBE32(in + 24);
    h.Reserved2 = getBE32(in + 28);
    return h;
}

SCAN_DATA_HEADER decodeScanDataHeader(const BYTE* in)
{
    SCAN_DATA_HEADER h;
    // The input starts at the payload, just after the 32-byte packet header, not at the packet's
    // first byte.
    h.DataType = getBE32(in + 0);
    h.LineNumber = getBE32(in + 4);
    h.Lines = getBE32(in + 8);
    h.BytesPerPixelPerColor = getBE32(in + 12);
    h.Unused = getBE32(in + 16);
    h.PixelsPerRowPadded = getBE32(in + 20);
    return h;
}

void encodeScanDataHeader(const SCAN_DATA_HEADER& h, BYTE* out)
{
    putBE32(out + 0, h.DataType);
    putBE32(out + 4, h.LineNumber);
    putBE32(out + 8, h.Lines);
    putBE32(out + 12, h.BytesPerPixelPerColor);
    putBE32(out + 16, h.Unused);
    putBE32(out + 20, h.PixelsPerRowPadded);
}

void encodeScanJobSettings(const SCAN_JOB_SETTINGS& s, BYTE* out)
{
    for (int i = 0; i < 3; ++i)
        putBE32(out + 4 * i, s.Word0[i]);
    putBE32(out + 12, s.Resolution);
    for (int i = 0; i < 4; ++i)
        putBE32(out + 16 + 4 * i, s.Scale.Word[i]);
    // Five words from offset 32 end at byte 51, which is why RemoteScan follows at 52.
    for (int i = 0; i < 5; ++i)
        putBE32(out + 32 + 4 * i, s.Word32[i]);
    putBE32(out + 52, s.RemoteScan);
    putBE32(out + 56, s.SourceFlags);
    putBE32(out + 60, s.DataType);
    // Each rectangle takes 16 bytes: the window fills 64 to 79, the scannable area 80 to 95, and
    // ScanType closes the 100-byte record.
    putDimensions32(out + 64, s.ScanWindow);
    putDimensions32(out + 80, s.ScannableArea);
    putBE32(out + 96, s.ScanType);
}

SCAN_JOB_SETTINGS decodeScanJobSettings(const BYTE* in)
{
    SCAN_JOB_SETTINGS s;
    // Word0, Scale and Word32 are kept as read, so decoding, changing a few fields and encoding
    // again sends the device's own values back unchanged.
    for (int i = 0; i < 3; ++i)
        s.Word0[i] = getBE32(in + 4 * i);
    s.Resolution = getBE32(in + 12);
    for (int i = 0; i < 4; ++i)
        s.Scale.Word[i] = getBE32(in + 16 + 4 * i);
    for (int i = 0; i < 5; ++i)
        s.Word32[i] = getBE32(in + 32 + 4 * i);
    s.RemoteScan = getBE32(in + 52);
    s.SourceFlags = getBE32(in + 56);
    s.DataType = getBE32(in + 60);
    s.ScanWindow = getDimensions32(in + 64);
    s.ScannableArea = getDimensions32(in + 80);
    s.ScanType = getBE32(in + 96);
    return s;
}

int replyStatusToDriverStatus(UINT32 status)
{
    switch (status) {
    case 0:
        return ERROR_None;
    case 2:
        return ScanDrv_STATUS_DEVICE_BUSY;
    case 5:
        return ScanDrv_STATUS_NO_DOCS;
    case 6:
    case 7:
        return ERROR_PaperJam;
    case 8:
        return ERROR_ADFCoverOpen;
    case 9:
        return ERROR_FlatbedNoDocs;
    // An unlisted status still counts as a failure, so a new device code cannot pass for success.
    default:
        return ERROR_Other;
    }
}

int abortStatusToDriverStatus(UINT32 status)
{
    switch (status) {
    case 1:
        return ERROR_ConnectionLost;
    case 2:
        return ScanDrv_STATUS_DEVICE_BUSY;
    case 3:
        return ERROR_IsolatedDevice;
    case 4:
        return ERROR_ParameterInvalid;
    case 5:
        return ScanDrv_STATUS_NO_DOCS;
    case 6:
        return ERROR_MisPick;
    case 7:
        return ERROR_PaperJam;
    case 8:
        return ERROR_ADFCoverOpen;
    case 9:
        return ERROR_FlatbedNoDocs;
    // Reason 0 lands here as well, so a result of ERROR_None means that no reason was found, not
    // that the job succeeded.
    default:
        return ERROR_None;
    }
}

int deviceErrorToDriverStatus(int deviceError)
{
    switch (deviceError) {
    case 1:
        return ERROR_NoConnet;
    case 9:
        return ERROR_CancelByDevice;
    case 10:
        return ScanDrv_STATUS_DEVICE_BUSY;
    case 12:
        return ERROR_PaperJam;
    case 13:
        return ERROR_ADFCoverOpen;
    case 14:
        return ERROR_MisPick;
    case 15:
        return ERROR_ParameterInvalid;
    case 19:
        return ScanDrv_STATUS_NO_DOCS;
    case 21:
        return ERROR_FlatbedNoDocs;
    case 22:
        return ERROR_MutualAuth;
    // Codes without a case, 0 included, become ERROR_ConnectionLost, so a caller must know that an
    // operation failed before asking this table.
    default:
        return ERROR_ConnectionLost;
    }
}

void initScanHeader(SCAN_HEADER_A3* header, UINT16 message)
{
    if (header == nullptr)
        return;
    memset(header, 0, sizeof *header);
    header->Cookie = kScanCookie;
    // Zero marks a request; replies carry kA3ReplyDirection here.
    header->Direction = 0;
    header->Message = message;
}

void encodeScanHeaderA3(const SCAN_HEADER_A3& h, BYTE* out)
{
    // The same cookie differs on the wire between dialects: 0x41535001 goes out as 01 50 53 41
    // here and as 41 53 50 01 in encodeScanHeader.
    putLE32(out + 0, h.Cookie);
    putLE16(out + 4, h.Direction);
    putLE16(out + 6, h.Message);
    putLE32(out + 8, h.DataLength);
}

SCAN_HEADER_A3 decodeScanHeaderA3(const BYTE* in)
{
    SCAN_HEADER_A3 h;
    h.Cookie = getLE32(in + 0);
    h.Direction = getLE16(in + 4);
    // In a reply this field holds the device status, the number that a3StatusToDriverStatus
    // translates.
    h.Message = getLE16(in + 6);
    h.DataLength = getLE32(in + 8);
    return h;
}

SCAN_DATA_HEADER_A3 decodeScanDataHeaderA3(const BYTE* in)
{
    SCAN_DATA_HEADER_A3 h;
    h.Cookie = getLE32(in + 0);
    h.Direction = getLE16(in + 4);
    h.Status = getLE16(in + 6);
    h.DataLength = getLE32(in + 8);
    h.DataType = in[12];
    h.DuplexSide = in[13];
    h.BytesPerPixelPerColor = in[14];
    h.Byte15 = in[15];
    h.LineNumber = getLE32(in + 16);
    h.Lines = getLE32(in + 20);
    h.Width = getLE32(in + 24);
    h.PixelsPerRowPadded = getLE32(in + 28);
    // Bytes 12 to 15 are read twice, as four single fields above and as one word here; the stream
    // event decides which reading applies. Bytes 07 00 00 00 give DataType 7 and also AbortReason
    // 7, which a3AbortReasonToDriverStatus turns into ERROR_CancelByDevice.
    h.AbortReason = getLE32(in + 12);
    memcpy(h.Raw, in, sizeof h.Raw);
    return h;
}

void encodeScanJobSettingsA3(const SCAN_JOB_SETTINGS_A3& s, BYTE* out)
{
    // Raw must be copied first, since the named fields are then written over it; the other order
    // would put old values back. Bytes without a field, such as 20 to 27, reach the device from
    // Raw, while a change made in Raw under a named field has no effect.
    memcpy(out, s.Raw, kScanJobSettingsA3Size);
    putLE32(out + 0, s.DataType);
    putDimensionsA3(out + 4, s.ScanWindow);
    putDimensionsA3(out + 12, s.ScannableArea);
    out[28] = s.BitsPerPixel;
    out[29] = s.Resolution;
    out[30] = s.ScanType;
    out[40] = s.MediaType;
    out[41] = s.Source;
    out[42] = s.ManualDuplex;
    out[44] = s.DocumentType;
    out[50] = s.CardScanMode;
    out[53] = s.ImageMerge;
    out[58] = s.CompressMode;
    out[59] = s.MixedSize;
    out[60] = s.SideBySide;
}

SCAN_JOB_SETTINGS_A3 decodeScanJobSettingsA3(const BYTE* in)
{
    SCAN_JOB_SETTINGS_A3 s;
    // Raw keeps the whole record as received. Later changes to named fields do not show in it
    // until the record is encoded and decoded again.
    memcpy(s.Raw, in, kScanJobSettingsA3Size);
    s.DataType = getLE32(in + 0);
    s.ScanWindow = getDimensionsA3(in + 4);
    s.ScannableArea = getDimensionsA3(in + 12);
    s.BitsPerPixel = in[28];
    s.Resolution = in[29];
    s.ScanType = in[30];
    s.MediaType = in[40];
    s.Source = in[41];
    s.ManualDuplex = in[42];
    s.DocumentType = in[44];
    s.CardScanMode = in[50];
    s.ImageMerge = in[53];
    s.CompressMode = in[58];
    s.MixedSize = in[59];
    s.SideBySide = in[60];
    return s;
}

int a3StatusToDriverStatus(UINT16 status)
{
    switch (status) {
    case 0:
        return ERROR_None;
    case 1:
    case 12:
        return ERROR_Internal;
    case 2:
        return ScanDrv_STATUS_DEVICE_BUSY;
    case 3:
        return ERROR_Unsupported;
    case 4:
        return ERROR_ParameterInvalid;
    case 5:
        return ScanDrv_STATUS_NO_DOCS;
    case 6:
        return ERROR_MisPick;
    case 7:
        return ERROR_PaperJam;
    case 8:
        return ERROR_MultiFeed;
    case 9:
        return ERROR_WakingUp;
    case 10:
        return ERROR_ADFCoverOpen;
    case e_A3_AbortJob:
        return ERROR_CancelByDevice;
    case e_A3_MunualDuplexWaitStart:
        return ERROR_ManualDuplexWait;
    case e_A3_MunualDuplexWaitEnd:
        return ERROR_ManualDuplexEnd;
    // The start and end events mark progress through a scan, so a nonzero result from this table
    // is not always a failure.
    case e_A3_ImageStart:
        return ERROR_TransferStart;
    case e_A3_ImageEnd:
        return ERROR_PageDataEnd;
    case e_A3_ScanEnd:
        return ERROR_ScanFinished;
    case e_A3_NotReady:
        return ERROR_NotReady;
    case 20:
        return ERROR_ADFMixedUnsupported;
    case 21:
        return ERROR_FlatbedCoverOpen;
    case 23:
        return ERROR_ScanDisabled;
    // The gaps in the numbering, 11 and 22, end here together with values above 23.
    default:
        return ERROR_ConnectionLost;
    }
}

int a3AbortReasonToDriverStatus(UINT32 reason)
{
    // Abort reasons have their own numbering: a paper jam is 3 here but 7 in
    // a3StatusToDriverStatus, so the two tables cannot stand in for each other.
    switch (reason) {
    case 1:
        return ScanDrv_STATUS_NO_DOCS;
    case 2:
        return ERROR_MisPick;
    case 3:
        return ERROR_PaperJam;
    case 4:
        return ERROR_ADFCoverOpen;
    case 5:
        return ERROR_ADFMixedUnsupported;
    case 6:
        return ERROR_ConnectionLost;
    case 7:
        return ERROR_CancelByDevice;
    case 8:
        return ScanDrv_STATUS_DEVICE_BUSY;
    default:
        return ERROR_None;
    }
}

void encodeScanDataInfo(const ScanDataInfo& info, BYTE* out)
{
    // The array order is the record layout: DataSize is word 7 and so lands at byte 28. A new
    // order here needs the same change in decodeScanDataInfo.
    const UINT32 words[9] = {info.DataType,      info.ImageHeight, info.ImageWidth, info.LineNumber, info.BytesPerPixel,
                             info.Reserved,      info.Resolution,  info.DataSize,   info.DuplexSide};
    memcpy(out, words, sizeof words);
}

ScanDataInfo decodeScanDataInfo(const BYTE* in)
{
    UINT32 words[9];
    // Copying into a local array lets the record start at an address that is not aligned for
    // 32-bit words.
    memcpy(words, in, sizeof words);
    ScanDataInfo info;
    info.DataType = words[0];
    info.ImageHeight = words[1];
    info.ImageWidth = words[2];
    info.LineNumber = words[3];
    info.BytesPerPixel = words[4];
    info.Reserved = words[5];
    info.Resolution = words[6];
    info.DataSize = words[7];
    info.DuplexSide = words[8];
    return info;
}

int MapIndex2DPI(UINT8 index)
{
    static const int kDpi[] = {75, 150, 200, 300, 600, 1200};
    // The index is unsigned, so one upper bound is enough; 6 and above fall back to 300 dpi.
    return index <= 5 ? kDpi[index] : 300;
}

UINT8 MapDPI2Index(int dpi)
{
    // Values between two steps round down: 250 gives index 2, which MapIndex2DPI turns into 200.
    // Anything below 150, negative values included, gives index 0 (75 dpi), and 1200 or more gives
    // 5. The six table resolutions survive the round trip unchanged.
    if (dpi < 150)
        return 0;
    if (dpi < 200)
        return 1;
    if (dpi < 300)
        return 2;
    if (dpi < 600)
        return 3;
    if (dpi < 1200)
        return 4;
    return 5;
}
