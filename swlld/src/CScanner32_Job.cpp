// CTScanner and CTScanner_M: their steps of the scan job and the packet exchange, with back sides.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CScanner32.h"
#include "CTScanner.h"
#include "page_files.h"
#include "scani_debug.h"

namespace {

// Compared with the DataType of both the job settings and each block's data header; any other
// value is handled as raw lines.
constexpr UINT32 kJpegDataType = 15;
// Smallest first read buffer of CTScanner_M and of CTScanner.
constexpr UINT32 kMinReadBufferM = 1024u * 1024;
constexpr UINT32 kMinReadBuffer = 2048u * 1024;
constexpr UINT32 kBackSidePauseMs = 10;
// A starting size, 16 MiB; finishBackSidePage() enlarges the buffer when a block needs more.
constexpr UINT32 kBackSideCopyBuffer = 16u * 1024 * 1024;

bool readAll(FILE* f, BYTE* out, size_t n)
{
    // A short read counts as failure. Zero bytes succeed without touching the file, which lets a
    // block with an empty payload through.
    return n == 0 || fread(out, 1, n, f) == n;
}

}  // namespace

// ---- start of the job and the scan thread's steps -----------------------------------

// CTScanner_M refuses a page too large for its buffers and makes sure of its page buffer.
int CScanner32::prepareJob()
{
    if (m_family != ScannerFamily::M)
        return ERROR_None;
    m_state.store(State_Start);
    m_bCancelScan.store(false);
    // Computed in floating point because the byte count can exceed 32 bits. 40000 lines of 60000
    // bytes give about 2288.8 MiB, which is refused above 1200 dpi. The fraction is cut off before
    // the comparison, so 2048.9 still passes and 2049 does not; at 1200 dpi or less the size is
    // not tested.
    const double mib = static_cast<double>(m_outLenght) * (m_iLineBytesOut / 1024.0 / 1024.0);
    if (m_param.resX > 1200 && static_cast<UINT64>(mib) > 2048) {
        scani_debug_msg("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
                        static_cast<int>(mib), 2048, m_param.resX);
        m_state.store(State_Stop);
        m_nLastError.store(ERROR_NoEnoughMemory);
        return ERROR_NoEnoughMemory;
    }
    // A page buffer that already exists is kept; one is requested only when there is none.
    if (m_pImageBuffer == nullptr && !ensureImageBuffer(rawPageBufferSize())) {
        scani_debug_msg("CTScanner_M::StartScan: mERROR_NoEnoughMemory and Abort Scan\n");
        m_state.store(State_Stop);
        return ERROR_NoEnoughMemory;
    }
    return ERROR_None;
}

// Ends the job before the device exchange: status recorded, state 4.
CScannerBase::JobSetup CScanner32::jobEndsBeforeExchange(int status, const char* log)
{
    m_nLastError.store(status);
    m_state.store(State_Stop);
    // The format must take a string and then an int, in that order, as in each of setUpJob()'s
    // messages.
    scani_debug_msg(log, m_className, status);
    return JobSetup{true, status, status};
}

