// CTScanner_A3: its steps of the scan job (feeder check, settings exchange) and its image stream.
#include <cstring>

#include "CTScanner_A3.h"
#include "scani_debug.h"

namespace {

constexpr UINT32 kSettingsPauseMs = 50;
constexpr UINT32 kStartPauseMs = 100;
constexpr UINT32 kNotReadyPauseMs = 100;
constexpr int kMergeWaitSteps = 30;
constexpr UINT32 kMergeWaitStepMs = 100;
constexpr UINT32 kMinReadBuffer = 2u * 1024 * 1024;
constexpr UINT8 kJpegDataType = 14;

}  // namespace

void CTScanner_A3::copySettingsForDevice(SCAN_JOB_SETTINGS_A3& record, bool withMediaAndFeatures) const
{
    record.DataType = m_settings.DataType;
    record.ScanWindow = m_settings.ScanWindow;
    record.ScannableArea = m_settings.ScanWindow;
    record.BitsPerPixel = m_settings.BitsPerPixel;
    record.Resolution = m_settings.Resolution;
    record.ScanType = m_settings.ScanType;
    record.Source = m_settings.Source;
    record.CompressMode = m_settings.CompressMode;
    record.MixedSize = m_settings.MixedSize;
    if (withMediaAndFeatures) {
        record.MediaType = m_settings.MediaType;
        record.DocumentType = m_settings.DocumentType;
        record.CardScanMode = m_settings.CardScanMode;
        record.ImageMerge = m_settings.ImageMerge;
        record.SideBySide = m_settings.SideBySide;
    }
}

// ---- start of the job ------------------------------------------------------------

// A start after a stop returns the code the job stopped with.
int CTScanner_A3::refuseStart(int state)
{
    if (state != A3_State_Stop)
        return CScannerBase::refuseStart(state);
    if (m_nLastError.load() == ERROR_None) {
        if (m_bCancelScan.load()) {
            scani_debug_msg("CTScanner_A3:::StartScan()::CancelScan from SW !!!!!!.\n");
            recordError(ERROR_Abortscanjob);
        } else {
            recordError(ERROR_ParameterInvalid);
        }
    }
    return m_nLastError.load();
}

int CTScanner_A3::prepareJob()
{
    if (m_pImageBuffer == nullptr && !ensureImageBuffer(rawPageBufferSize())) {
        scani_debug_msg("CTScanner_A3::StartScan:m_pImageBuffer(%d) == NULL\n", 0);
        scani_debug_msg("CTScanner_A3::StartScan: mERROR_NoEnoughMemory and Abort Scan\n");
        m_state.store(A3_State_Stop);
        return ERROR_NoEnoughMemory;
    }
    if (m_settings.Source != 0)
        return ERROR_None;
    // The automatic source asks the device whether the feeder holds paper;
    // Close waits while this locks the device.
    const int result = checkFeederBeforeJob();
    m_bLockingInStartScan.store(false);
    return result;
}

