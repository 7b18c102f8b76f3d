// CTScanner and CTScanner_M: the scan job and the packet exchange of the 32-byte dialect, with back sides.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CScanner32.h"
#include "CTScanner.h"
#include "page_files.h"
#include "scani_debug.h"

namespace {

constexpr UINT32 kJpegDataType = 15;
// Smallest first read buffer of CTScanner_M and of CTScanner.
constexpr UINT32 kMinReadBufferM = 1024u * 1024;
constexpr UINT32 kMinReadBuffer = 2048u * 1024;
constexpr UINT32 kBackSidePauseMs = 10;
constexpr UINT32 kBackSideCopyBuffer = 16u * 1024 * 1024;

void logInvalidPacket(const SCAN_HEADER& packet)
{
    scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", packet.Message);
}

bool readAll(FILE* f, BYTE* out, size_t n)
{
    return n == 0 || fread(out, 1, n, f) == n;
}

}  // namespace

int CScanner32::StartScan()
{
    const int state = m_state.load();
    scani_debug_msg("%s::StartScan, m_state: %d\n", m_className, state);
    if (state == State_Start)
        return ERROR_None;
    if (state != State_Open) {
        m_nLastError.store(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    if (!m_bJobParams)
        return refuseStartWithoutParameters();
    // A job's code tells how the job went, not how an earlier command did.
    m_nLastError.store(ERROR_None);
    if (m_family == ScannerFamily::M) {
        m_state.store(State_Start);
        m_bCancelScan.store(false);
        const double mib = static_cast<double>(m_outLenght) * (m_iLineBytesOut / 1024.0 / 1024.0);
        if (m_param.resX > 1200 && static_cast<UINT64>(mib) > 2048) {
            scani_debug_msg("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
                            static_cast<int>(mib), 2048, m_param.resX);
            m_state.store(State_Stop);
            m_nLastError.store(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        }
        if (m_pImageBuffer == nullptr && !ensureImageBuffer(rawPageBufferSize())) {
            scani_debug_msg("CTScanner_M::StartScan: mERROR_NoEnoughMemory and Abort Scan\n");
            m_state.store(State_Stop);
            return ERROR_NoEnoughMemory;
        }
    }
    return startScanThread();
}

int CScanner32::Scan()
{
    const char* N = m_className;
    startJobCounters();

    auto fail = [&](int status, const char* log) {
        m_nLastError.store(status);
        m_state.store(State_Stop);
        scani_debug_msg(log, N, status);
        return status;
    };
    if (cmdGetScannerStatus() == 0) {
        int lock = cmdLockScanner();
        if (lock != ERROR_None)
            return fail(lock, "%s::Scan: mvLockScanner error: %d\n");
    }
    const UINT32 flags = m_settings.SourceFlags;
    if (m_family == ScannerFamily::M && (flags == 0x200 || flags == 0x300 || flags == 0x400)) {
        UINT32 paper = 0;
        int r = cmdGetADFPaperStatus(&paper);
        if (r != ERROR_None)
            return fail(r, "%s::Scan: cmdGetADFPaperStatus error: %d\n");
        if (paper != 2)
            return fail(ScanDrv_STATUS_NO_DOCS, "%s::Scan: cmdGetADFPaperStatus error: %d\n");
    }
    int r = cmdSetScanDefaultSetting();
    if (r != ERROR_None)
        return fail(r, "%s::Scan: mvSetScanDefaultSetting error: %d\n");
    SCAN_JOB_SETTINGS device;
    r = cmdGetScanSetting(&device);
    if (r != ERROR_None)
        return fail(r, "%s::Scan: mvGetScanSetting error: %d\n");

    device.Resolution = m_settings.Resolution;
    device.ScanType = m_settings.ScanType;
    device.ScanWindow = m_settings.ScanWindow;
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
    device.SourceFlags |= m_settings.SourceFlags;
    device.RemoteScan = 0;
    scani_debug_msg("%s::Scan: DataType %d\n", N, static_cast<int>(device.DataType));
    // The job starts whether the device took these settings or not.
    forgetError(ERROR_None, cmdSetScanSetting(&device));

    m_DataPoolToTwain.StartJob();
    m_DataPoolFormMFP.StartJob();
    int result = cmdStartScan();
    m_DataPoolFormMFP.EndJob();
    // Without the data thread the output pool's job would never end.
    if (result == ERROR_None || m_hDataAdjThread.joinable())
        startDataAdjThread();
    int u = unlockAfterJob();
    scani_debug_msg("%s::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", N, u, m_state.load(),
                    m_nLastError.load());
    return result;
}

int CScanner32::cmdStartScan()
{
    const bool isM = m_family == ScannerFamily::M;
    m_bCancelSent.store(false);
    m_bCancelAccepted.store(false);
    int start = CommandResponse(e_StartScanJob);
    SetReadTimeout(90);
    if (start != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: Error: e_StartScanJob failed!\n");
        return start;
    }
    int result = ERROR_None;
    bool pageOpen = false;
    for (bool running = true; running;) {
        checkCancel("CommandNoResponse( e_CancelScanJob )\n");
        SCAN_HEADER packet;
        int r = ReadScanHeaderPacket(packet);
        if (r != ERROR_None) {
            scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
            m_nLastError.store(r);
            result = r;
            break;
        }
        switch (packet.Message) {
        case e_AbortScanJob: {
            const int mapped = abortStatusToDriverStatus(packet.Status);
            if (abortAnswersOwnCancel()) {
            } else if (mapped != ERROR_None) {
                m_nLastError.store(mapped);
            } else {
                recordError(ERROR_CancelByDevice);
            }
            result = m_nLastError.load();
            scani_debug_msg("Scan parser received e_AbortScanJob! pkt.Status = %d, LastError = %d\n",
                            static_cast<int>(packet.Status), m_nLastError.load());
            running = false;
            if (isM)
                endManualDuplexWait();
            break;
        }
        case e_ScanImageData:
            r = cmdReadImageData(packet);
            if (r != ERROR_None) {
                result = r;
                running = false;
            }
            break;
        case e_StartJob: {
            scani_debug_msg("Scan parser: calling HandleStartJob\n");
            SCAN_JOB_SETTINGS job;
            r = ReadScanJobSettings(job);
            if (r != ERROR_None) {
                scani_debug_msg("ScanDevice::HandleStartJob: Communications failure.\n");
                m_nLastError.store(ERROR_ParameterInvalid);
                result = ERROR_ParameterInvalid;
                running = false;
            }
            if (!isM && g_bFendal.load())
                m_nPageCounter.store(0);
            if (isM && r == ERROR_None) {
                scani_debug_msg("scan window: top %d, left %d, bottom %d, right %d\n", job.ScanWindow.Top,
                                job.ScanWindow.Left, job.ScanWindow.Bottom, job.ScanWindow.Right);
                scani_debug_msg("data type %d, scan type %d\n", static_cast<int>(job.DataType),
                                static_cast<int>(job.ScanType));
                if (m_bAutoDuplex)
                    m_nBackPageCounter = 0;
                if (job.DataType != kJpegDataType) {
                    UINT64 total = static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn + 36);
                    m_DataPoolFormMFP.SetDataSize(total);
                    scani_debug_msg("CTScanner_M::cmdStartScan:m_inLength=%d, m_iLineBytesIn=%d, total=%d\n",
                                    m_inLength, m_iLineBytesIn, static_cast<int>(total));
                }
            }
            startDataAdjThread();
            break;
        }
        case e_StartSheet:
            scani_debug_msg("Scan parser: e_StartSheet\n");
            break;
        case e_StartPage:
            scani_debug_msg("Scan parser: e_StartPage\n");
            m_DataPoolFormMFP.ResetPool();
            pageOpen = true;
            // A device that skips the job start still gets its pages decoded.
            startDataAdjThread();
            if (!isM && g_bFendal.load() && !g_bTarskA3.load())
                m_nPageCounter.fetch_add(1);
            noteRawPageStart();
            if (isM) {
                m_nBackWidth = m_nBackBytesPerPixel = m_nBackLines = 0;
                if (m_bAutoDuplex && !openBackSideFile()) {
                    scani_debug_msg("m_JpegFileB.Open() false\n");
                    recordError(ERROR_CreateFile);
                    result = ERROR_CreateFile;
                    running = false;
                }
            }
            break;
        case e_EndJob:
            scani_debug_msg("e_EndJob\n");
            running = false;
            if (isM)
                endManualDuplexWait();
            break;
        case e_EndSheet:
            scani_debug_msg("Scan parser: e_EndSheet\n");
            break;
        case e_EndPage:
            scani_debug_msg("Scan parser: e_EndPage\n");
            if (isM && m_bAutoDuplex && m_JpegFileB != nullptr) {
                if (pageOpen)
                    rawPageClosed();
                finishBackSidePage();
            } else {
                m_DataPoolFormMFP.EndData();
                if (pageOpen)
                    rawPageClosed();
            }
            pageOpen = false;
            break;
        case e_NewPage:
            scani_debug_msg("Scan parser: calling HandleNewPage\n");
            break;
        case e_StartMannalDuplexWait:
        case e_EndMannalDuplexWait:
            // Only the devices of CTScanner_M wait for turned sheets.
            if (!isM) {
                logInvalidPacket(packet);
            } else if (packet.Message == e_StartMannalDuplexWait) {
                scani_debug_msg("e_StartMannalDuplexWait\n");
                manualDuplexWaitBegins();
            } else {
                scani_debug_msg("e_EndMannalDuplexWait\n");
                manualDuplexWaitEndedByDevice();
            }
            break;
        default:
            logInvalidPacket(packet);
            break;
        }
    }
    if (isM)
        endManualDuplexWait();
    closeBrokenPage(pageOpen);
    dropBackSideFile();
    return result;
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
    checkCancel("CommandNoResponse( e_CancelScanJob )\n");
    const INT64 n = static_cast<INT64>(packet.DataLength) - static_cast<INT64>(kScanDataHeaderSize);
    // A packet with only its data header carries nothing (and clears nothing).
    if (isM && n < 1)
        return ERROR_None;

    const bool jpeg = data.DataType == kJpegDataType;
    ScanDataInfo info;
    TagPageInfo record;
    noteBlock(data.DataType, jpeg, data.Lines, data.PixelsPerRowPadded, data.LineNumber, data.BytesPerPixelPerColor, n,
              info, record);
    m_DataPoolFormMFP.SetDataType(jpeg ? 1 : 0);
    m_DataPoolFormMFP.SetImageInfo(record);
    if (n < 1)
        return ERROR_None;
    r = readBlock(n, isM ? kMinReadBufferM : kMinReadBuffer);
    if (r != ERROR_None)
        return r;
    const UINT32 size = static_cast<UINT32>(n);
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
    dropBackSideFile();
    const std::string folder = GetTempDir();
    const int counter = m_nBackPageCounter++;
    std::string name = timeStampedFileName(folder, "ScanData", counter, "B.jpg");
    m_JpegFileB = createPageFile(name, folder, "ScanData", counter, "B.jpg");
    if (m_JpegFileB == nullptr)
        return false;
    strFileNameB = name;
    scani_debug_msg("strFileNameB is :%s\n", strFileNameB.c_str());
    return true;
}

void CScanner32::writeBackSideBlock(const BYTE* record, const BYTE* data, UINT32 size, const SCAN_DATA_HEADER& header)
{
    scani_debug_msg("ReadImageDatafwrite data into evenImageFile\n");
    if (fwrite(record, 1, kScanDataInfoSize, m_JpegFileB) != kScanDataInfoSize ||
        fwrite(data, 1, size, m_JpegFileB) != size) {
        // A back side that cannot be kept must not vanish unreported.
        recordError(ERROR_NoEnoughSpace);
    }
    m_nBackWidth = header.PixelsPerRowPadded;
    m_nBackBytesPerPixel = header.BytesPerPixelPerColor / 8;
    m_nBackLines += header.Lines;
}

void CScanner32::finishBackSidePage()
{
    fclose(m_JpegFileB);
    m_JpegFileB = nullptr;
    m_DataPoolFormMFP.EndData();
    Sleep(kBackSidePauseMs);
    scani_debug_msg("e_EndPage:m_DataPoolFormMFP.ResetPool()\n");
    m_DataPoolFormMFP.ResetPool();
    noteRawPageStart();
    TagPageInfo record;
    memset(&record, 0, sizeof record);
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
        while (buffer != nullptr && offset < length) {
            BYTE head[kScanDataInfoSize];
            if (!readAll(in, head, sizeof head)) {
                recordError(ERROR_Other);
                break;
            }
            ScanDataInfo block = decodeScanDataInfo(head);
            if (block.DataSize > capacity) {
                BYTE* larger = block.DataSize <= kMaxDeviceBlock ? static_cast<BYTE*>(realloc(buffer, block.DataSize))
                                                                 : nullptr;
                if (larger == nullptr) {
                    recordError(ERROR_NoEnoughMemory);
                    break;
                }
                buffer = larger;
                capacity = block.DataSize;
            }
            if (!readAll(in, buffer, block.DataSize)) {
                recordError(ERROR_Other);
                break;
            }
            UINT32 written = 0;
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
    m_DataPoolFormMFP.EndData();
    rawPageClosed();
}

void CScanner32::dropBackSideFile()
{
    if (m_JpegFileB != nullptr) {
        fclose(m_JpegFileB);
        m_JpegFileB = nullptr;
    }
    if (!strFileNameB.empty()) {
        unlink(strFileNameB.c_str());
        strFileNameB.clear();
    }
}