// CTScanner_M's feeder jobs need paper in the feeder; the job's settings go
// over the device's defaults, its window within the device's scannable area.
CScannerBase::JobSetup CScanner32::setUpJob()
{
    // Compared as whole values, not as single bits: a record with further flags set skips the
    // paper check.
    const UINT32 flags = m_settings.SourceFlags;
    if (m_family == ScannerFamily::M && (flags == 0x200 || flags == 0x300 || flags == 0x400)) {
        UINT32 paper = 0;
        const int r = cmdGetADFPaperStatus(&paper);
        if (r != ERROR_None)
            return jobEndsBeforeExchange(r, "%s::Scan: cmdGetADFPaperStatus error: %d\n");
        // Only 2 means paper. An empty feeder reports 3 and ends the job here, before any settings
        // are changed on the device.
        if (paper != 2)
            return jobEndsBeforeExchange(ScanDrv_STATUS_NO_DOCS, "%s::Scan: cmdGetADFPaperStatus error: %d\n");
    }
    // The order matters: the reset makes the record read next hold the device's defaults and its
    // scannable area, which the job's values are then laid over.
    int r = cmdSetScanDefaultSetting();
    if (r != ERROR_None)
        return jobEndsBeforeExchange(r, "%s::Scan: mvSetScanDefaultSetting error: %d\n");
    SCAN_JOB_SETTINGS device;
    r = cmdGetScanSetting(&device);
    if (r != ERROR_None)
        return jobEndsBeforeExchange(r, "%s::Scan: mvGetScanSetting error: %d\n");

    // Only resolution, scan type and window are replaced. Fields not assigned here, DataType among
    // them, go back as the device reported them.
    device.Resolution = m_settings.Resolution;
    device.ScanType = m_settings.ScanType;
    device.ScanWindow = m_settings.ScanWindow;
    // Only the right and bottom edges are clipped: a right edge of 850 on a device that reports
    // 827 becomes 827, while left and top stay as set.
    if (device.ScanWindow.Right > device.ScannableArea.Right) {
        scani_debug_msg("scan window right(%d) greater than scannable right(%d)\n", device.ScanWindow.Right,
                        device.ScannableArea.Right);
        device.ScanWindow.Right = device.ScannableArea.Right;
    }
    if (device.ScanWindow.Bottom > device.ScannableArea.Bottom) {
        scani_debug_msg("scan window bottom(%d) greater than scannable bottom(%d)\n", device.ScanWindow.Bottom,
                        device.ScannableArea.Bottom);
        device.ScanWindow.Bottom = device.ScannableArea.Bottom;
    }
    // Combined rather than assigned, so source bits in the device's defaults survive: 0x100 there
    // and 0x200 in the job would send 0x300.
    device.SourceFlags |= m_settings.SourceFlags;
    device.RemoteScan = 0;
    scani_debug_msg("%s::Scan: DataType %d\n", m_className, static_cast<int>(device.DataType));
    // The job starts whether the device took these settings or not.
    forgetError(ERROR_None, cmdSetScanSetting(&device));
    // The first member false lets the job go on to the device exchange; jobEndsBeforeExchange()
    // sets it to true.
    return JobSetup{false, ERROR_None, ERROR_None};
}

// ---- packet exchange ------------------------------------------------------------------

int CScanner32::startDeviceJob()
{
    const int start = CommandResponse(e_StartScanJob);
    // Replaces the 30 set by cmdLockScanner(), whether or not the start succeeded, and only after
    // the start's own reply has been read.
    SetReadTimeout(90);
    if (start != ERROR_None)
        scani_debug_msg("ScanDevice::Scan: Error: e_StartScanJob failed!\n");
    return start;
}

const char* CScanner32::cancelLogLine() const
{
    return "CommandNoResponse( e_CancelScanJob )\n";
}

// One packet of the device's stream, by its type.
void CScanner32::readStreamEvent(ScanExchange& x)
{
    SCAN_HEADER packet;
    // The stream must stand at a packet header here. A start-of-job or image data packet has more
    // bytes behind its header, and its handler has to consume them before the next call, or the
    // following header would be read from the middle of a payload.
    int r = ReadScanHeaderPacket(packet);
    if (r != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
        m_nLastError.store(r);
        x.result = r;
        // Clearing running is how a handler ends the exchange; x.result carries the reason.
        x.running = false;
        return;
    }
    switch (packet.Message) {
    case e_AbortScanJob:
        deviceAborted(x, packet);
        break;
    case e_ScanImageData:
        r = cmdReadImageData(packet);
        if (r != ERROR_None) {
            x.result = r;
            x.running = false;
        }
        break;
    case e_StartJob:
        startJobPacket(x);
        break;
    case e_StartSheet:
        scani_debug_msg("Scan parser: e_StartSheet\n");
        break;
    case e_StartPage:
        startPagePacket(x);
        break;
    case e_EndJob:
        scani_debug_msg("e_EndJob\n");
        endOfJob(x);
        break;
    case e_EndSheet:
        scani_debug_msg("Scan parser: e_EndSheet\n");
        break;
    case e_EndPage:
        endPagePacket(x);
        break;
    case e_NewPage:
        scani_debug_msg("Scan parser: calling HandleNewPage\n");
        break;
    case e_StartMannalDuplexWait:
    case e_EndMannalDuplexWait:
        manualDuplexPacket(packet);
        break;
    default:
        // An unknown message is logged and the exchange continues with the next header.
        logInvalidResponse(packet.Message);
        break;
    }
}