// Locks the device, tells it the job's source and asks the feeder; an empty
// feeder turns the job to the flatbed. A failure stops the job (state 4,
// the code recorded, the device unlocked).
int CTScanner_A3::checkFeederBeforeJob()
{
    const int locked = cmdGetScannerStatus();
    scani_debug_msg("CTScanner_A3::StartScan:isLocked  :%d\n", locked);
    m_bLockingInStartScan.store(true);
    if (locked == 0) {
        const int lock = cmdLockScanner();
        if (lock != ERROR_None) {
            recordError(lock);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::StartScan: mvLockScanner error: %d\n", lock);
            return m_nLastError.load();
        }
    }
    SCAN_JOB_SETTINGS_A3 local;
    memset(&local, 0, sizeof local);
    if (facts().has(Fact::FeederCheckReadsSettings)) {
        const int r = cmdGetScanSetting(&local);
        if (r != ERROR_None)
            return feederCheckFailed(r, "CTScanner_A3::StartScan:cmdGetScanSetting (ret=%d)\n");
    }
    copySettingsForDevice(local, false);
    // The job starts whether the device took these settings or not.
    forgetError(ERROR_None, cmdSetScanSetting(&local));
    UINT32 paper = 0;
    const int query =
        facts().has(Fact::FeederQueryWithSource) ? cmdGetADFPaperStatus(&paper, 0) : cmdGetADFPaperStatus(&paper);
    int result = ERROR_None;
    if (query != ERROR_None) {
        result = query == ERROR_Unsupported ? ERROR_ADFStatusUnsupported : query;
    } else {
        m_nADFPaperStatus = static_cast<int>(paper);
        if (paper == 4) {
            // An empty feeder: the job runs on the flatbed.
            m_nScanSrc = 0;
            const char source = m_settings.ImageMerge ? 1 : 0;
            m_DataPoolToTwain.SetScanSource(source);
            m_DataPoolFormMFP.SetScanSource(source);
        }
    }
    if (result != ERROR_None)
        return feederCheckFailed(result, "CTScanner_A3::StartScan:ADFPaperStatus (ret=%d)\n");
    return ERROR_None;
}

// The check before the job failed: the job stops with status, and the
// device is unlocked.
int CTScanner_A3::feederCheckFailed(int status, const char* log)
{
    m_nLastError.store(status);
    m_state.store(A3_State_Stop);
    cmdUnlockScanner();
    scani_debug_msg(log, status);
    return status;
}

// ---- the scan thread's steps ---------------------------------------------------------

int CTScanner_A3::lockFailedAtJobStart(int lock)
{
    recordError(lock);
    m_state.store(A3_State_Stop);
    scani_debug_msg("CTScanner_A3::Scan: mvLockScanner error: %d\n", lock);
    return m_nLastError.load();
}

int CTScanner_A3::failBeforeExchange(int status, const char* log)
{
    m_nLastError.store(status);
    m_state.store(A3_State_Stop);
    scani_debug_msg(log, status);
    const int u = cmdUnlockScanner();
    scani_debug_msg("CTScanner_A3::Scan: cmdUnlockScanner1 return %d, m_state = %d, m_nLastError = %d\n", u,
                    m_state.load(), m_nLastError.load());
    return m_nLastError.load();
}

// The job's settings: from the device's defaults or from what it holds
// (a panel-started job keeps the device's side-by-side scan and document
// type), sent after a pause; a cancel that came meanwhile ends the job.
CScannerBase::JobSetup CTScanner_A3::setUpJob()
{
    SCAN_JOB_SETTINGS_A3 local;
    memset(&local, 0, sizeof local);
    if (facts().has(Fact::JobFromDefaultSettings)) {
        const int r = cmdSetScanDefaultSetting();
        if (r != ERROR_None)
            return JobSetup{true, failBeforeExchange(r, "CTScanner_A3::Scan: mvSetScanDefaultSetting error: %d\n"), r};
    } else {
        const int r = cmdGetScanSetting(&local);
        if (r != ERROR_None)
            return JobSetup{true, failBeforeExchange(r, "CTScanner_A3::Scan: mvGetScanSetting error: %d\n"), r};
        if (m_param.PushScanFlag) {
            if (local.SideBySide) {
                m_settings.SideBySide = local.SideBySide;
                m_param.EdgeEraseLeft = m_param.EdgeEraseTop = m_param.EdgeEraseRight = m_param.EdgeEraseBottom = 0;
            }
            if (facts().has(Fact::DeviceCorrectsColour))
                m_settings.DocumentType = local.DocumentType;
        }
        if (facts().has(Fact::PushPagesOfDeviceSize) && m_bPushCustomSize && !takeDeviceWindow(local))
            return JobSetup{true, failBeforeExchange(ERROR_Other, "CTScanner_A3::Scan: device window error: %d\n"),
                            ERROR_Other};
        if (facts().has(Fact::JobSettingsFromEmptyRecord))
            memset(&local, 0, sizeof local);
    }
    copySettingsForDevice(local, true);
    const int sent = cmdSetScanSetting(&local);
    Sleep(kSettingsPauseMs);
    if (m_bCancelScan.load()) {
        m_state.store(A3_State_Stop);
        scani_debug_msg("CTScanner_A3::Scan: software Abort scan, error: %d\n", m_nLastError.load());
        cmdUnlockScanner();
        return JobSetup{true, m_nLastError.load(), sent};
    }
    return JobSetup{false, ERROR_None, sent};
}

