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
    return m_param.MixedSize == 1 || (m_param.PushScanFlag == 1 && facts().pushPagesOfDeviceSize);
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

long CScannerBase::DataAdj()
{
    const char* N = m_className;
    const bool isA3 = m_family == ScannerFamily::A3;
    const bool isM = m_family == ScannerFamily::M;
    const bool isPlain = m_family == ScannerFamily::Plain;
    const UINT32 jpegType = isA3 ? 14 : 15;

    UINT64 blockCap = static_cast<UINT64>(m_iLineBytesIn > 0 ? m_iLineBytesIn : 0) * 64;
    if (blockCap < kMinBlockBuffer)
        blockCap = kMinBlockBuffer;
    BYTE* block = static_cast<BYTE*>(malloc(static_cast<size_t>(blockCap)));
    if (block == nullptr) {
        m_nLastError.store(ERROR_NoEnoughMemory);
        scani_debug_msg("%s::DataAdj  State_Stop\n", N);
        if (isA3)
            CancelScan();
        else
            m_state.store(State_Stop);
        scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
        endPageChecks();
        m_bDataAdjRunning.store(false);
        return 0;
    }
    scani_debug_msg("%s::DataAdj BEGIN\n", N);
    const std::string folder = GetTempDir();

    int pageType = -1;  // the data type of the run's first block with data
    int sideCode = 0;
    bool outputOpen = false;
    bool poolEnd = false;
    bool pageHasJpeg = false;  // CTScanner: the page brought data it can deliver
    int fileCounter = 1;
    PageFile page;
    UINT32 nReportWidth = 0, nReportHeight = 0, nDepth = 0;
    int status = ERROR_None;
    bool running = true;

    // A code recorded by another thread stops the loop, except that raw
    // pages the device finished before it are still delivered.
    auto mustStop = [&]() {
        int st = m_state.load();
        if (st == State_Stop || st == State_Idle)
            return true;
        return m_nLastError.load() != ERROR_None && m_nRawPagesTaken >= m_nRawPagesClosed.load();
    };
    auto stopCode = [&]() {
        scani_debug_msg("%s::DataAdj: return m_nLastError, m_nLastError= %d.\n", N, m_nLastError.load());
        if (m_nLastError.load() == ERROR_None) {
            scani_debug_msg("\nA unexpect error occur in %s::DataAdj() !!!!!! m_nLastError = %d.\n", N,
                            m_nLastError.load());
            recordError(ERROR_ParameterInvalid);
            if (isA3 && m_bCancelScan.load()) {
                scani_debug_msg("%s:::DataAdj()::CancelScan from SW !!!!!!.\n", N);
                int expected = ERROR_ParameterInvalid;
                m_nLastError.compare_exchange_strong(expected, ERROR_Abortscanjob);
            }
        }
        return m_nLastError.load();
    };
    auto fail = [&](int code, const char* log, bool cancel) {
        if (log != nullptr)
            scani_debug_msg("%s", log);
        m_nLastError.store(code);
        if (cancel)
            CancelScan();
        else
            m_state.store(State_Stop);
        running = false;
    };

    // Reads a block's data whole. The scan thread writes a block's record
    // before its data, so the data may still be arriving: wait for it
    // instead of taking the next bytes for the next record.
    auto readBlock = [&](UINT32 size, UINT32& got) {
        got = 0;
        int answer = ERROR_None;
        for (;;) {
            UINT32 n = 0;
            answer = m_DataPoolFormMFP.Get(block + got, size - got, &n);
            got += n;
            if (got >= size || answer == ERROR_PAGE_END)
                return answer;
            int st = m_state.load();
            if (st == State_Stop || st == State_Idle) {
                running = false;
                return answer;
            }
            int w = m_DataPoolFormMFP.WaitForDateLen(std::min<UINT32>(size - got, kScanDataInfoSize));
            if (w == ERROR_EOF || w == ERROR_SCAN_END || w == ERROR_MisPick || w == ERROR_NoEnoughSpace)
                return answer;
            if (w == ERROR_POOL_WAIT || w == ERROR_NotReady)
                m_DataPoolFormMFP.WaitForChange(kPoolPauseMs);
        }
    };

    // Fits the page in m_pImageBuffer after checking that it has the depth
    // and the size fitting will treat it with.
    auto fitPage = [&](UINT32 width, UINT32 height, UINT32 depth) {
        bool scaleFit = usesFitDataScale();
        UINT64 bytes = static_cast<UINT64>(width) * height * depth;
        if (static_cast<int>(depth) != expectedPageDepth(scaleFit) || bytes > m_nImageBufferSize) {
            scani_debug_msg("%s::DataAdj: page of %u x %u x %u does not fit the job (depth %d)\n", N, width, height,
                            depth, expectedPageDepth(scaleFit));
            recordError(ERROR_Other);
            CancelScan();
            running = false;
            return;
        }
        BYTE* data = m_pImageBuffer;
        if (scaleFit)
            FitDataScale(&data, static_cast<int>(m_nImageDataSize));
        else
            FitData(&data, static_cast<int>(m_nImageDataSize), isA3 ? sideCode : 0);
    };

    // Output geometry of a mixed-size page from the page itself.
    auto mixedGeometry = [&](int width, int height, int depth) {
        if (m_bImageScale && m_nResMFP > 0) {
            m_outLenght = static_cast<int>(static_cast<INT64>(m_nResolution) * height / m_nResMFP);
            m_outWidth = static_cast<int>(static_cast<INT64>(m_nResolution) * width / m_nResMFP);
        } else {
            m_outLenght = height;
            m_outWidth = width;
        }
        m_iLineBytesOut = m_outWidth * depth;
        m_iWidthMFP = width;
        m_iLengthMFP = height;
    };

    auto finishJpegPage = [&]() {
        poolEnd = false;
        page.close();
        if (decodesPages()) {
            scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n", N);
            m_DataPoolToTwain.SetDataType(0);
            int width = 0, height = 0, depth = 0;
            // A page that fitting would leave as it is goes from the decoder
            // straight to the output pool.
            const int sent = fitsAsDecoded(isA3 ? sideCode : 0)
                                 ? JpegToOutputPool(page.name.c_str(), isA3 ? sideCode : 0, width, height, depth)
                                 : JpegFileDeclined;
            if (sent == JpegFileDone || sent == JpegFileStopped) {
                page.remove();
                return;
            }
            BYTE* raw = sent == JpegFileFailed ? nullptr : JpegToRawData(page.name.c_str(), width, height, depth);
            if (raw == nullptr) {
                scani_debug_msg("%s::DataAdj:pRawData is :NULL\n", N);
                if (m_nLastError.load() != ERROR_None)
                    scani_debug_msg("%s::DataAdj: m_nLastError=%d\n", N, m_nLastError.load());
                else
                    m_nLastError.store(ERROR_NoEnoughMemory);
                page.remove();
                // No later page can reach the caller: the device stops too.
                CancelScan();
                running = false;
                return;
            }
            if (isA3 && isMixedSizePage())
                mixedGeometry(width, height, depth);
            m_inWidth = width;
            m_inLength = height;
            m_nImageDataSize = static_cast<UINT32>(static_cast<UINT64>(width) * height * depth);
            fitPage(static_cast<UINT32>(width), static_cast<UINT32>(height), static_cast<UINT32>(depth));
            page.remove();
            return;
        }
        // The device's JPEG goes to the caller unchanged.
        scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.SetDataType(jpeg)\n", N);
        m_DataPoolToTwain.SetDataType(1);
        FILE* in = openNoFollow(page.name);
        if (in == nullptr) {
            scani_debug_msg("Open file(%s) fail\n", page.name.c_str());
            fail(ERROR_InvalidPath, nullptr, true);
            page.remove();
            return;
        }
        fseek(in, 0, SEEK_END);
        long length = ftell(in);
        fseek(in, 0, SEEK_SET);
        m_nImageDataSize = length > 0 ? static_cast<UINT32>(length) : 0;
        if (!ensureImageBuffer(m_nImageDataSize)) {
            fclose(in);
            page.remove();
            fail(ERROR_NoEnoughMemory, "pJpegDataBuf == NULL\n", true);
            scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
            return;
        }
        size_t got = 0;
        while (got < m_nImageDataSize) {
            size_t n = fread(m_pImageBuffer + got, 1, m_nImageDataSize - got, in);
            if (n == 0)
                break;
            got += n;
        }
        fclose(in);
        TagPageInfo record;
        memset(&record, 0, sizeof record);
        record.DataType = 1;
        m_DataPoolToTwain.SetImageInfo(record);
        scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.Put()\n", N);
        UINT32 written = 0;
        m_DataPoolToTwain.Put(reinterpret_cast<char*>(m_pImageBuffer), static_cast<UINT32>(got), &written);
        page.remove();
    };

    auto finishRawPage = [&]() {
        poolEnd = false;
        page.close();
        if (!decodesPages()) {
            // Raw lines where the job asked for the device's JPEG: nothing
            // can be delivered for this page.
            scani_debug_msg("%s::DataAdj: raw data in a JPEG job\n", N);
            page.remove();
            recordError(ERROR_Other);
            CancelScan();
            running = false;
            return;
        }
        scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n", N);
        m_DataPoolToTwain.SetDataType(0);
        scani_debug_msg("%s::DataAdj:fileName=%s, nScanDataInfo.ImageHeight=%d\n", N, page.name.c_str(),
                        static_cast<int>(nReportHeight));
        FILE* in = openNoFollow(page.name);
        if (in == nullptr) {
            scani_debug_msg("Open file(%s) fail\n", page.name.c_str());
            m_nLastError.store(ERROR_InvalidPath);
            running = false;
            return;
        }
        UINT64 pageSize = static_cast<UINT64>(nReportWidth) * nReportHeight * nDepth;
        if (!ensureImageBuffer(pageSize)) {
            fclose(in);
            scani_debug_msg("pRawData == NULL\n");
            m_nLastError.store(ERROR_NoEnoughMemory);
            if (isA3) {
                CancelScan();
                scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
            }
            page.remove();
            running = false;
            return;
        }
        size_t got = 0;
        while (got < pageSize) {
            size_t n = fread(m_pImageBuffer + got, 1, static_cast<size_t>(pageSize - got), in);
            if (n == 0)
                break;
            got += n;
        }
        fclose(in);
        if (got < pageSize)
            memset(m_pImageBuffer + got, 0xFF, static_cast<size_t>(pageSize - got));
        m_inWidth = static_cast<int>(nReportWidth);
        m_inLength = static_cast<int>(nReportHeight);
        m_nImageDataSize = static_cast<UINT32>(pageSize);
        if (isA3 && isMixedSizePage())
            mixedGeometry(static_cast<int>(nReportWidth), static_cast<int>(nReportHeight), static_cast<int>(nDepth));
        fitPage(nReportWidth, nReportHeight, nDepth);
        page.remove();
    };

    while (running) {
        // 3. A new page file name when none is open.
        if (!page.open()) {
            page.name = timeStampedFileName(folder, kPageFileStem, fileCounter++, kPageFileTail);
            scani_debug_msg("%s::DataAdj: fileName=%s\n", N, page.name.c_str());
            nReportWidth = nReportHeight = nDepth = 0;
            poolEnd = false;
        }
        // 4., 5. Wait for the next block.
        const UINT64 deadline = GetTickCount() + kBlockWaitLimitMs;
        UINT32 received = 0;
        bool skipTake = false;
        int times = 0;
        for (;;) {
            if (mustStop()) {
                status = stopCode();
                break;
            }
            if (m_ReadPages.load() == 1 && GetTickCount() > deadline) {
                scani_debug_msg("%s::DataAdj: WaitForFreeLen 3 minutes TIMEOUT", N);
                // A device that stops sending mid-job is a failure, not the end of the scan.
                recordError(ERROR_NoConnet);
                status = ERROR_NoConnet;
                break;
            }
            status = m_DataPoolFormMFP.WaitForDateLen(static_cast<UINT32>(kScanDataInfoSize));
            ++times;
            if (!isA3 && (times - 1) % 20 == 0)
                scani_debug_msg("%s::DataAdj:WaitForDateLen1(error=%d,times=%d) <<<\n", N, status, times);
            if (mustStop()) {
                status = m_nLastError.load() == ERROR_NoConnet ? ERROR_NoConnet : stopCode();
                if (status == ERROR_NoConnet)
                    scani_debug_msg("%s::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n", N);
                else
                    scani_debug_msg("%s::DataAdj:  fail!(error=%d).\n", N, status);
                break;
            }
            if (status == ERROR_None)
                break;
            if (status == ERROR_EOF && m_DataPoolFormMFP.fileNames().empty()) {
                // The job ended without a single page: nothing is left to wait for.
                scani_debug_msg("%s::DataAdj:  scan finished without a page.\n", N);
                status = ERROR_SCAN_END;
                break;
            }
            if (status == ERROR_EOF) {
                scani_debug_msg("%s::DataAdj: ERROR EOF!! AP require mora data than pool's data size .\n", N);
                status = ERROR_PAGE_END;
                received = 0;
                poolEnd = true;
                skipTake = true;
                break;
            }
            if (status == ERROR_MisPick) {
                scani_debug_msg("%s::DataAdj: ERROR EOF!! No pool's data  .\n", N);
                break;
            }
            if (status == ERROR_NoEnoughSpace) {
                scani_debug_msg("%s::DataAdj:ERROR_NoEnoughSpace! .\n", N);
                m_nLastError.store(ERROR_NoEnoughSpace);
                CancelScan();
                scani_debug_msg("%s::DataAdj: ERROR_NoEnoughSpace and Abort Scan\n", N);
                break;
            }
            if (status == ERROR_IMAGE_INFO) {
                scani_debug_msg("%s::DataAdj: send image info.\n", N);
                TagPageInfo info;
                memset(&info, 0, sizeof info);
                m_DataPoolFormMFP.GetImageInfo(&info);
                scani_debug_msg("%s::DataAdj: w=%d, h=%d, bpp=%d,res=%d, datatype=%d, isDADFBackSide=%d\n", N,
                                static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageHeight),
                                info.BitsPerPixel, info.Resolution, info.DataType, info.isDADFBackSide);
                if (isM && info.isDADFBackSide)
                    scani_debug_msg("CTScanner_M::DataAdj:wait ADF Back Side\n");
                if (info.isAutoSrcADF == 1)
                    sideCode = 1;
                else if (info.isAutoSrcADF == 2)
                    sideCode = 2;
                if (info.isDADFBackSide)
                    sideCode = 3;
                continue;
            }
            if (status == ERROR_SCAN_END) {
                scani_debug_msg("%s::DataAdj:  scan finished.\n", N);
                break;
            }
            if (status == ERROR_POOL_WAIT || status == ERROR_NotReady)
                m_DataPoolFormMFP.WaitForChange(kPoolPauseMs);
        }
        if (status != ERROR_None && !skipTake)
            break;

        ScanDataInfo rec;
        memset(&rec, 0, sizeof rec);
        if (!skipTake) {
            // 7. Take one block.
            if (!outputOpen) {
                scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.ResetPool()\n", N);
                m_DataPoolToTwain.ResetPool();
                outputOpen = true;
                m_PageNum.fetch_add(1);
            }
            BYTE recBytes[kScanDataInfoSize];
            UINT32 got = 0;
            status = m_DataPoolFormMFP.Get(recBytes, kScanDataInfoSize, &got);
            if (got == kScanDataInfoSize)
                rec = decodeScanDataInfo(recBytes);
            if (rec.DataSize > kMaxDeviceBlock) {
                scani_debug_msg("%s::DataAdj: block of %u bytes refused\n", N, rec.DataSize);
                recordError(ERROR_Other);
                CancelScan();
                break;
            }
            if (rec.DataSize > 0 && rec.DataSize > blockCap) {
                free(block);
                block = static_cast<BYTE*>(malloc(rec.DataSize));
                blockCap = block != nullptr ? rec.DataSize : 0;
                if (block == nullptr) {
                    fail(ERROR_NoEnoughMemory, nullptr, isA3);
                    scani_debug_msg("%s::DataAdj  State_Stop 2\n", N);
                    scani_debug_msg("%s::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n", N);
                    break;
                }
            }
            if (rec.DataSize > 0) {
                if (pageType < 0)
                    pageType = static_cast<int>(rec.DataType);
                status = readBlock(rec.DataSize, received);
                if (received < rec.DataSize) {
                    if (!running)
                        break;
                    // The page ended inside a block: the stream lost its framing.
                    scani_debug_msg("%s::DataAdj: block of %u bytes ended after %u\n", N, rec.DataSize, received);
                    recordError(ERROR_Other);
                    CancelScan();
                    break;
                }
            } else {
                received = 0;
                if (isA3 && isMixedSizePage()) {
                    if (rec.ImageHeight != 0)
                        nReportHeight = rec.ImageHeight;
                    scani_debug_msg("%s::DataAdj:nReportHeight=%d, nScanDataInfo.ImageHeight=%d, m_ReadImageLength=%d\n",
                                    N, static_cast<int>(nReportHeight), static_cast<int>(rec.ImageHeight),
                                    static_cast<int>(m_ReadImageLength.load()));
                }
            }
        }

        // 8. A page that the pool holds no more of is closed by a read of nothing.
        if (received == 0 && poolEnd) {
            if (!isA3)
                scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get() for check\n", N);
            UINT32 none = 0;
            status = m_DataPoolFormMFP.Get(block, 0, &none);
            if (!isA3)
                scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get(ret=%d, nRead=%d)\n", N, status, 0);
            if (status != ERROR_PAGE_END) {
                // The pool cannot move past the page: the stream broke off.
                scani_debug_msg("%s::DataAdj: raw page cannot be closed (ret=%d)\n", N, status);
                recordError(ERROR_Other);
                break;
            }
        }

        // 9. Store the block: JPEG data goes to the page file as it is, raw
        // lines (CTScanner_A3, CTScanner_M) after reordering; CTScanner drops
        // blocks of any type but JPEG.
        const bool jpegBlock = isPlain ? rec.DataType == jpegType : pageType == static_cast<int>(jpegType);
        if (received > 0 && !(isPlain && !jpegBlock)) {
            if (!jpegBlock && isM) {
                // Reorders the device's line layouts to red, green, blue pixels.
                UINT32 width = nReportWidth != 0 ? nReportWidth : rec.ImageWidth;
                switch (pageType) {
                case 14:
                    CImageEffect::ConvertBGRPackedData(width * 3, received, block);
                    break;
                case 10:
                    CImageEffect::ConvertInterlaceData(width * 3, received, block);
                    break;
                case 12:
                    CImageEffect::ConvertInterlaceMirroredData(width * 3, received, block);
                    break;
                case 1: {
                    UINT32 length = 0;
                    CImageEffect::ConvertXRGBData(width * 4, received, block, &length);
                    received = length;
                    break;
                }
                default:
                    break;
                }
            }
            if (!page.open()) {
                page.file = createPageFile(page.name, folder, kPageFileStem, fileCounter - 1, kPageFileTail);
                if (!page.open()) {
                    scani_debug_msg(jpegBlock || !isA3 ? "%s::DataAdj:JpegFileF.Open() false\n"
                                                       : "%s::DataAdj:JpegFileF.Open(2) false\n",
                                    N);
                    fail(ERROR_CreateFile, nullptr, true);
                    scani_debug_msg("%s::DataAdj: Abort Scan\n", N);
                    break;
                }
                if (!jpegBlock)
                    scani_debug_msg("%s::DataAdj:strFileName is :%s\n", N, page.name.c_str());
            }
            if (fwrite(block, 1, received, page.file) != received || fflush(page.file) != 0) {
                if (jpegBlock)
                    scani_debug_msg("%s::DataAdj::pJpegFileF, fflush failed...\n", N);
                else
                    scani_debug_msg(isA3 ? "%s::DataAdj::pJpegFileF(raw), fflush failed...\n"
                                         : "%s::DataAdj::pJpegFileF (raw), fflush failed...\n",
                                    N);
                fail(ERROR_NoEnoughSpace, nullptr, true);
                scani_debug_msg("%s::DataAdj: Abort Scan\n", N);
                break;
            }
            pageHasJpeg = pageHasJpeg || jpegBlock;
            if (nReportWidth == 0 && (!jpegBlock || (isA3 && isMixedSizePage()))) {
                nReportWidth = rec.ImageWidth;
                // The reordered layouts all end as three bytes per pixel.
                bool reordered = isM && (pageType == 1 || pageType == 10 || pageType == 12 || pageType == 14);
                nDepth = reordered ? 3 : rec.BytesPerPixel;
                scani_debug_msg("%s::DataAdj:nReportWidth=%d, nDepth=%d\n", N, static_cast<int>(nReportWidth),
                                static_cast<int>(nDepth));
            }
            if (!jpegBlock)
                nReportHeight += rec.ImageHeight;
        }
        if (status == ERROR_PAGE_END && page.open()) {
            if (isPlain || pageType == static_cast<int>(jpegType)) {
                finishJpegPage();
            } else if (nReportHeight > 0 || isM) {
                finishRawPage();
            } else {
                // A raw page without a single line: nothing to deliver, and
                // the next page must not land in this file.
                scani_debug_msg("%s::DataAdj: raw page without lines\n", N);
                page.remove();
                recordError(ERROR_Other);
                CancelScan();
                running = false;
            }
        }
        if (!running)
            break;

        // 10. End of the page.
        if (status == ERROR_PAGE_END) {
            poolEnd = false;
            if (isPlain && !pageHasJpeg && outputOpen) {
                // A page of blocks this class cannot load would reach the
                // caller empty: report it instead.
                scani_debug_msg("%s::DataAdj: page without JPEG data\n", N);
                page.remove();
                recordError(ERROR_Unsupported);
                CancelScan();
                break;
            }
            pageHasJpeg = false;
            if (page.open())
                page.remove();
            if (outputOpen || !isA3) {
                scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.EndData()\n", N);
                m_DataPoolToTwain.EndData();
                outputOpen = false;
            }
            ++m_nRawPagesTaken;
            m_decodeAhead.dataThreadAt(m_nRawPagesTaken);
            scani_debug_msg("%s::DataAdj: page end.\n", N);
            int every = isM ? 20 : 10;
            bool finished = false;
            for (int n = 0;; ++n) {
                int st = m_state.load();
                if (st == State_Stop || st == State_Idle)
                    break;
                int w = m_DataPoolFormMFP.WaitForDateLen(static_cast<UINT32>(kScanDataInfoSize));
                if (n % every == 0)
                    scani_debug_msg("%s::DataAdj:WaitForDateLen(error=%d,times=%d) <<<\n", N, w, n + 1);
                if (w == ERROR_SCAN_END) {
                    scani_debug_msg("%s::DataAdj: scan finished.\n", N);
                    finished = true;
                    break;
                }
                if (w == ERROR_POOL_WAIT) {
                    m_DataPoolFormMFP.WaitForChange(kPoolPauseMs);
                    continue;
                }
                break;
            }
            if (finished)
                break;
        }
    }

    // 11. End of the thread: no page is decoded ahead for it any more.
    m_decodeAhead.stop();
    free(block);
    free(m_pImageBuffer);
    m_pImageBuffer = nullptr;
    m_nImageBufferSize = 0;
    std::vector<BYTE>().swap(m_decodedBand);
    page.close();
    scani_debug_msg("%s::DataAdj:  END\n", N);
    endPageChecks();
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.EndJob()\n", N);
    m_DataPoolToTwain.EndJob();
    m_bDataAdjRunning.store(false);
    return 0;
}