// The device aborted the job: the code its reason maps to, or its cancel
// code, unless the abort answers the driver's own cancel.
void CScanner32::deviceAborted(ScanExchange& x, const SCAN_HEADER& packet)
{
    const int mapped = abortStatusToDriverStatus(packet.Status);
    // For the driver's own cancel nothing is recorded, so the error already stored becomes the
    // job's result below. Otherwise a mapped reason overwrites the stored error, and a reason that
    // maps to none is reported as a cancel at the device.
    if (abortAnswersOwnCancel()) {
    } else if (mapped != ERROR_None) {
        m_nLastError.store(mapped);
    } else {
        recordError(ERROR_CancelByDevice);
    }
    x.result = m_nLastError.load();
    scani_debug_msg("Scan parser received e_AbortScanJob! pkt.Status = %d, LastError = %d\n",
                    static_cast<int>(packet.Status), m_nLastError.load());
    endOfJob(x);
}

// The job's settings as the device uses them; CTScanner_M sizes its raw
// pool for raw pages and starts counting back sides.
void CScanner32::startJobPacket(ScanExchange& x)
{
    const bool isM = m_family == ScannerFamily::M;
    scani_debug_msg("Scan parser: calling HandleStartJob\n");
    SCAN_JOB_SETTINGS job;
    // The settings record follows the packet header directly. A failed read is reported as
    // ERROR_ParameterInvalid, not as the stream's own code.
    const int r = ReadScanJobSettings(job);
    if (r != ERROR_None) {
        scani_debug_msg("ScanDevice::HandleStartJob: Communications failure.\n");
        m_nLastError.store(ERROR_ParameterInvalid);
        x.result = ERROR_ParameterInvalid;
        x.running = false;
    }
    if (!isM && g_bFendal.load())
        m_nPageCounter.store(0);
    if (isM && r == ERROR_None) {
        scani_debug_msg("scan window: top %d, left %d, bottom %d, right %d\n", job.ScanWindow.Top, job.ScanWindow.Left,
                        job.ScanWindow.Bottom, job.ScanWindow.Right);
        scani_debug_msg("data type %d, scan type %d\n", static_cast<int>(job.DataType), static_cast<int>(job.ScanType));
        if (m_bAutoDuplex)
            m_nBackPageCounter = 0;
        // Only raw pages have a size known from the line count. The pool is given 36 bytes more
        // per line than the line itself: 100 lines of 300 bytes make 100 * 336 = 33600. The
        // factors are widened first so that the product is formed in 64 bits.
        if (job.DataType != kJpegDataType) {
            UINT64 total = static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn + 36);
            m_DataPoolFormMFP.SetDataSize(total);
            scani_debug_msg("CTScanner_M::cmdStartScan:m_inLength=%d, m_iLineBytesIn=%d, total=%d\n", m_inLength,
                            m_iLineBytesIn, static_cast<int>(total));
        }
    }
    startDataAdjThread();
}

