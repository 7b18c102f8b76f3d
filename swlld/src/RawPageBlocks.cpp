// Raw page blocks: the device's data blocks go into the raw page pool with their block and page records.
#include <cstdlib>
#include <cstring>

#include "CScannerBase.h"
#include "scan_wire.h"
#include "scani_debug.h"

namespace {

constexpr UINT32 kReadPiece = 65536;
constexpr UINT32 kBufferGrowPauseMs = 100;

// Colour block types of the device families (the A3 JPEG type 14 never
// gets here: a JPEG block is told apart before).
bool isColourDataType(UINT32 type)
{
    return type == 0 || type == 1 || type == 10 || type == 11 || type == 12 || type == 14;
}

}  // namespace

// Clears the per-job counters and the stored raw page facts together, so that no count from an
// earlier job carries over.
void CScannerBase::startJobCounters()
{
    m_PageNum.store(0);
    m_ReadPages.store(0);
    m_bMannalDuplexWaitSeen.store(false);
    m_iSendDataLineLen.store(0);
    m_iMannalDuplexADFWaitState.store(0);
    m_nRawPagesClosed.store(0);
    clearRawPageFacts();
}

// Allows 32 spare lines and 164 spare bytes per line. A page of 3300 lines at 7650 bytes gives
// 3332 * 7814 = 26036248. The factors are widened first so that the product is formed in 64 bits.
UINT64 CScannerBase::rawPageBufferSize() const
{
    return static_cast<UINT64>(m_inLength + 32) * static_cast<UINT64>(m_iLineBytesIn + 164);
}

// Fills both records from one block header. Both are zeroed first, so a JPEG page record carries
// nothing but its data type.
void CScannerBase::noteBlock(UINT32 dataType, bool jpeg, UINT32 lines, UINT32 width, UINT32 lineNumber,
                             UINT32 bytesPerPixel, INT64 size, ScanDataInfo& info, TagPageInfo& record)
{
    m_nCurLineNum.store(lineNumber);
    m_nCurDataType.store(dataType);
    memset(&info, 0, sizeof info);
    info.DataType = dataType;
    info.ImageHeight = lines;
    info.ImageWidth = width;
    info.LineNumber = lineNumber;
    info.BytesPerPixel = bytesPerPixel;
    info.Resolution = jpeg ? 0 : static_cast<UINT32>(m_nResolution);
    // A zero or negative size is recorded as 0, since the field is unsigned.
    info.DataSize = size > 0 ? static_cast<UINT32>(size) : 0;
    memset(&record, 0, sizeof record);
    if (jpeg) {
        record.DataType = 1;
    } else {
        const bool colour = isColourDataType(dataType);
        record.ColorMode = colour ? 4 : 2;
        record.BitsPerPixel = colour ? 24 : 8;
        record.Resolution = static_cast<UINT16>(m_nResolution);
        // A width of 2550 gives 7650 bytes per line in colour and 2550 otherwise. The product is
        // formed in 64 bits before the division.
        record.ImageBytesPerLine = static_cast<UINT32>(static_cast<UINT64>(record.BitsPerPixel) * width / 8);
        record.ImageWidth = width;
        record.ImageHeight = lines;
    }
}

// Leaves the block at the start of m_pReadImageBuffer, overwriting the previous one. The buffer is
// kept between calls and replaced only when a block outgrows it.
int CScannerBase::readBlock(INT64 size, UINT32 minimum)
{
    // Checked on the 64-bit size, before the cast below could cut it down.
    if (size > kMaxDeviceBlock) {
        scani_debug_msg("ReadImageData: block of %lld bytes refused\n", static_cast<long long>(size));
        recordError(ERROR_Other);
        return ERROR_Other;
    }
    const UINT32 n = static_cast<UINT32>(size);
    if (m_pReadImageBuffer == nullptr || m_nReadImageBufferSize < n) {
        const bool first = m_pReadImageBuffer == nullptr;
        // Only a first allocation is raised to the minimum; a later one takes exactly the block's
        // size.
        const UINT32 want = first && n < minimum ? minimum : n;
        if (!first) {
            free(m_pReadImageBuffer);
            // Pointer and size are reset together, so if the allocation fails the next call starts
            // as a first one.
            m_pReadImageBuffer = nullptr;
            m_nReadImageBufferSize = 0;
            Sleep(kBufferGrowPauseMs);
        }
        m_pReadImageBuffer = static_cast<BYTE*>(malloc(want));
        if (m_pReadImageBuffer == nullptr) {
            const char* second = first ? "" : "2";
            if (m_family == ScannerFamily::A3)
                scani_debug_msg("m_pReadImageBuffer%s(%d) == NULL\n", second, static_cast<int>(want));
            else
                scani_debug_msg("%s::cmdReadImageData:m_pReadImageBuffer%s(%d) == NULL\n", m_className, second,
                                static_cast<int>(want));
            recordError(ERROR_NoEnoughMemory);
            // None of the block has been read from the stream at this point, so the scan is
            // cancelled instead of going on to the next block.
            CancelScan();
            scani_debug_msg("%s::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n", m_className);
            return ERROR_NoEnoughMemory;
        }
        m_nReadImageBufferSize = want;
    }
    for (UINT32 done = 0; done < n;) {
        // A block of 150000 bytes is read as 65536, 65536 and 18928.
        UINT32 piece = n - done < kReadPiece ? n - done : kReadPiece;
        int ret = readStream(m_pReadImageBuffer + done, piece);
        if (ret != ERROR_None) {
            scani_debug_msg("ret = %d, numToRead = %lu\n", ret, static_cast<unsigned long>(piece));
            scani_debug_msg("ReadImageData: Read failed\n");
            recordError(ret);
            return ret;
        }
        done += piece;
    }
    return ERROR_None;
}

// The encoded block record goes into the pool ahead of its data. An empty block leaves just the
// record.
void CScannerBase::putRawBlock(const ScanDataInfo& info, const BYTE* data, UINT32 size)
{
    BYTE bytes[kScanDataInfoSize];
    encodeScanDataInfo(info, bytes);
    UINT32 written = 0;
    m_DataPoolFormMFP.Put(reinterpret_cast<char*>(bytes), kScanDataInfoSize, &written);
    if (size > 0) {
        m_DataPoolFormMFP.Put(reinterpret_cast<char*>(const_cast<BYTE*>(data)), size, &written);
        // The JPEG type number depends on the family, so the decoder is told by a flag.
        const UINT32 jpegType = m_family == ScannerFamily::A3 ? 14 : 15;
        m_decodeAhead.addData(data, size, info.DataType == jpegType);
    }
}

// Needs both a cancel request and an error already recorded; a cancel alone gives false.
bool CScannerBase::abortAnswersOwnCancel() const
{
    return m_bCancelScan.load() && m_nLastError.load() != ERROR_None;
}

// Ends the pool's data and records the error only if a page was open; otherwise nothing changes.
void CScannerBase::closeBrokenPage(bool pageOpen)
{
    if (!pageOpen)
        return;
    m_DataPoolFormMFP.EndData();
    recordError(ERROR_Other);
}
