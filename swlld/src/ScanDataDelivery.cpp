// Scan data delivery: ReadScanData hands the output pool's pages to the caller of lld_read_scan.
#include <atomic>
#include <cstring>

#include "CScannerBase.h"
#include "scani_debug.h"

namespace {

constexpr int kNotReadyRounds = 5;
constexpr UINT32 kNotReadyPauseMs = 100;
constexpr UINT32 kPageRecordSize = sizeof(TagPageInfo);

std::atomic<unsigned> g_notReadyReturns{0};

}  // namespace

int CScannerBase::ReadScanData(LPBYTE buffer, int size, DWORD* nRead)
{
    const char* N = m_className;
    const bool isA3 = m_family == ScannerFamily::A3;
    if (nRead == nullptr)
        return ERROR_NULL_Point;
    *nRead = 0;
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    if (size < 0)
        size = 0;
    UINT32 count = static_cast<UINT32>(size);
    int notReady = 0;

    // A code recorded while pages are still being made waits for them: the
    // pages that the device finished before its error are delivered first.
    // Only a cancel (16) and a lack of memory (14) cut the delivery short.
    auto pagesStillComing = [&]() {
        int st = m_state.load();
        return st != State_Stop && st != State_Idle && m_bDataAdjRunning.load();
    };
    auto allRead = [&]() { return m_ReadPages.load() >= m_PageNum.load() && !pagesStillComing(); };
    auto lastBegunReached = [&]() {
        UINT32 pages = m_PageNum.load();
        return pages > 0 && m_ReadPages.load() >= pages - 1;
    };

    for (;;) {
        // 2. Stop test.
        int st = m_state.load();
        if (st == State_Idle || st == State_Stop || (m_nLastError.load() != ERROR_None && lastBegunReached()) ||
            (m_nLastError.load() != ERROR_None && m_PageNum.load() == 0)) {
            *nRead = 0;
            if (m_nLastError.load() == ERROR_None && (st == State_Idle || st == State_Stop)) {
                if (isA3) {
                    scani_debug_msg("%s::ReadScanData:A unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n",
                                    N, m_nLastError.load());
                    if (m_bCancelScan.load()) {
                        scani_debug_msg("%s::ReadScanData::CancelScan from SW !!!!!!.\n", N);
                        recordError(ERROR_Abortscanjob);
                    } else {
                        recordError(ERROR_ParameterInvalid);
                    }
                } else {
                    scani_debug_msg("\nA unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n",
                                    m_nLastError.load());
                    recordError(ERROR_ParameterInvalid);
                }
            }
            int error = m_nLastError.load();
            if (error != ERROR_None && allRead()) {
                scani_debug_msg("%s::ReadScanData:ReadScan  return m_nLastError, m_nLastError= %d.\n", N, error);
                return error;
            }
            if (error == ERROR_NoEnoughMemory) {
                scani_debug_msg("%s::ReadScanData:  ERROR_NoEnoughMemory.\n", N);
                return error;
            }
            if (error == ERROR_Abortscanjob) {
                scani_debug_msg("%s::ReadScanData:  ERROR_Abortscanjob.\n", N);
                return error;
            }
        }

        // 3. Whole lines once the page record has been read.
        int lineLen = m_iSendDataLineLen.load();
        if (lineLen > 0 && count > static_cast<UINT32>(lineLen))
            count -= count % static_cast<UINT32>(lineLen);

        // 4.
        int w = m_DataPoolToTwain.WaitForDateLen(count);

        // 5., 6.
        int error = m_nLastError.load();
        if (error != ERROR_None && allRead()) {
            if (error == ERROR_NoConnet) {
                scani_debug_msg("%s::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n", N);
                return ERROR_NoConnet;
            }
            scani_debug_msg("%s::ReadScanData:  fail!(error=%d).\n", N, error);
            return error;
        }
        if (error == ERROR_NoEnoughMemory || error == ERROR_Abortscanjob) {
            *nRead = 0;
            scani_debug_msg(error == ERROR_NoEnoughMemory ? "%s::ReadScanData:2  ERROR_NoEnoughMemory.\n"
                                                          : "%s::ReadScanData:2  ERROR_Abortscanjob.\n",
                            N);
            return error;
        }

        // 7.
        switch (w) {
        case ERROR_None:
            break;
        case ERROR_IMAGE_INFO: {
            if (count < kPageRecordSize) {
                scani_debug_msg("%s::ReadScanData  : buffer of read data is no enough. count(%d)<imageInfoSize(%d)\n",
                                N, static_cast<int>(count), static_cast<int>(kPageRecordSize));
                return ERROR_NoEnoughMemory;
            }
            TagPageInfo info;
            memset(&info, 0, sizeof info);
            m_DataPoolToTwain.GetImageInfo(&info);
            memcpy(buffer, &info, sizeof info);
            m_iSendDataLineLen.store(static_cast<int>(info.ImageBytesPerLine));
            if (!isA3)
                scani_debug_msg("%s::ReadScanData : w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n", N,
                                static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight),
                                info.BitsPerPixel, info.Resolution, info.DataType);
            scani_debug_msg("%s::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n", N,
                            static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight), info.BitsPerPixel,
                            static_cast<int>(info.ImageBytesPerLine), info.Resolution);
            *nRead = kPageRecordSize;
            return ERROR_IMAGE_INFO;
        }
        case ERROR_SCAN_END:
            if (m_nLastError.load() != ERROR_None) {
                scani_debug_msg("%s::ReadScanData2:  scan fail!(error=%d).\n", N, m_nLastError.load());
                return m_nLastError.load();
            }
            scani_debug_msg("%s::ReadScanData:  scan finished.\n", N);
            m_iSendDataLineLen.store(0);
            return ERROR_SCAN_END;
        case ERROR_POOL_WAIT:
        case ERROR_NotReady:
            m_DataPoolToTwain.WaitForChange(kNotReadyPauseMs);
            if (++notReady < kNotReadyRounds)
                continue;
            *nRead = 0;
            if (g_notReadyReturns.fetch_add(1) % 20 == 0)
                scani_debug_msg("%s::ReadScanData:: data not ready (nRead=%d, ret =%d)>>>\n", N, 0, w);
            return ERROR_NO_DATA;
        case ERROR_EOF: {
            scani_debug_msg("%s::ReadScanData:ERROR EOF!! AP require mora data than pool's data size .\n", N);
            UINT32 got = 0;
            int ret = m_DataPoolToTwain.Get(buffer, 0, &got);
            scani_debug_msg("%s::ReadScanData: m_DataPoolToTwain.Get(ret=%d, nRead=%d)\n", N, ret, 0);
            if (ret == ERROR_PAGE_END) {
                m_ReadPages.fetch_add(1);
                m_iSendDataLineLen.store(0);
                for (int n = 0;; ++n) {
                    int wait = m_DataPoolToTwain.WaitForDateLen(count);
                    if (n % 10 == 0)
                        scani_debug_msg("ReadScanData:WaitForDateLen(error=%d,times=%d) <<<\n", wait, n + 1);
                    if (wait == ERROR_SCAN_END) {
                        scani_debug_msg("%s::ReadScanData:  scan finished.\n", N);
                        return ERROR_SCAN_END;
                    }
                    if (wait != ERROR_POOL_WAIT)
                        return ERROR_PAGE_END;
                    m_DataPoolToTwain.WaitForChange(kNotReadyPauseMs);
                }
            }
            if (m_nLastError.load() != ERROR_None && (allRead() || lastBegunReached())) {
                scani_debug_msg("%s::ReadScanData2:  fail!(error=%d).\n", N, m_nLastError.load());
                return m_nLastError.load();
            }
            if (m_nLastError.load() != ERROR_None) {
                // Pages are still coming after a recorded code: wait for them.
                m_DataPoolToTwain.WaitForChange(kNotReadyPauseMs);
                continue;
            }
            return m_bCancelScan.load() ? ERROR_Abortscanjob : ERROR_EOF;
        }
        case ERROR_MisPick:
            scani_debug_msg("%s::ReadScanData:ERROR EOF!! No pool's data  .\n", N);
            if (m_nLastError.load() != ERROR_None) {
                scani_debug_msg("%s::ReadScanData:  fail!(ERROR EOF!! No pool's data whit error=%d).\n", N,
                                m_nLastError.load());
                return m_nLastError.load();
            }
            return m_bCancelScan.load() ? ERROR_Abortscanjob : ERROR_MisPick;
        case ERROR_NoEnoughSpace:
            // A full disk under the output pool ends the job in every family;
            // without this the call would poll for ever.
            scani_debug_msg("%s::ReadScanData:ERROR_NoEnoughSpace! .\n", N);
            m_nLastError.store(ERROR_NoEnoughSpace);
            CancelScan();
            scani_debug_msg("%s::ReadScanData: ERROR_NoEnoughSpace and Abort Scan\n", N);
            return ERROR_NoEnoughSpace;
        default:
            notReady = 0;
            continue;
        }

        // 8. Image bytes of the current page.
        UINT32 got = 0;
        int ret = m_DataPoolToTwain.Get(buffer, count, &got);
        *nRead = got;
        if (ret != ERROR_PAGE_END)
            return ret;

        // 9. The page has been read to its end: wait for the next page or the end.
        m_iSendDataLineLen.store(0);
        m_ReadPages.fetch_add(1);
        int result = ERROR_PAGE_END;
        for (int n = 0;; ++n) {
            if (m_nLastError.load() != ERROR_None) {
                scani_debug_msg("%s::ReadScanData:  scanning occur error=%d.\n", N, m_nLastError.load());
                break;
            }
            int wait = m_DataPoolToTwain.WaitForDateLen(count);
            if (n % 10 == 0)
                scani_debug_msg("ReadScanData:WaitForDateLen(error=%d,times=%d) <<<\n", wait, n + 1);
            if (wait == ERROR_SCAN_END) {
                scani_debug_msg("%s::ReadScanData:  scan finished.\n", N);
                result = ERROR_SCAN_END;
                break;
            }
            if (wait != ERROR_POOL_WAIT)
                break;
            m_DataPoolToTwain.WaitForChange(kNotReadyPauseMs);
        }
        scani_debug_msg("%s::ReadScanData:  page end.\n", N);
        return result;
    }
}