// A new raw page; CTScanner counts the pages of its duplex feeder, and
// CTScanner_M opens the file of the page's back side.
void CScanner32::startPagePacket(ScanExchange& x)
{
    const bool isM = m_family == ScannerFamily::M;
    scani_debug_msg("Scan parser: e_StartPage\n");
    // The pool is emptied before the decoding thread is started below, so that thread does not
    // begin on leftovers of an earlier page.
    m_DataPoolFormMFP.ResetPool();
    x.pageOpen = true;
    // A device that skips the job start still gets its pages decoded.
    startDataAdjThread();
    if (!isM && g_bFendal.load() && !g_bTarskA3.load())
        m_nPageCounter.fetch_add(1);
    noteRawPageStart();
    if (!isM)
        return;
    // writeBackSideBlock() adds up lines, so the sum has to restart with each page.
    m_nBackWidth = m_nBackBytesPerPixel = m_nBackLines = 0;
    // Without the file the back side would have nowhere to go, so the job ends. pageOpen stays
    // true, and closeImageStream() passes it on to close the broken page.
    if (m_bAutoDuplex && !openBackSideFile()) {
        scani_debug_msg("m_JpegFileB.Open() false\n");
        recordError(ERROR_CreateFile);
        x.result = ERROR_CreateFile;
        x.running = false;
    }
}

// The end of a page; CTScanner_M's back side follows as a page of its own.
void CScanner32::endPagePacket(ScanExchange& x)
{
    scani_debug_msg("Scan parser: e_EndPage\n");
    // The pool takes one page at a time. While front blocks went straight into it, the back's
    // blocks waited in the file; now the front is closed and the file replayed as the next page.
    if (m_family == ScannerFamily::M && m_bAutoDuplex && m_JpegFileB != nullptr) {
        if (x.pageOpen)
            rawPageClosed();
        finishBackSidePage();
        // Both sides are finished at this point; a page still marked open would be closed again by
        // closeImageStream().
        x.pageOpen = false;
        return;
    }
    endRawPage(x, true);
}

// Only the devices of CTScanner_M wait for turned sheets.
void CScanner32::manualDuplexPacket(const SCAN_HEADER& packet)
{
    if (m_family != ScannerFamily::M) {
        logInvalidResponse(packet.Message);
    } else if (packet.Message == e_StartMannalDuplexWait) {
        scani_debug_msg("e_StartMannalDuplexWait\n");
        manualDuplexWaitBegins();
    } else {
        scani_debug_msg("e_EndMannalDuplexWait\n");
        manualDuplexWaitEndedByDevice();
    }
}

void CScanner32::closeImageStream(ScanExchange& x)
{
    // Runs when the exchange is over, also after a failure. A file is still there to drop if the
    // job broke off before the page's end packet.
    endManualDuplexWait();
    closeBrokenPage(x.pageOpen);
    dropBackSideFile();
}

int CScanner32::cmdReadImageData(SCAN_HEADER& packet)
{
    const bool isM = m_family == ScannerFamily::M;
    SCAN_DATA_HEADER data;
    int r = ReadDataHeader(data);
    if (r != ERROR_None) {
        scani_debug_msg("ReadImageData: ReadDataHeader failed\n");
        recordError(r);
        return r;
    }
    // A cancel is looked at once per block, between the data header and the image bytes.
    checkCancel("CommandNoResponse( e_CancelScanJob )\n");
    // Signed 64-bit arithmetic, so a DataLength smaller than the data header gives a negative
    // count, caught by the tests for n < 1, instead of wrapping to a huge one.
    const INT64 n = static_cast<INT64>(packet.DataLength) - static_cast<INT64>(kScanDataHeaderSize);
    // A packet with only its data header carries nothing (and clears nothing).
    if (isM && n < 1)
        return ERROR_None;

    const bool jpeg = data.DataType == kJpegDataType;
    ScanDataInfo info;
    TagPageInfo record;
    // Fills both descriptions of the block: info travels in front of its bytes, record describes
    // the page to the pool. For CTScanner this happens even when the packet holds no image bytes.
    noteBlock(data.DataType, jpeg, data.Lines, data.PixelsPerRowPadded, data.LineNumber, data.BytesPerPixelPerColor, n,
              info, record);
    m_DataPoolFormMFP.SetDataType(jpeg ? 1 : 0);
    m_DataPoolFormMFP.SetImageInfo(record);
    if (n < 1)
        return ERROR_None;
    // Leaves the block in m_pReadImageBuffer, from where it goes to the file or the pool below.
    r = readBlock(n, isM ? kMinReadBufferM : kMinReadBuffer);
    if (r != ERROR_None)
        return r;
    const UINT32 size = static_cast<UINT32>(n);
    // Param1 equal to 1 marks a block of the back side. Without auto duplex or an open file, even
    // a marked block goes into the pool.
    if (isM && m_bAutoDuplex && packet.Param1 == 1 && m_JpegFileB != nullptr) {
        BYTE bytes[kScanDataInfoSize];
        encodeScanDataInfo(info, bytes);
        writeBackSideBlock(bytes, m_pReadImageBuffer, size, data);
    } else {
        putRawBlock(info, m_pReadImageBuffer, size);
    }
    return ERROR_None;
}

