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

// One call of ReadScanData: the caller's buffer and count, and the answers
// that asked it to come back in this call.
struct CScannerBase::ReadCall {
    LPBYTE buffer;
    UINT32 count;
    DWORD* nRead;
    int notReady;
};

// Each pass: the stop test, whole lines of the page being read, a wait for
// the output pool, the job's code, then what the pool answered: a page
// record, the end of the scan or of a page, or image bytes.
int CScannerBase::ReadScanData(LPBYTE buffer, int size, DWORD* nRead)
{
    if (nRead == nullptr)
        return ERROR_NULL_Point;
    *nRead = 0;
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    ReadCall call{buffer, static_cast<UINT32>(size < 0 ? 0 : size), nRead, 0};
    int result = ERROR_None;
    for (;;) {
        if (deliveryStops(call, result))
            return result;
        const int lineLen = m_iSendDataLineLen.load();
        if (lineLen > 0 && call.count > static_cast<UINT32>(lineLen))
            call.count -= call.count % static_cast<UINT32>(lineLen);
        const int w = m_DataPoolToTwain.WaitForDateLen(call.count);
        if (jobCodeEndsDelivery(call, result))
            return result;
        if (w == ERROR_None)
            return readPageBytes(call);
        if (poolAnswerEndsCall(call, w, result))
            return result;
    }
}

// A code recorded while pages are still being made waits for them: the
// pages that the device finished before its error are delivered first.
// Only a cancel (16) and a lack of memory (14) cut the delivery short.
bool CScannerBase::pagesStillComing() const
{
    const int st = m_state.load();
    return st != State_Stop && st != State_Idle && m_bDataAdjRunning.load();
}

bool CScannerBase::allPagesRead() const
{
    return m_ReadPages.load() >= m_PageNum.load() && !pagesStillComing();
}

bool CScannerBase::lastBegunPageReached() const
{
    const UINT32 pages = m_PageNum.load();
    return pages > 0 && m_ReadPages.load() >= pages - 1;
}

// A stopped job, or a recorded code with nothing left to deliver, ends the call
// with the job's code.
bool CScannerBase::deliveryStops(ReadCall& call, int& result)
{
    const char* N = m_className;
    const int st = m_state.load();
    const bool stopped = st == State_Idle || st == State_Stop;
    if (!stopped && !(m_nLastError.load() != ERROR_None && (lastBegunPageReached() || m_PageNum.load() == 0)))
        return false;
    *call.nRead = 0;
    if (m_nLastError.load() == ERROR_None && stopped) {
        if (m_family == ScannerFamily::A3) {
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
    result = m_nLastError.load();
    if (result != ERROR_None && allPagesRead()) {
        scani_debug_msg("%s::ReadScanData:ReadScan  return m_nLastError, m_nLastError= %d.\n", N, result);
        return true;
    }
    if (result == ERROR_NoEnoughMemory) {
        scani_debug_msg("%s::ReadScanData:  ERROR_NoEnoughMemory.\n", N);
        return true;
    }
    if (result == ERROR_Abortscanjob) {
        scani_debug_msg("%s::ReadScanData:  ERROR_Abortscanjob.\n", N);
        return true;
    }
    return false;
}

// After the wait, a recorded code ends the call once every page is read, and at
// once for a lack of memory or a cancel.
bool CScannerBase::jobCodeEndsDelivery(ReadCall& call, int& result)
{
    const char* N = m_className;
    const int error = m_nLastError.load();
    if (error != ERROR_None && allPagesRead()) {
        if (error == ERROR_NoConnet)
            scani_debug_msg("%s::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n", N);
        else
            scani_debug_msg("%s::ReadScanData:  fail!(error=%d).\n", N, error);
        result = error;
        return true;
    }
    if (error == ERROR_NoEnoughMemory || error == ERROR_Abortscanjob) {
        *call.nRead = 0;
        scani_debug_msg(error == ERROR_NoEnoughMemory ? "%s::ReadScanData:2  ERROR_NoEnoughMemory.\n"
                                                      : "%s::ReadScanData:2  ERROR_Abortscanjob.\n",
                        N);
        result = error;
        return true;
    }
    return false;
}

// An answer of the output pool without image bytes; true with the call's result,
// false to wait again.
bool CScannerBase::poolAnswerEndsCall(ReadCall& call, int answer, int& result)
{
    const char* N = m_className;
    switch (answer) {
    case ERROR_IMAGE_INFO:
        result = deliverPageRecord(call);
        return true;
    case ERROR_SCAN_END:
        if (m_nLastError.load() != ERROR_None) {
            scani_debug_msg("%s::ReadScanData2:  scan fail!(error=%d).\n", N, m_nLastError.load());
            result = m_nLastError.load();
            return true;
        }
        scani_debug_msg("%s::ReadScanData:  scan finished.\n", N);
        m_iSendDataLineLen.store(0);
        result = ERROR_SCAN_END;
        return true;
    case ERROR_POOL_WAIT:
    case ERROR_NotReady:
        m_DataPoolToTwain.WaitForChange(kNotReadyPauseMs);
        if (++call.notReady < kNotReadyRounds)
            return false;
        *call.nRead = 0;
        if (g_notReadyReturns.fetch_add(1) % 20 == 0)
            scani_debug_msg("%s::ReadScanData:: data not ready (nRead=%d, ret =%d)>>>\n", N, 0, answer);
        result = ERROR_NO_DATA;
        return true;
    case ERROR_EOF:
        return pageEndedWithoutBytes(call, result);
    case ERROR_MisPick:
        scani_debug_msg("%s::ReadScanData:ERROR EOF!! No pool's data  .\n", N);
        if (m_nLastError.load() != ERROR_None) {
            scani_debug_msg("%s::ReadScanData:  fail!(ERROR EOF!! No pool's data whit error=%d).\n", N,
                            m_nLastError.load());
            result = m_nLastError.load();
            return true;
        }
        result = m_bCancelScan.load() ? ERROR_Abortscanjob : ERROR_MisPick;
        return true;
    case ERROR_NoEnoughSpace:
        // A full disk under the output pool ends the job in every family;
        // without this the call would poll for ever.
        scani_debug_msg("%s::ReadScanData:ERROR_NoEnoughSpace! .\n", N);
        m_nLastError.store(ERROR_NoEnoughSpace);
        CancelScan();
        scani_debug_msg("%s::ReadScanData: ERROR_NoEnoughSpace and Abort Scan\n", N);
        result = ERROR_NoEnoughSpace;
        return true;
    default:
        call.notReady = 0;
        return false;
    }
}

// The next page's record goes to the caller; its lines are read whole from now on.
int CScannerBase::deliverPageRecord(ReadCall& call)
{
    const char* N = m_className;
    if (call.count < kPageRecordSize) {
        scani_debug_msg("%s::ReadScanData  : buffer of read data is no enough. count(%d)<imageInfoSize(%d)\n", N,
                        static_cast<int>(call.count), static_cast<int>(kPageRecordSize));
        return ERROR_NoEnoughMemory;
    }
    TagPageInfo info;
    memset(&info, 0, sizeof info);
    m_DataPoolToTwain.GetImageInfo(&info);
    memcpy(call.buffer, &info, sizeof info);
    m_iSendDataLineLen.store(static_cast<int>(info.ImageBytesPerLine));
    if (m_family != ScannerFamily::A3)
        scani_debug_msg("%s::ReadScanData : w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n", N,
                        static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight), info.BitsPerPixel,
                        info.Resolution, info.DataType);
    scani_debug_msg("%s::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n", N,
                    static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight), info.BitsPerPixel,
                    static_cast<int>(info.ImageBytesPerLine), info.Resolution);
    *call.nRead = kPageRecordSize;
    return ERROR_IMAGE_INFO;
}

