// CTScanner_A3: the scan job (start, scan thread) and its image stream exchange.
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

int CTScanner_A3::StartScan()
{
    const int state = m_state.load();
    scani_debug_msg("CTScanner_A3::StartScan, m_state: %d\n", state);
    if (state == A3_State_Idle) {
        m_nLastError.store(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    if (state == A3_State_Start)
        return ERROR_None;
    if (state == A3_State_Stop) {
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
    if (!m_bJobParams)
        return refuseStartWithoutParameters();
    // A job's code tells how the job went: failures of commands before it
    // (a feeder query, a lock retry) are not carried into it.
    m_nLastError.store(ERROR_None);

    if (m_pImageBuffer == nullptr && !ensureImageBuffer(rawPageBufferSize())) {
        scani_debug_msg("CTScanner_A3::StartScan:m_pImageBuffer(%d) == NULL\n", 0);
        scani_debug_msg("CTScanner_A3::StartScan: mERROR_NoEnoughMemory and Abort Scan\n");
        m_state.store(A3_State_Stop);
        return ERROR_NoEnoughMemory;
    }

    // The automatic source asks the device whether the feeder holds paper.
    if (m_settings.Source == 0) {
        int locked = cmdGetScannerStatus();
        scani_debug_msg("CTScanner_A3::StartScan:isLocked  :%d\n", locked);
        m_bLockingInStartScan.store(true);
        if (locked == 0) {
            int lock = cmdLockScanner();
            if (lock != ERROR_None) {
                recordError(lock);
                m_state.store(A3_State_Stop);
                scani_debug_msg("CTScanner_A3::StartScan: mvLockScanner error: %d\n", lock);
                m_bLockingInStartScan.store(false);
                return m_nLastError.load();
            }
        }
        SCAN_JOB_SETTINGS_A3 local;
        memset(&local, 0, sizeof local);
        if (facts().feederCheckReadsSettings) {
            int r = cmdGetScanSetting(&local);
            if (r != ERROR_None) {
                m_nLastError.store(r);
                m_state.store(A3_State_Stop);
                cmdUnlockScanner();
                scani_debug_msg("CTScanner_A3::StartScan:cmdGetScanSetting (ret=%d)\n", r);
                m_bLockingInStartScan.store(false);
                return r;
            }
        }
        copySettingsForDevice(local, false);
        // The job starts whether the device took these settings or not.
        forgetError(ERROR_None, cmdSetScanSetting(&local));
        UINT32 paper = 0;
        int query = facts().feederQueryWithSource ? cmdGetADFPaperStatus(&paper, 0) : cmdGetADFPaperStatus(&paper);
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
        if (result != ERROR_None) {
            m_nLastError.store(result);
            m_state.store(A3_State_Stop);
            cmdUnlockScanner();
            scani_debug_msg("CTScanner_A3::StartScan:ADFPaperStatus (ret=%d)\n", result);
            m_bLockingInStartScan.store(false);
            return result;
        }
        m_bLockingInStartScan.store(false);
    }
    return startScanThread();
}

int CTScanner_A3::Scan()
{
    // The cancel flag is left as StartScan cleared it: a cancel that came
    // between the start and this point must not be lost.
    m_bScanning.store(false);
    startJobCounters();

    if (cmdGetScannerStatus() == 0) {
        int lock = cmdLockScanner();
        if (lock != ERROR_None) {
            recordError(lock);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::Scan: mvLockScanner error: %d\n", lock);
            return m_nLastError.load();
        }
    }

    auto failBeforeExchange = [&](int status, const char* log) {
        m_nLastError.store(status);
        m_state.store(A3_State_Stop);
        scani_debug_msg(log, status);
        int u = cmdUnlockScanner();
        scani_debug_msg("CTScanner_A3::Scan: cmdUnlockScanner1 return %d, m_state = %d, m_nLastError = %d\n", u,
                        m_state.load(), m_nLastError.load());
        return m_nLastError.load();
    };

    SCAN_JOB_SETTINGS_A3 local;
    memset(&local, 0, sizeof local);
    if (facts().jobFromDefaultSettings) {
        int r = cmdSetScanDefaultSetting();
        if (r != ERROR_None)
            return failBeforeExchange(r, "CTScanner_A3::Scan: mvSetScanDefaultSetting error: %d\n");
    } else {
        int r = cmdGetScanSetting(&local);
        if (r != ERROR_None)
            return failBeforeExchange(r, "CTScanner_A3::Scan: mvGetScanSetting error: %d\n");
        if (m_param.PushScanFlag) {
            if (local.SideBySide) {
                m_settings.SideBySide = local.SideBySide;
                m_param.EdgeEraseLeft = m_param.EdgeEraseTop = m_param.EdgeEraseRight = m_param.EdgeEraseBottom = 0;
            }
            if (facts().deviceCorrectsColour)
                m_settings.DocumentType = local.DocumentType;
        }
        if (facts().pushPagesOfDeviceSize && m_bPushCustomSize) {
            // A panel-started scan without a size: the device's window decides.
            const int width = local.ScanWindow.Right - local.ScanWindow.Left;
            const int height = local.ScanWindow.Bottom - local.ScanWindow.Top;
            if (width <= 0 || height <= 0) {
                scani_debug_msg("CTScanner_A3::Scan: device window %d x %d refused\n", width, height);
                return failBeforeExchange(ERROR_Other, "CTScanner_A3::Scan: device window error: %d\n");
            }
            const int w = (width + 3) / 4 * 4;
            m_param.Width = static_cast<UINT32>(w);
            m_param.Height = static_cast<UINT32>(height);
            m_inWidth = m_outWidth = w;
            m_inLength = m_outLenght = height;
            m_iLineBytesIn = m_inWidth * m_settings.BitsPerPixel / 8;
            m_iLineBytesOut = m_outWidth * m_settings.BitsPerPixel / 8;
            m_settings.ScanWindow.Top = local.ScanWindow.Top;
            m_settings.ScanWindow.Left = local.ScanWindow.Left;
            m_settings.ScanWindow.Right = static_cast<int16_t>(local.ScanWindow.Left + w);
            m_settings.ScanWindow.Bottom = static_cast<int16_t>(local.ScanWindow.Top + height);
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
        }
        if (facts().jobSettingsFromEmptyRecord)
            memset(&local, 0, sizeof local);
    }

    copySettingsForDevice(local, true);
    int sent = cmdSetScanSetting(&local);
    Sleep(kSettingsPauseMs);

    if (m_bCancelScan.load()) {
        m_state.store(A3_State_Stop);
        scani_debug_msg("CTScanner_A3::Scan: software Abort scan, error: %d\n", m_nLastError.load());
        cmdUnlockScanner();
        return m_nLastError.load();
    }
    m_DataPoolToTwain.StartJob();
    m_DataPoolFormMFP.StartJob();
    int result;
    if (sent != ERROR_None) {
        m_nLastError.store(sent);
        m_state.store(A3_State_Stop);
        result = sent;
    } else {
        result = cmdStartScan();
        scani_debug_msg("CTScanner_A3::Scan: cmdStartScan return %d\n", result);
    }
    m_DataPoolFormMFP.EndJob();
    // Without the data thread the output pool's job would never end.
    if (sent == ERROR_None)
        startDataAdjThread();

    int u = cmdUnlockScanner();
    scani_debug_msg("CTScanner_A3::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", u,
                    m_state.load(), m_nLastError.load());
    return result;
}

int CTScanner_A3::cmdEndScanJob()
{
    return CommandResponse(e_A3_EndScanJob);
}

int CTScanner_A3::cmdStartScan()
{
    m_bCancelSent.store(false);
    m_bCancelAccepted.store(false);
    int start = CommandResponse(e_A3_StartScanJob);
    Sleep(kStartPauseMs);
    SetReadTimeout(120);
    if (start != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: Error: e_A3_StartScanJob failed!\n");
        return start;
    }
    m_bScanning.store(true);
    const bool mergeJob = m_param.ImageMerge == 1 && m_param.scanSrc == 0;
    bool pageOpen = false;
    bool mergeWait = false;
    int result = ERROR_None;

    int request = CommandNoResponse(e_A3_RequestImageData);
    if (request != ERROR_None) {
        scani_debug_msg("CTScanner_A3::Scan:  send e_A3_RequestImageData fail!\n");
        // The job cannot go on: record why, so that the reader stops.
        recordError(request);
        m_bScanning.store(false);
        return request;
    }

    const bool mixed = isMixedSizePage();
    for (bool running = true; running;) {
        checkCancel("CommandNoResponse( e_A3_CancelScanJob )\n");
        if (mergeJob && mergeWait) {
            scani_debug_msg("CTScanner_A3::Scan: merge job, wait for the next page\n");
            for (int i = 0; i < kMergeWaitSteps; ++i) {
                Sleep(kMergeWaitStepMs);
                checkCancel("CTScanner_A3::Scan:CommandNoResponse( e_A3_CancelScanJob ) in waiting\n");
            }
            mergeWait = false;
        }
        SCAN_DATA_HEADER_A3 header;
        if (ReadDataHeader(header) != ERROR_None) {
            scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
            break;
        }
        if (header.Cookie != kScanCookie) {
            // A stream that lost its framing cannot be followed further.
            scani_debug_msg("ScanDevice::Scan: data header cookie [0x%x] not equal to org Cookie [0x%x]\n",
                            header.Cookie, kScanCookie);
            m_nLastError.store(ERROR_Other);
            result = ERROR_Other;
            break;
        }
        startDataAdjThread();
        switch (header.Status) {
        case e_A3_Success:
        case e_A3_ImageStart:
            if (!pageOpen) {
                m_DataPoolFormMFP.ResetPool();
                noteRawPageStart();
                m_ReadImageLength.store(0);
                pageOpen = true;
            }
            if (header.DataLength != 0) {
                int r = cmdReadImageData(header);
                if (r != ERROR_None) {
                    result = r;
                    running = false;
                }
            }
            break;
        case e_A3_ImageEnd: {
            int r = ERROR_None;
            if (header.DataLength > 20) {
                r = cmdReadImageData(header);
                if (r != ERROR_None)
                    result = r;
            }
            if (mixed) {
                // The closing record tells the page's final size.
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
            m_DataPoolFormMFP.EndData();
            if (pageOpen && r == ERROR_None)
                rawPageClosed();
            pageOpen = false;
            mergeWait = mergeJob;
            if (r != ERROR_None)
                running = false;
            break;
        }
        case e_A3_ScanEnd:
            running = false;
            endManualDuplexWait();
            m_bScanning.store(false);
            break;
        case e_A3_NotReady:
            Sleep(kNotReadyPauseMs);
            break;
        case e_A3_AbortJob:
            if (!abortAnswersOwnCancel())
                m_nLastError.store(ERROR_CancelByDevice);
            result = m_nLastError.load();
            scani_debug_msg("Scan parser received e_A3_AbortJob! dataHdr.Status = %d, LastError = %d\n", header.Status,
                            m_nLastError.load());
            m_bScanning.store(false);
            if (facts().abortCarriesReason && result == ERROR_CancelByDevice) {
                int mapped = a3AbortReasonToDriverStatus(header.AbortReason);
                if (mapped != ERROR_None) {
                    m_nLastError.store(mapped);
                    result = mapped;
                }
                scani_debug_msg("Scan parser received nAbortScanError = %d, LastError = %d\n",
                                static_cast<int>(header.AbortReason), m_nLastError.load());
                for (size_t i = 0; i < sizeof header.Raw; i += 4)
                    scani_debug_msg("Scan parser received dataHdr: 0x%x, 0x%x, 0x%x, 0x%x\n", header.Raw[i],
                                    header.Raw[i + 1], header.Raw[i + 2], header.Raw[i + 3]);
            }
            running = false;
            endManualDuplexWait();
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
            scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", header.Status);
            result = DevStatusToLLDErr(header.Status);
            m_nLastError.store(result);
            running = false;
            endManualDuplexWait();
            m_bScanning.store(false);
            break;
        }
    }
    closeBrokenPage(pageOpen);
    m_bScanning.store(false);
    endManualDuplexWait();
    SetReadTimeout(30);
    cmdEndScanJob();
    return result;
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