// ---- back sides of CTScanner_M -------------------------------------------------

bool CScanner32::openBackSideFile()
{
    // Closes and deletes what an unfinished page left behind, so at most one back-side file exists
    // at a time.
    dropBackSideFile();
    const std::string folder = GetTempDir();
    // The number is used up even if the file cannot be created.
    const int counter = m_nBackPageCounter++;
    std::string name = timeStampedFileName(folder, "ScanData", counter, "B.jpg");
    m_JpegFileB = createPageFile(name, folder, "ScanData", counter, "B.jpg");
    if (m_JpegFileB == nullptr)
        return false;
    // Stored only after the file exists, so dropBackSideFile() never deletes a name this object
    // did not create.
    strFileNameB = name;
    scani_debug_msg("strFileNameB is :%s\n", strFileNameB.c_str());
    return true;
}

void CScanner32::writeBackSideBlock(const BYTE* record, const BYTE* data, UINT32 size, const SCAN_DATA_HEADER& header)
{
    scani_debug_msg("ReadImageDatafwrite data into evenImageFile\n");
    // The file is a sequence of blocks, each an encoded record followed by its data.
    // finishBackSidePage() depends on this layout and takes each data length from the record's
    // DataSize.
    if (fwrite(record, 1, kScanDataInfoSize, m_JpegFileB) != kScanDataInfoSize ||
        fwrite(data, 1, size, m_JpegFileB) != size) {
        // A back side that cannot be kept must not vanish unreported.
        recordError(ERROR_NoEnoughSpace);
    }
    m_nBackWidth = header.PixelsPerRowPadded;
    // The header's value is divided as a bit count: 24 gives 3 bytes, 8 gives 1, and anything
    // below 8 gives 0.
    m_nBackBytesPerPixel = header.BytesPerPixelPerColor / 8;
    // Width and depth come from the latest block, but lines accumulate: blocks of 128, 128 and 64
    // lines make a page of 320.
    m_nBackLines += header.Lines;
}