// A panel-started scan without a size: the device's window decides the
// page, and the pools are sized for it. False for an empty window.
bool CTScanner_A3::takeDeviceWindow(const SCAN_JOB_SETTINGS_A3& device)
{
    const int width = device.ScanWindow.Right - device.ScanWindow.Left;
    const int height = device.ScanWindow.Bottom - device.ScanWindow.Top;
    // The window sizes the job's pages: the model's largest page bounds it.
    if (width <= 0 || height <= 0 ||
        !m_pageBound.admits(static_cast<UINT64>(width), static_cast<UINT64>(height), 1)) {
        scani_debug_msg("CTScanner_A3::Scan: device window %d x %d refused\n", width, height);
        return false;
    }
    const int w = (width + 3) / 4 * 4;
    m_param.Width = static_cast<UINT32>(w);
    m_param.Height = static_cast<UINT32>(height);
    m_inWidth = m_outWidth = w;
    m_inLength = m_outLenght = height;
    m_iLineBytesIn = m_inWidth * m_settings.BitsPerPixel / 8;
    m_iLineBytesOut = m_outWidth * m_settings.BitsPerPixel / 8;
    m_settings.ScanWindow.Top = device.ScanWindow.Top;
    m_settings.ScanWindow.Left = device.ScanWindow.Left;
    m_settings.ScanWindow.Right = static_cast<int16_t>(device.ScanWindow.Left + w);
    m_settings.ScanWindow.Bottom = static_cast<int16_t>(device.ScanWindow.Top + height);
    m_settings.MediaType = 18;
    UINT64 outSize = m_nColorMode == 0
                         ? static_cast<UINT64>(m_outLenght + 32) * static_cast<UINT64>((m_iLineBytesOut + 7) / 8 + 96)
                         : static_cast<UINT64>(m_outLenght + 32) * static_cast<UINT64>(m_iLineBytesOut + 96);
    if (m_param.ImageScaleRate > 100) {
        const float f = static_cast<float>(m_param.ImageScaleRate) / 100.0f;
        outSize = static_cast<UINT64>(static_cast<float>(outSize) * f * f);
    }
    m_DataPoolToTwain.SetDataSize(outSize);
    m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn));
    return true;
}

// Settings the device refused end the job before the exchange.
int CTScanner_A3::runExchange(const JobSetup& setup)
{
    if (setup.settingsStatus != ERROR_None) {
        m_nLastError.store(setup.settingsStatus);
        m_state.store(A3_State_Stop);
        return setup.settingsStatus;
    }
    const int result = cmdStartScan();
    scani_debug_msg("CTScanner_A3::Scan: cmdStartScan return %d\n", result);
    return result;
}

// Once the device took the settings, the data thread ends the output
// pool's job however the exchange went.
bool CTScanner_A3::dataThreadAfterExchange(const JobSetup& setup, int) const
{
    return setup.settingsStatus == ERROR_None;
}

int CTScanner_A3::unlockAfterExchange()
{
    return cmdUnlockScanner();
}

// ---- image stream exchange ---------------------------------------------------------

int CTScanner_A3::cmdEndScanJob()
{
    return CommandResponse(e_A3_EndScanJob);
}

int CTScanner_A3::startDeviceJob()
{
    const int start = CommandResponse(e_A3_StartScanJob);
    Sleep(kStartPauseMs);
    SetReadTimeout(120);
    if (start != ERROR_None)
        scani_debug_msg("ScanDevice::Scan: Error: e_A3_StartScanJob failed!\n");
    return start;
}

