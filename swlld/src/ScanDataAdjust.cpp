// Page decoding: the data-adjustment thread turns raw pool pages into finished output pages.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CScannerBase.h"
#include "lld_env.h"
#include "page_files.h"
#include "scan_wire.h"
#include "scani_debug.h"

namespace {

constexpr UINT64 kBlockWaitLimitMs = 180000;
constexpr UINT32 kPoolPauseMs = 100;
constexpr UINT32 kMinBlockBuffer = 64 * 1024;

// One page file of the loop: created only for this process (no existing
// name is opened and no link followed), removed once the page is delivered.
struct PageFile {
    std::string name;
    FILE* file = nullptr;

    bool open() const { return file != nullptr; }
    void close()
    {
        if (file != nullptr)
            fclose(file);
        file = nullptr;
    }
    void remove()
    {
        close();
        if (!name.empty())
            unlink(name.c_str());
    }
};

const char* const kPageFileStem = "ScanDataAdj";
const char* const kPageFileTail = ".jpg";

// Reads up to size bytes of the file into out, repeating short reads; the
// bytes read.
size_t readWhole(FILE* in, BYTE* out, UINT64 size)
{
    size_t got = 0;
    while (got < size) {
        const size_t n = fread(out + got, 1, static_cast<size_t>(size - got), in);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

}  // namespace

std::string CScannerBase::GetTempDir()
{
    std::string folder = lld_fixed_path(lld_paths::kTempDir) + "/";
    scani_debug_msg("GetTempPath(): start...\n");
    scani_debug_msg("%s\n", folder.c_str());
    return folder;
}

bool CScannerBase::isMixedSizePage() const
{
    return m_param.MixedSize == 1 || (m_param.PushScanFlag == 1 && facts().has(Fact::PushPagesOfDeviceSize));
}

bool CScannerBase::decodesPages() const
{
    if (m_family == ScannerFamily::A3)
        return m_param.ScanDataType <= 2;
    return m_param.ScanDataType == 0;
}

bool CScannerBase::usesFitDataScale() const
{
    if (!m_bImageScale)
        return false;
    if (m_family == ScannerFamily::A3)
        return m_nResolution == 1200;
    if (m_family == ScannerFamily::M)
        return m_nResolution >= 1200;
    return false;
}

int CScannerBase::expectedPageDepth(bool scaleFit) const
{
    if (m_nColorMode == 0)
        return (!scaleFit && m_family == ScannerFamily::A3 && m_param.AutoSize == 2) ? 3 : 1;
    return m_nBitsPerPixel == 24 ? 3 : 1;
}

// One run of the data-adjustment thread, that is one scan job: the raw
// pool's blocks are stored in page files, and each finished page file
// becomes a decoded, loaded or passed-on page of the output pool. Its steps
// follow the road of a page; each returns false where the run ends.
class DataAdjLoop {
public:
    explicit DataAdjLoop(CScannerBase& scanner);
    ~DataAdjLoop() { free(m_block); }
    DataAdjLoop(const DataAdjLoop&) = delete;
    DataAdjLoop& operator=(const DataAdjLoop&) = delete;

    // The whole run; the thread's result (always 0).
    long run();

private:
    bool allocateBlockBuffer();
    // The name of the next page file when none is open.
    void nameNextPage();
    // Waits until the raw pool holds a block record, the page in it ended, or
    // the job ends.
    bool waitForBlock();
    // One answer of the raw pool while waiting: true when the wait is over.
    bool answerEndsWait();
    // A page record of the raw pool: the side code of the pages that follow.
    void takePageRecord();
    // One block record and its data from the raw pool.
    bool takeBlock();
    bool growBlockBuffer(UINT32 size);
    // Reads a block's data whole (the scan thread writes a block's record
    // before its data, which may still be arriving).
    int readBlockData(UINT32 size, UINT32& got);
    // A page that the pool holds no more of is closed by a read of nothing.
    bool closeDrainedPage();
    // The block goes to the page file: JPEG data as it is, raw lines reordered
    // to red, green, blue pixels.
    bool storeBlock();
    void reorderRawLines();
    bool openPageFile(bool jpegBlock);
    // The page file is complete: decoded, loaded or passed on.
    void finishPage();
    void finishJpegPage();
    void decodeJpegPage();
    void passJpegOn();
    void finishRawPage();
    // Fits the page in the page buffer after checking that it has the depth
    // and the size fitting will treat it with.
    void fitPage(UINT32 width, UINT32 height, UINT32 depth);
    // Output geometry of a mixed-size page from the page itself.
    void mixedGeometry(int width, int height, int depth);
    // The end of a page: the output page is closed and the next page or the end
    // of the job is waited for.
    bool endOfPage();
    bool waitAfterPageEnd();
    // The end of the run.
    void end();

    // A code recorded by another thread stops the loop, except that raw
    // pages the device finished before it are still delivered.
    bool mustStop() const;
    // The job's code when the loop stops (4, or 16 after a cancel, when none was recorded).
    int stopCode();
    // Records code, cancels the job (or only stops it) and ends the loop.
    void fail(int code, const char* log, bool cancel);

    CScannerBase& s;
    const char* const N;
    const bool isA3;
    const bool isM;
    const bool isPlain;
    const UINT32 jpegType;
    BYTE* m_block = nullptr;
    UINT64 m_blockCap = 0;
    std::string m_folder;
    int m_pageType = -1;  // the data type of the run's first block with data
    int m_sideCode = 0;
    bool m_outputOpen = false;
    bool m_poolEnd = false;
    bool m_pageHasJpeg = false;  // CTScanner: the page brought data it can deliver
    int m_fileCounter = 1;
    PageFile m_page;
    UINT32 m_reportWidth = 0, m_reportHeight = 0, m_depth = 0;
    int m_status = ERROR_None;
    bool m_running = true;
    // The block of the current pass.
    ScanDataInfo m_rec;
    UINT32 m_received = 0;
    bool m_skipTake = false;
};

DataAdjLoop::DataAdjLoop(CScannerBase& scanner)
    : s(scanner),
      N(scanner.m_className),
      isA3(scanner.m_family == ScannerFamily::A3),
      isM(scanner.m_family == ScannerFamily::M),
      isPlain(scanner.m_family == ScannerFamily::Plain),
      jpegType(isA3 ? 14 : 15)
{
    memset(&m_rec, 0, sizeof m_rec);
}

long DataAdjLoop::run()
{
    if (!allocateBlockBuffer())
        return 0;
    scani_debug_msg("%s::DataAdj BEGIN\n", N);
    m_folder = s.GetTempDir();
    while (m_running) {
        nameNextPage();
        if (!waitForBlock())
            break;
        if (!m_skipTake && !takeBlock())
            break;
        if (!closeDrainedPage() || !storeBlock())
            break;
        if (m_status == ERROR_PAGE_END && m_page.open())
            finishPage();
        if (!m_running)
            break;
        if (m_status == ERROR_PAGE_END && !endOfPage())
            break;
    }
    end();
    return 0;
}

bool DataAdjLoop::allocateBlockBuffer()
{
    m_blockCap = static_cast<UINT64>(s.m_iLineBytesIn > 0 ? s.m_iLineBytesIn : 0) * 64;
    if (m_blockCap < kMinBlockBuffer)
        m_blockCap = kMinBlockBuffer;
    m_block = static_cast<BYTE*>(malloc(static_cast<size_t>(m_blockCap)));
    if (m_block != nullptr)
        return true;
    s.m_nLastError.store(ERROR_NoEnoughMemory);
    scani_debug_msg("%s::DataAdj  State_Stop\n", N);
    if (isA3)
        s.CancelScan();
    else
        s.m_state.store(State_Stop);
    scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
    s.endPageChecks();
    s.m_bDataAdjRunning.store(false);
    return false;
}

void DataAdjLoop::nameNextPage()
{
    if (m_page.open())
        return;
    m_page.name = timeStampedFileName(m_folder, kPageFileStem, m_fileCounter++, kPageFileTail);
    scani_debug_msg("%s::DataAdj: fileName=%s\n", N, m_page.name.c_str());
    m_reportWidth = m_reportHeight = m_depth = 0;
    m_poolEnd = false;
}

bool DataAdjLoop::mustStop() const
{
    const int st = s.m_state.load();
    if (st == State_Stop || st == State_Idle)
        return true;
    return s.m_nLastError.load() != ERROR_None && s.m_nRawPagesTaken >= s.m_nRawPagesClosed.load();
}

int DataAdjLoop::stopCode()
{
    scani_debug_msg("%s::DataAdj: return m_nLastError, m_nLastError= %d.\n", N, s.m_nLastError.load());
    if (s.m_nLastError.load() == ERROR_None) {
        scani_debug_msg("\nA unexpect error occur in %s::DataAdj() !!!!!! m_nLastError = %d.\n", N,
                        s.m_nLastError.load());
        s.recordError(ERROR_ParameterInvalid);
        if (isA3 && s.m_bCancelScan.load()) {
            scani_debug_msg("%s:::DataAdj()::CancelScan from SW !!!!!!.\n", N);
            int expected = ERROR_ParameterInvalid;
            s.m_nLastError.compare_exchange_strong(expected, ERROR_Abortscanjob);
        }
    }
    return s.m_nLastError.load();
}

void DataAdjLoop::fail(int code, const char* log, bool cancel)
{
    if (log != nullptr)
        scani_debug_msg("%s", log);
    s.m_nLastError.store(code);
    if (cancel)
        s.CancelScan();
    else
        s.m_state.store(State_Stop);
    m_running = false;
}

bool DataAdjLoop::waitForBlock()
{
    const UINT64 deadline = GetTickCount() + kBlockWaitLimitMs;
    memset(&m_rec, 0, sizeof m_rec);
    m_received = 0;
    m_skipTake = false;
    for (int times = 1;; ++times) {
        if (mustStop()) {
            m_status = stopCode();
            break;
        }
        if (s.m_ReadPages.load() == 1 && GetTickCount() > deadline) {
            scani_debug_msg("%s::DataAdj: WaitForFreeLen 3 minutes TIMEOUT", N);
            // A device that stops sending mid-job is a failure, not the end of the scan.
            s.recordError(ERROR_NoConnet);
            m_status = ERROR_NoConnet;
            break;
        }
        m_status = s.m_DataPoolFormMFP.WaitForDateLen(static_cast<UINT32>(kScanDataInfoSize));
        if (!isA3 && (times - 1) % 20 == 0)
            scani_debug_msg("%s::DataAdj:WaitForDateLen1(error=%d,times=%d) <<<\n", N, m_status, times);
        if (mustStop()) {
            m_status = s.m_nLastError.load() == ERROR_NoConnet ? ERROR_NoConnet : stopCode();
            if (m_status == ERROR_NoConnet)
                scani_debug_msg("%s::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n", N);
            else
                scani_debug_msg("%s::DataAdj:  fail!(error=%d).\n", N, m_status);
            break;
        }
        if (answerEndsWait())
            break;
    }
    return m_status == ERROR_None || m_skipTake;
}

bool DataAdjLoop::answerEndsWait()
{
    switch (m_status) {
    case ERROR_None:
        return true;
    case ERROR_EOF:
        if (s.m_DataPoolFormMFP.fileNames().empty()) {
            // The job ended without a single page: nothing is left to wait for.
            scani_debug_msg("%s::DataAdj:  scan finished without a page.\n", N);
            m_status = ERROR_SCAN_END;
            return true;
        }
        scani_debug_msg("%s::DataAdj: ERROR EOF!! AP require mora data than pool's data size .\n", N);
        m_status = ERROR_PAGE_END;
        m_received = 0;
        m_poolEnd = true;
        m_skipTake = true;
        return true;
    case ERROR_MisPick:
        scani_debug_msg("%s::DataAdj: ERROR EOF!! No pool's data  .\n", N);
        return true;
    case ERROR_NoEnoughSpace:
        scani_debug_msg("%s::DataAdj:ERROR_NoEnoughSpace! .\n", N);
        s.m_nLastError.store(ERROR_NoEnoughSpace);
        s.CancelScan();
        scani_debug_msg("%s::DataAdj: ERROR_NoEnoughSpace and Abort Scan\n", N);
        return true;
    case ERROR_IMAGE_INFO:
        takePageRecord();
        return false;
    case ERROR_SCAN_END:
        scani_debug_msg("%s::DataAdj:  scan finished.\n", N);
        return true;
    case ERROR_POOL_WAIT:
    case ERROR_NotReady:
        s.m_DataPoolFormMFP.WaitForChange(kPoolPauseMs);
        return false;
    default:
        return false;
    }
}

void DataAdjLoop::takePageRecord()
{
    scani_debug_msg("%s::DataAdj: send image info.\n", N);
    TagPageInfo info;
    memset(&info, 0, sizeof info);
    s.m_DataPoolFormMFP.GetImageInfo(&info);
    scani_debug_msg("%s::DataAdj: w=%d, h=%d, bpp=%d,res=%d, datatype=%d, isDADFBackSide=%d\n", N,
                    static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight), info.BitsPerPixel,
                    info.Resolution, info.DataType, info.isDADFBackSide);
    if (isM && info.isDADFBackSide)
        scani_debug_msg("CTScanner_M::DataAdj:wait ADF Back Side\n");
    if (info.isAutoSrcADF == 1)
        m_sideCode = 1;
    else if (info.isAutoSrcADF == 2)
        m_sideCode = 2;
    if (info.isDADFBackSide)
        m_sideCode = 3;
}

bool DataAdjLoop::takeBlock()
{
    if (!m_outputOpen) {
        scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.ResetPool()\n", N);
        s.m_DataPoolToTwain.ResetPool();
        m_outputOpen = true;
        s.m_PageNum.fetch_add(1);
    }
    BYTE recBytes[kScanDataInfoSize];
    UINT32 got = 0;
    m_status = s.m_DataPoolFormMFP.Get(recBytes, kScanDataInfoSize, &got);
    if (got == kScanDataInfoSize)
        m_rec = decodeScanDataInfo(recBytes);
    if (m_rec.DataSize > kMaxDeviceBlock) {
        scani_debug_msg("%s::DataAdj: block of %u bytes refused\n", N, m_rec.DataSize);
        s.recordError(ERROR_Other);
        s.CancelScan();
        return false;
    }
    if (m_rec.DataSize > 0 && m_rec.DataSize > m_blockCap && !growBlockBuffer(m_rec.DataSize))
        return false;
    if (m_rec.DataSize == 0) {
        m_received = 0;
        if (isA3 && s.isMixedSizePage()) {
            // The closing record of a mixed-size page tells its final height.
            if (m_rec.ImageHeight != 0)
                m_reportHeight = m_rec.ImageHeight;
            scani_debug_msg("%s::DataAdj:nReportHeight=%d, nScanDataInfo.ImageHeight=%d, m_ReadImageLength=%d\n", N,
                            static_cast<int>(m_reportHeight), static_cast<int>(m_rec.ImageHeight),
                            static_cast<int>(s.m_ReadImageLength.load()));
        }
        return true;
    }
    if (m_pageType < 0)
        m_pageType = static_cast<int>(m_rec.DataType);
    m_status = readBlockData(m_rec.DataSize, m_received);
    if (m_received < m_rec.DataSize) {
        if (!m_running)
            return false;
        // The page ended inside a block: the stream lost its framing.
        scani_debug_msg("%s::DataAdj: block of %u bytes ended after %u\n", N, m_rec.DataSize, m_received);
        s.recordError(ERROR_Other);
        s.CancelScan();
        return false;
    }
    return true;
}

bool DataAdjLoop::growBlockBuffer(UINT32 size)
{
    free(m_block);
    m_block = static_cast<BYTE*>(malloc(size));
    m_blockCap = m_block != nullptr ? size : 0;
    if (m_block != nullptr)
        return true;
    fail(ERROR_NoEnoughMemory, nullptr, isA3);
    scani_debug_msg("%s::DataAdj  State_Stop 2\n", N);
    scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
    return false;
}

int DataAdjLoop::readBlockData(UINT32 size, UINT32& got)
{
    got = 0;
    int answer = ERROR_None;
    for (;;) {
        UINT32 n = 0;
        answer = s.m_DataPoolFormMFP.Get(m_block + got, size - got, &n);
        got += n;
        if (got >= size || answer == ERROR_PAGE_END)
            return answer;
        const int st = s.m_state.load();
        if (st == State_Stop || st == State_Idle) {
            m_running = false;
            return answer;
        }
        const int w = s.m_DataPoolFormMFP.WaitForDateLen(std::min<UINT32>(size - got, kScanDataInfoSize));
        if (w == ERROR_EOF || w == ERROR_SCAN_END || w == ERROR_MisPick || w == ERROR_NoEnoughSpace)
            return answer;
        if (w == ERROR_POOL_WAIT || w == ERROR_NotReady)
            s.m_DataPoolFormMFP.WaitForChange(kPoolPauseMs);
    }
}

bool DataAdjLoop::closeDrainedPage()
{
    if (m_received != 0 || !m_poolEnd)
        return true;
    if (!isA3)
        scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get() for check\n", N);
    UINT32 none = 0;
    m_status = s.m_DataPoolFormMFP.Get(m_block, 0, &none);
    if (!isA3)
        scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get(ret=%d, nRead=%d)\n", N, m_status, 0);
    if (m_status == ERROR_PAGE_END)
        return true;
    // The pool cannot move past the page: the stream broke off.
    scani_debug_msg("%s::DataAdj: raw page cannot be closed (ret=%d)\n", N, m_status);
    s.recordError(ERROR_Other);
    return false;
}

// CTScanner drops blocks of any type but JPEG.
bool DataAdjLoop::storeBlock()
{
    const bool jpegBlock = isPlain ? m_rec.DataType == jpegType : m_pageType == static_cast<int>(jpegType);
    if (m_received == 0 || (isPlain && !jpegBlock))
        return true;
    if (!jpegBlock && isM)
        reorderRawLines();
    if (!m_page.open() && !openPageFile(jpegBlock))
        return false;
    if (fwrite(m_block, 1, m_received, m_page.file) != m_received || fflush(m_page.file) != 0) {
        if (jpegBlock)
            scani_debug_msg("%s::DataAdj::pJpegFileF, fflush failed...\n", N);
        else
            scani_debug_msg(isA3 ? "%s::DataAdj::pJpegFileF(raw), fflush failed...\n"
                                 : "%s::DataAdj::pJpegFileF (raw), fflush failed...\n",
                            N);
        fail(ERROR_NoEnoughSpace, nullptr, true);
        scani_debug_msg("%s::DataAdj: Abort Scan\n", N);
        return false;
    }
    m_pageHasJpeg = m_pageHasJpeg || jpegBlock;
    if (m_reportWidth == 0 && (!jpegBlock || (isA3 && s.isMixedSizePage()))) {
        m_reportWidth = m_rec.ImageWidth;
        // The reordered layouts all end as three bytes per pixel.
        const bool reordered =
            isM && (m_pageType == 1 || m_pageType == 10 || m_pageType == 12 || m_pageType == 14);
        m_depth = reordered ? 3 : m_rec.BytesPerPixel;
        scani_debug_msg("%s::DataAdj:nReportWidth=%d, nDepth=%d\n", N, static_cast<int>(m_reportWidth),
                        static_cast<int>(m_depth));
    }
    if (jpegBlock)
        return true;
    // The lines the blocks claim add up to the raw page: a page beyond the
    // job's bound is refused as soon as its blocks claim it.
    const UINT64 height = static_cast<UINT64>(m_reportHeight) + m_rec.ImageHeight;
    if (!s.admitPageOrCancel(m_reportWidth, height, m_depth, "DataAdj")) {
        m_page.remove();
        m_running = false;
        return false;
    }
    m_reportHeight = static_cast<UINT32>(height);
    return true;
}

// CTScanner_M's devices send raw lines in layouts of their own.
void DataAdjLoop::reorderRawLines()
{
    const UINT32 width = m_reportWidth != 0 ? m_reportWidth : m_rec.ImageWidth;
    switch (m_pageType) {
    case 14:
        CImageEffect::ConvertBGRPackedData(width * 3, m_received, m_block);
        break;
    case 10:
        CImageEffect::ConvertInterlaceData(width * 3, m_received, m_block);
        break;
    case 12:
        CImageEffect::ConvertInterlaceMirroredData(width * 3, m_received, m_block);
        break;
    case 1: {
        UINT32 length = 0;
        CImageEffect::ConvertXRGBData(width * 4, m_received, m_block, &length);
        m_received = length;
        break;
    }
    default:
        break;
    }
}

bool DataAdjLoop::openPageFile(bool jpegBlock)
{
    m_page.file = createPageFile(m_page.name, m_folder, kPageFileStem, m_fileCounter - 1, kPageFileTail);
    if (!m_page.open()) {
        scani_debug_msg(jpegBlock || !isA3 ? "%s::DataAdj:JpegFileF.Open() false\n"
                                           : "%s::DataAdj:JpegFileF.Open(2) false\n",
                        N);
        fail(ERROR_CreateFile, nullptr, true);
        scani_debug_msg("%s::DataAdj: Abort Scan\n", N);
        return false;
    }
    if (!jpegBlock)
        scani_debug_msg("%s::DataAdj:strFileName is :%s\n", N, m_page.name.c_str());
    return true;
}

void DataAdjLoop::finishPage()
{
    if (isPlain || m_pageType == static_cast<int>(jpegType)) {
        finishJpegPage();
    } else if (m_reportHeight > 0 || isM) {
        finishRawPage();
    } else {
        // A raw page without a single line: nothing to deliver, and the
        // next page must not land in this file.
        scani_debug_msg("%s::DataAdj: raw page without lines\n", N);
        m_page.remove();
        s.recordError(ERROR_Other);
        s.CancelScan();
        m_running = false;
    }
}

void DataAdjLoop::finishJpegPage()
{
    m_poolEnd = false;
    m_page.close();
    if (s.decodesPages())
        decodeJpegPage();
    else
        passJpegOn();
}

// The page is decoded; a page that fitting would leave as it is goes from
// the decoder straight to the output pool.
void DataAdjLoop::decodeJpegPage()
{
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n", N);
    s.m_DataPoolToTwain.SetDataType(0);
    const int side = isA3 ? m_sideCode : 0;
    int width = 0, height = 0, depth = 0;
    const int sent = s.fitsAsDecoded(side) ? s.JpegToOutputPool(m_page.name.c_str(), side, width, height, depth)
                                           : CScannerBase::JpegFileDeclined;
    if (sent == CScannerBase::JpegFileDone || sent == CScannerBase::JpegFileStopped) {
        m_page.remove();
        return;
    }
    BYTE* raw =
        sent == CScannerBase::JpegFileFailed ? nullptr : s.JpegToRawData(m_page.name.c_str(), width, height, depth);
    if (raw == nullptr) {
        scani_debug_msg("%s::DataAdj:pRawData is :NULL\n", N);
        if (s.m_nLastError.load() != ERROR_None)
            scani_debug_msg("%s::DataAdj: m_nLastError=%d\n", N, s.m_nLastError.load());
        else
            s.m_nLastError.store(ERROR_NoEnoughMemory);
        m_page.remove();
        // No later page can reach the caller: the device stops too.
        s.CancelScan();
        m_running = false;
        return;
    }
    if (isA3 && s.isMixedSizePage())
        mixedGeometry(width, height, depth);
    s.m_inWidth = width;
    s.m_inLength = height;
    s.m_nImageDataSize = static_cast<UINT32>(static_cast<UINT64>(width) * height * depth);
    fitPage(static_cast<UINT32>(width), static_cast<UINT32>(height), static_cast<UINT32>(depth));
    m_page.remove();
}

// The device's JPEG goes to the caller unchanged.
void DataAdjLoop::passJpegOn()
{
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.SetDataType(jpeg)\n", N);
    s.m_DataPoolToTwain.SetDataType(1);
    FILE* in = openNoFollow(m_page.name);
    if (in == nullptr) {
        scani_debug_msg("Open file(%s) fail\n", m_page.name.c_str());
        fail(ERROR_InvalidPath, nullptr, true);
        m_page.remove();
        return;
    }
    fseek(in, 0, SEEK_END);
    const long length = ftell(in);
    fseek(in, 0, SEEK_SET);
    s.m_nImageDataSize = length > 0 ? static_cast<UINT32>(length) : 0;
    if (!s.ensureImageBuffer(s.m_nImageDataSize)) {
        fclose(in);
        m_page.remove();
        fail(ERROR_NoEnoughMemory, "pJpegDataBuf == NULL\n", true);
        scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
        return;
    }
    const size_t got = readWhole(in, s.m_pImageBuffer, s.m_nImageDataSize);
    fclose(in);
    TagPageInfo record;
    memset(&record, 0, sizeof record);
    record.DataType = 1;
    s.m_DataPoolToTwain.SetImageInfo(record);
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.Put()\n", N);
    UINT32 written = 0;
    s.m_DataPoolToTwain.Put(reinterpret_cast<char*>(s.m_pImageBuffer), static_cast<UINT32>(got), &written);
    m_page.remove();
}

// The raw lines of the page are loaded into the page buffer and fitted;
// lines the file lacks are white.
void DataAdjLoop::finishRawPage()
{
    m_poolEnd = false;
    m_page.close();
    if (!s.decodesPages()) {
        // Raw lines where the job asked for the device's JPEG: nothing can
        // be delivered for this page.
        scani_debug_msg("%s::DataAdj: raw data in a JPEG job\n", N);
        m_page.remove();
        s.recordError(ERROR_Other);
        s.CancelScan();
        m_running = false;
        return;
    }
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n", N);
    s.m_DataPoolToTwain.SetDataType(0);
    scani_debug_msg("%s::DataAdj:fileName=%s, nScanDataInfo.ImageHeight=%d\n", N, m_page.name.c_str(),
                    static_cast<int>(m_reportHeight));
    FILE* in = openNoFollow(m_page.name);
    if (in == nullptr) {
        scani_debug_msg("Open file(%s) fail\n", m_page.name.c_str());
        s.m_nLastError.store(ERROR_InvalidPath);
        m_running = false;
        return;
    }
    // A mixed-size page's closing record names its height last.
    if (!s.admitPageOrCancel(m_reportWidth, m_reportHeight, m_depth, "DataAdj")) {
        fclose(in);
        m_page.remove();
        m_running = false;
        return;
    }
    const UINT64 pageSize = static_cast<UINT64>(m_reportWidth) * m_reportHeight * m_depth;
    if (!s.ensureImageBuffer(pageSize)) {
        fclose(in);
        scani_debug_msg("pRawData == NULL\n");
        s.m_nLastError.store(ERROR_NoEnoughMemory);
        if (isA3) {
            s.CancelScan();
            scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
        }
        m_page.remove();
        m_running = false;
        return;
    }
    const size_t got = readWhole(in, s.m_pImageBuffer, pageSize);
    fclose(in);
    if (got < pageSize)
        memset(s.m_pImageBuffer + got, 0xFF, static_cast<size_t>(pageSize - got));
    s.m_inWidth = static_cast<int>(m_reportWidth);
    s.m_inLength = static_cast<int>(m_reportHeight);
    s.m_nImageDataSize = static_cast<UINT32>(pageSize);
    if (isA3 && s.isMixedSizePage())
        mixedGeometry(static_cast<int>(m_reportWidth), static_cast<int>(m_reportHeight), static_cast<int>(m_depth));
    fitPage(m_reportWidth, m_reportHeight, m_depth);
    m_page.remove();
}

void DataAdjLoop::fitPage(UINT32 width, UINT32 height, UINT32 depth)
{
    const bool scaleFit = s.usesFitDataScale();
    const UINT64 bytes = static_cast<UINT64>(width) * height * depth;
    if (static_cast<int>(depth) != s.expectedPageDepth(scaleFit) || bytes > s.m_nImageBufferSize) {
        scani_debug_msg("%s::DataAdj: page of %u x %u x %u does not fit the job (depth %d)\n", N, width, height, depth,
                        s.expectedPageDepth(scaleFit));
        s.recordError(ERROR_Other);
        s.CancelScan();
        m_running = false;
        return;
    }
    BYTE* data = s.m_pImageBuffer;
    if (scaleFit)
        s.FitDataScale(&data, static_cast<int>(s.m_nImageDataSize));
    else
        s.FitData(&data, static_cast<int>(s.m_nImageDataSize), isA3 ? m_sideCode : 0);
}

void DataAdjLoop::mixedGeometry(int width, int height, int depth)
{
    if (s.m_bImageScale && s.m_nResMFP > 0) {
        s.m_outLenght = static_cast<int>(static_cast<INT64>(s.m_nResolution) * height / s.m_nResMFP);
        s.m_outWidth = static_cast<int>(static_cast<INT64>(s.m_nResolution) * width / s.m_nResMFP);
    } else {
        s.m_outLenght = height;
        s.m_outWidth = width;
    }
    s.m_iLineBytesOut = s.m_outWidth * depth;
    s.m_iWidthMFP = width;
    s.m_iLengthMFP = height;
}

bool DataAdjLoop::endOfPage()
{
    m_poolEnd = false;
    if (isPlain && !m_pageHasJpeg && m_outputOpen) {
        // A page of blocks this class cannot load would reach the caller
        // empty: report it instead.
        scani_debug_msg("%s::DataAdj: page without JPEG data\n", N);
        m_page.remove();
        s.recordError(ERROR_Unsupported);
        s.CancelScan();
        return false;
    }
    m_pageHasJpeg = false;
    if (m_page.open())
        m_page.remove();
    if (m_outputOpen || !isA3) {
        scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.EndData()\n", N);
        s.m_DataPoolToTwain.EndData();
        m_outputOpen = false;
    }
    ++s.m_nRawPagesTaken;
    s.noteRawPageDone();
    s.m_decodeAhead.dataThreadAt(s.m_nRawPagesTaken);
    scani_debug_msg("%s::DataAdj: page end.\n", N);
    return waitAfterPageEnd();
}

// After a page the next page's data or the end of the job; false at the end.
bool DataAdjLoop::waitAfterPageEnd()
{
    const int every = isM ? 20 : 10;
    for (int n = 0;; ++n) {
        const int st = s.m_state.load();
        if (st == State_Stop || st == State_Idle)
            return true;
        const int w = s.m_DataPoolFormMFP.WaitForDateLen(static_cast<UINT32>(kScanDataInfoSize));
        if (n % every == 0)
            scani_debug_msg("%s::DataAdj:WaitForDateLen(error=%d,times=%d) <<<\n", N, w, n + 1);
        if (w == ERROR_SCAN_END) {
            scani_debug_msg("%s::DataAdj: scan finished.\n", N);
            return false;
        }
        if (w != ERROR_POOL_WAIT)
            return true;
        s.m_DataPoolFormMFP.WaitForChange(kPoolPauseMs);
    }
}

// No page is decoded ahead for the job any more; the buffers go, and the
// output pool's job ends.
void DataAdjLoop::end()
{
    s.m_decodeAhead.stop();
    free(m_block);
    m_block = nullptr;
    free(s.m_pImageBuffer);
    s.m_pImageBuffer = nullptr;
    s.m_nImageBufferSize = 0;
    std::vector<BYTE>().swap(s.m_decodedBand);
    m_page.close();
    scani_debug_msg("%s::DataAdj:  END\n", N);
    s.endPageChecks();
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.EndJob()\n", N);
    s.m_DataPoolToTwain.EndJob();
    s.m_bDataAdjRunning.store(false);
}

long CScannerBase::DataAdj()
{
    DataAdjLoop loop(*this);
    return loop.run();
}