void CScanner32::finishBackSidePage()
{
    // Closing flushes the buffered blocks to disk, which must happen before the file is opened
    // again by name below.
    fclose(m_JpegFileB);
    m_JpegFileB = nullptr;
    // Ends the front side's data; only then is the pool reset for the back side.
    m_DataPoolFormMFP.EndData();
    Sleep(kBackSidePauseMs);
    scani_debug_msg("e_EndPage:m_DataPoolFormMFP.ResetPool()\n");
    m_DataPoolFormMFP.ResetPool();
    noteRawPageStart();
    TagPageInfo record;
    memset(&record, 0, sizeof record);
    // For JPEG the record keeps its zero dimensions. For raw data they come from the values
    // gathered while writing: width 2480 at 3 bytes gives 7440 bytes per line and 24 bits per
    // pixel.
    if (m_nCurDataType.load() == kJpegDataType) {
        m_DataPoolFormMFP.SetDataType(1);
        record.DataType = 1;
    } else {
        m_DataPoolFormMFP.SetDataType(0);
        record.DataType = 0;
        record.ImageWidth = m_nBackWidth;
        record.ImageHeight = m_nBackLines;
        record.ImageBytesPerLine = m_nBackBytesPerPixel * m_nBackWidth;
        record.BitsPerPixel = static_cast<UINT8>(m_nBackBytesPerPixel * 8);
        record.Resolution = static_cast<UINT16>(m_nJobResolution);
    }
    record.isDADFBackSide = 1;
    m_DataPoolFormMFP.SetImageInfo(record);
    scani_debug_msg("CTScanner_M::cmdStartScan(): m_DataPoolFormMFP.SetImageInfo(DADF_B)\n");

    // If the file cannot be opened, the copy is skipped and the back side ends as a page without
    // data.
    FILE* in = openNoFollow(strFileNameB);
    if (in != nullptr) {
        fseek(in, 0, SEEK_END);
        long length = ftell(in);
        fseek(in, 0, SEEK_SET);
        // The copy buffer grows to the largest block of the file.
        size_t capacity = kBackSideCopyBuffer;
        BYTE* buffer = static_cast<BYTE*>(malloc(capacity));
        if (buffer == nullptr) {
            scani_debug_msg("pJpegDataBuf == NULL\n");
            recordError(ERROR_NoEnoughMemory);
        }
        long offset = 0;
        // A failed malloc skips the loop, and the cleanup below still runs, since free() accepts
        // null.
        while (buffer != nullptr && offset < length) {
            BYTE head[kScanDataInfoSize];
            if (!readAll(in, head, sizeof head)) {
                recordError(ERROR_Other);
                break;
            }
            ScanDataInfo block = decodeScanDataInfo(head);
            // The length comes from the file, so it is held against kMaxDeviceBlock before memory
            // is requested. A 20 MiB block, if within that limit, enlarges the 16 MiB buffer to
            // exactly 20 MiB.
            if (block.DataSize > capacity) {
                BYTE* larger = block.DataSize <= kMaxDeviceBlock ? static_cast<BYTE*>(realloc(buffer, block.DataSize))
                                                                 : nullptr;
                // When realloc() fails, the old buffer stays valid; it is released after the loop.
                if (larger == nullptr) {
                    recordError(ERROR_NoEnoughMemory);
                    break;
                }
                buffer = larger;
                capacity = block.DataSize;
            }
            // A file cut short, for instance by a failed write, ends the copy here; the blocks
            // already put into the pool stay there.
            if (!readAll(in, buffer, block.DataSize)) {
                recordError(ERROR_Other);
                break;
            }
            UINT32 written = 0;
            // The record goes in ahead of its data, in the order in which the blocks were written
            // to the file.
            m_DataPoolFormMFP.Put(reinterpret_cast<char*>(head), sizeof head, &written);
            m_DataPoolFormMFP.Put(reinterpret_cast<char*>(buffer), block.DataSize, &written);
            offset += static_cast<long>(sizeof head + block.DataSize);
        }
        scani_debug_msg("CTScanner_M::cmdStartScan(): m_DataPoolFormMFP.Put(B), readOffset=%d\n",
                        static_cast<int>(offset));
        free(buffer);
        fclose(in);
    }
    unlink(strFileNameB.c_str());
    strFileNameB.clear();
    // Reached on every path, including a failed open or a broken copy, so the back side's data is
    // always ended and the page started above is closed.
    m_DataPoolFormMFP.EndData();
    rawPageClosed();
}

void CScanner32::dropBackSideFile()
{
    // Can be called at any time and repeatedly: pointer and name are cleared as they are dealt
    // with, so a second call does nothing. After finishBackSidePage() both are already empty.
    if (m_JpegFileB != nullptr) {
        fclose(m_JpegFileB);
        m_JpegFileB = nullptr;
    }
    if (!strFileNameB.empty()) {
        unlink(strFileNameB.c_str());
        strFileNameB.clear();
    }
}