// The device sends the whole job's image data after one request.
bool CTScanner_A3::openImageStream(ScanExchange& x)
{
    m_bScanning.store(true);
    const int request = CommandNoResponse(e_A3_RequestImageData);
    if (request == ERROR_None)
        return true;
    scani_debug_msg("CTScanner_A3::Scan:  send e_A3_RequestImageData fail!\n");
    // The job cannot go on: record why, so that the reader stops.
    recordError(request);
    m_bScanning.store(false);
    x.result = request;
    return false;
}

const char* CTScanner_A3::cancelLogLine() const
{
    return "CommandNoResponse( e_A3_CancelScanJob )\n";
}

// One data header of the stream and what follows it, by its status.
void CTScanner_A3::readStreamEvent(ScanExchange& x)
{
    if (x.mergeWait)
        waitForMergedPage(x);
    SCAN_DATA_HEADER_A3 header;
    if (ReadDataHeader(header) != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
        x.running = false;
        return;
    }
    if (header.Cookie != kScanCookie) {
        // A stream that lost its framing cannot be followed further.
        scani_debug_msg("ScanDevice::Scan: data header cookie [0x%x] not equal to org Cookie [0x%x]\n", header.Cookie,
                        kScanCookie);
        m_nLastError.store(ERROR_Other);
        x.result = ERROR_Other;
        x.running = false;
        return;
    }
    startDataAdjThread();
    switch (header.Status) {
    case e_A3_Success:
    case e_A3_ImageStart:
        takeImageBlock(x, header);
        break;
    case e_A3_ImageEnd:
        endImagePage(x, header);
        break;
    case e_A3_ScanEnd:
        endOfJob(x);
        break;
    case e_A3_NotReady:
        Sleep(kNotReadyPauseMs);
        break;
    case e_A3_AbortJob:
        deviceAborted(x, header);
        break;
    case e_A3_MunualDuplexWaitStart:
        scani_debug_msg("e_A3_MunualDuplexWaitStart: m_iMannalDuplexADFWaitState=%d, m_ScanCallBackFun=%p\n",
                        m_iMannalDuplexADFWaitState.load(), reinterpret_cast<void*>(m_ScanCallBackFun));
        manualDuplexWaitBegins();
        break;
    case e_A3_MunualDuplexWaitEnd:
        scani_debug_msg("e_A3_MunualDuplexWaitEnd: m_iMannalDuplexADFWaitState=%d, m_ScanCallBackFun=%p\n",
                        m_iMannalDuplexADFWaitState.load(), reinterpret_cast<void*>(m_ScanCallBackFun));
        manualDuplexWaitEndedByDevice();
        break;
    default:
        logInvalidResponse(header.Status);
        x.result = DevStatusToLLDErr(header.Status);
        m_nLastError.store(x.result);
        endOfJob(x);
        break;
    }
}

// Merged flatbed pages: the user gets three seconds to lay the next page,
// while a cancel is still sent at once.
void CTScanner_A3::waitForMergedPage(ScanExchange& x)
{
    scani_debug_msg("CTScanner_A3::Scan: merge job, wait for the next page\n");
    for (int i = 0; i < kMergeWaitSteps; ++i) {
        Sleep(kMergeWaitStepMs);
        checkCancel("CTScanner_A3::Scan:CommandNoResponse( e_A3_CancelScanJob ) in waiting\n");
    }
    x.mergeWait = false;
}

// Image data of the page (the first block opens a raw page).
void CTScanner_A3::takeImageBlock(ScanExchange& x, SCAN_DATA_HEADER_A3& header)
{
    if (!x.pageOpen) {
        m_DataPoolFormMFP.ResetPool();
        noteRawPageStart();
        m_ReadImageLength.store(0);
        x.pageOpen = true;
    }
    if (header.DataLength == 0)
        return;
    const int r = cmdReadImageData(header);
    if (r != ERROR_None) {
        x.result = r;
        x.running = false;
    }
}