// The pool has no more bytes of the page: a read of nothing ends the page;
// otherwise the job's code, pages still to come, or the end of the data.
bool CScannerBase::pageEndedWithoutBytes(ReadCall& call, int& result)
{
    const char* N = m_className;
    scani_debug_msg("%s::ReadScanData:ERROR EOF!! AP require mora data than pool's data size .\n", N);
    UINT32 got = 0;
    const int ret = m_DataPoolToTwain.Get(call.buffer, 0, &got);
    scani_debug_msg("%s::ReadScanData: m_DataPoolToTwain.Get(ret=%d, nRead=%d)\n", N, ret, 0);
    if (ret == ERROR_PAGE_END) {
        m_ReadPages.fetch_add(1);
        m_iSendDataLineLen.store(0);
        result = waitAfterPage(call.count, false);
        return true;
    }
    if (m_nLastError.load() != ERROR_None && (allPagesRead() || lastBegunPageReached())) {
        scani_debug_msg("%s::ReadScanData2:  fail!(error=%d).\n", N, m_nLastError.load());
        result = m_nLastError.load();
        return true;
    }
    if (m_nLastError.load() != ERROR_None) {
        // Pages are still coming after a recorded code: wait for them.
        m_DataPoolToTwain.WaitForChange(kNotReadyPauseMs);
        return false;
    }
    result = m_bCancelScan.load() ? ERROR_Abortscanjob : ERROR_EOF;
    return true;
}

// Image bytes of the current page: a page read to its end waits for the next
// page or the end of the scan.
int CScannerBase::readPageBytes(ReadCall& call)
{
    UINT32 got = 0;
    const int ret = m_DataPoolToTwain.Get(call.buffer, call.count, &got);
    *call.nRead = got;
    if (ret != ERROR_PAGE_END)
        return ret;
    m_iSendDataLineLen.store(0);
    m_ReadPages.fetch_add(1);
    const int result = waitAfterPage(call.count, true);
    scani_debug_msg("%s::ReadScanData:  page end.\n", m_className);
    return result;
}

// After a page: 242 when the scan ended, else 241 as soon as the pool
// answers anything but "wait" (or, with stopAtError, a code is recorded).
int CScannerBase::waitAfterPage(UINT32 count, bool stopAtError)
{
    const char* N = m_className;
    for (int n = 0;; ++n) {
        if (stopAtError && m_nLastError.load() != ERROR_None) {
            scani_debug_msg("%s::ReadScanData:  scanning occur error=%d.\n", N, m_nLastError.load());
            return ERROR_PAGE_END;
        }
        const int wait = m_DataPoolToTwain.WaitForDateLen(count);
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