// The end of a page, with its last data; mixed sizes close the page with a
// record of its final size.
void CTScanner_A3::endImagePage(ScanExchange& x, SCAN_DATA_HEADER_A3& header)
{
    int r = ERROR_None;
    if (header.DataLength > 20) {
        r = cmdReadImageData(header);
        if (r != ERROR_None)
            x.result = r;
    }
    if (isMixedSizePage()) {
        ScanDataInfo closing;
        memset(&closing, 0, sizeof closing);
        closing.DataType = kJpegDataType;
        closing.ImageHeight = header.Lines;
        closing.ImageWidth = header.Width;
        closing.LineNumber = header.LineNumber;
        closing.BytesPerPixel = header.BytesPerPixelPerColor;
        closing.Resolution = static_cast<UINT32>(m_nResolution);
        closing.DataSize = 0;
        closing.DuplexSide = header.DuplexSide;
        putRawBlock(closing, nullptr, 0);
    }
    endRawPage(x, r == ERROR_None);
    x.mergeWait = m_param.ImageMerge == 1 && m_param.scanSrc == 0;
    if (r != ERROR_None)
        x.running = false;
}

// The device aborted the job: its cancel code, unless it answers the
// driver's own cancel; some devices tell the reason.
void CTScanner_A3::deviceAborted(ScanExchange& x, const SCAN_DATA_HEADER_A3& header)
{
    if (!abortAnswersOwnCancel())
        m_nLastError.store(ERROR_CancelByDevice);
    x.result = m_nLastError.load();
    scani_debug_msg("Scan parser received e_A3_AbortJob! dataHdr.Status = %d, LastError = %d\n", header.Status,
                    m_nLastError.load());
    m_bScanning.store(false);
    if (facts().has(Fact::AbortCarriesReason) && x.result == ERROR_CancelByDevice) {
        const int mapped = a3AbortReasonToDriverStatus(header.AbortReason);
        if (mapped != ERROR_None) {
            m_nLastError.store(mapped);
            x.result = mapped;
        }
        scani_debug_msg("Scan parser received nAbortScanError = %d, LastError = %d\n",
                        static_cast<int>(header.AbortReason), m_nLastError.load());
        for (size_t i = 0; i < sizeof header.Raw; i += 4)
            scani_debug_msg("Scan parser received dataHdr: 0x%x, 0x%x, 0x%x, 0x%x\n", header.Raw[i],
                            header.Raw[i + 1], header.Raw[i + 2], header.Raw[i + 3]);
    }
    endOfJob(x);
}

void CTScanner_A3::closeImageStream(ScanExchange& x)
{
    closeBrokenPage(x.pageOpen);
    m_bScanning.store(false);
    endManualDuplexWait();
    SetReadTimeout(30);
    cmdEndScanJob();
}

int CTScanner_A3::cmdReadImageData(SCAN_DATA_HEADER_A3& header)
{
    const INT64 n = static_cast<INT64>(header.DataLength) - 20;
    checkCancel("CommandNoResponse( e_A3_CancelScanJob )\n");
    const bool jpeg = header.DataType == kJpegDataType;
    ScanDataInfo info;
    TagPageInfo record;
    noteBlock(header.DataType, jpeg, header.Lines, header.Width, header.LineNumber, header.BytesPerPixelPerColor, n,
              info, record);
    info.DuplexSide = header.DuplexSide;
    record.isDADFBackSide = header.DuplexSide == 2 ? 1 : 0;
    record.isAutoSrcADF = header.DuplexSide == 3 ? 1 : 2;
    m_DataPoolFormMFP.SetDataType(jpeg ? 1 : 0);
    m_DataPoolFormMFP.SetImageInfo(record);

    if (n <= 0) {
        scani_debug_msg("ReadImageData: No Data, ...Do nothing\n");
    } else {
        int r = readBlock(n, kMinReadBuffer);
        if (r != ERROR_None)
            return r;
        m_ReadImageLength.fetch_add(header.Lines);
        putRawBlock(info, m_pReadImageBuffer, static_cast<UINT32>(n));
    }
    // A block that arrived whole does not clear a code recorded earlier in the job.
    return ERROR_None;
}
