// Device-resolution page scaling: a page scanned below 1200 dpi is fitted there and scaled up in chunks.
#include <cstdlib>
#include <cstring>

#include "CScannerBase.h"
#include "page_scaling.h"
#include "scani_debug.h"

// Brings a scanned page to its output size in two stages. The rows are first fitted to the
// device-resolution geometry in the page buffer, without scaling, and edges are erased there. The
// result is then scaled to the output size in chunks, and each chunk passes through adjustChunk.
// Errors are recorded in the object, not returned, so callers have to look there. The order
// matters because the edge widths are computed for the device resolution.
void CScannerBase::FitDataScale(BYTE** pData, int nDataLen)
{
    const bool isA3 = m_family == ScannerFamily::A3;
    const bool isM = m_family == ScannerFamily::M;
    if (pData == nullptr || *pData == nullptr) {
        scani_debug_msg(isA3 ? "FitDataScale(): pData = NULL\n" : " FitDataScale(): pData = NULL\n");
        m_nLastError.store(ERROR_NoEnoughMemory);
        return;
    }
    BYTE* page = *pData;
    // A negative length becomes 0 here; converted directly it would turn into a huge unsigned
    // size.
    const UINT64 dataLen = nDataLen > 0 ? static_cast<UINT64>(nDataLen) : 0;

    // 2. Geometry at the device resolution.
    const UINT32 B = m_nColorMode == 0 ? 1 : static_cast<UINT32>(m_nBitsPerPixel / 8);
    // Rows are packed without padding: 1240 pixels of 3 bytes take 3720 bytes. Colour mode 0
    // counts as one byte per pixel whatever m_nBitsPerPixel says.
    const UINT32 rowMFP = B * static_cast<UINT32>(m_iWidthMFP);
    const UINT64 mfpBytes = static_cast<UINT64>(m_iWidthMFP) * static_cast<UINT64>(m_iLengthMFP) * B;
    // The page must be complete: 100 x 50 pixels of 3 bytes need 15000 bytes, and 14999 are
    // refused before any row is read.
    if (static_cast<UINT64>(m_inWidth) * static_cast<UINT64>(m_inLength) * B > dataLen) {
        scani_debug_msg(" FitDataScale(): page of %d x %d does not fill its %d bytes\n", m_inWidth, m_inLength,
                        nDataLen);
        failPage(ERROR_Other);
        return;
    }

    // 3. Page buffer for the page at the device resolution.
    page = holdPage(pData, dataLen, mfpBytes, " FitDataScale");
    // From here on the work is done on the pointer holdPage returned, which need not be the one
    // passed in.
    if (page == nullptr)
        return;

    // 4., 5. Fitting to the device-resolution size, no centring and no scaling.
    BYTE* rowBuf = static_cast<BYTE*>(malloc(static_cast<size_t>(B) * static_cast<size_t>(m_inWidth > 0 ? m_inWidth : 1)));
    // The buffer holds one input row. A width below 1 is allocated as 1, since malloc(0) may
    // return null and look like a lack of memory.
    if (rowBuf == nullptr) {
        scani_debug_msg(" FitDataScale():SrcTempBuf == NULL\n");
        failPage(ERROR_NoEnoughMemory);
        return;
    }
    // The source is limited to the smaller of the data length and the buffer size, so copying does
    // not read past either.
    copyRows(page, std::min<UINT64>(dataLen, m_nImageBufferSize), rowBuf, static_cast<int>(B), m_inWidth, m_inLength,
             m_iWidthMFP, m_iLengthMFP, rowMFP, 0, " FitDataScale():", isM);
    free(rowBuf);

    // 6. Page descriptor at the device resolution.
    ImageInfo info;
    describePage(info, static_cast<UINT32>(m_iWidthMFP), static_cast<UINT32>(m_iLengthMFP), rowMFP,
                 static_cast<UINT32>(m_nResMFP), (m_nColorMode == 4 || m_nColorMode == 8) ? 24 : 8);

    // 7. Edge erase at the device resolution.
    if (m_param.EdgeEraseLeft || m_param.EdgeEraseTop || m_param.EdgeEraseRight || m_param.EdgeEraseBottom) {
        const int R = m_nResMFP;
        // The structure is filled as left, right, top, bottom, unlike the order of the test above.
        St_EdgeEraseLen edges = {edgePixels(R, m_param.EdgeEraseLeft), edgePixels(R, m_param.EdgeEraseRight),
                                 edgePixels(R, m_param.EdgeEraseTop), edgePixels(R, m_param.EdgeEraseBottom)};
        m_effect.ImgEdgeErase(page, info, edges, 0, m_iLengthMFP);
    }

    // 8. Output size.
    UINT32 Wo = static_cast<UINT32>(m_outWidth);
    UINT32 Ho = static_cast<UINT32>(m_outLenght);
    const int rate = m_param.ImageScaleRate;
    // Only the A3 family applies the rate here: at 150 a width of 1000 becomes 1500. A rate
    // outside 25 to 400 leaves the size as it is. The product is 64-bit, so it cannot overflow
    // before the division.
    if (isA3 && rate >= 25 && rate <= 400 && rate != 100) {
        Wo = static_cast<UINT32>(static_cast<UINT64>(m_outWidth) * rate / 100);
        Ho = static_cast<UINT32>(static_cast<UINT64>(m_outLenght) * rate / 100);
    }
    // These are output over input, so 2480 pixels from 1240 give 2.0. A zero divisor does no harm
    // in float, and the guard below keeps the result from being used.
    const float sy = static_cast<float>(Ho) / static_cast<float>(m_iLengthMFP);
    const float sx = static_cast<float>(Wo) / static_cast<float>(m_iWidthMFP);
    const UINT64 total = static_cast<UINT64>(B) * Wo * Ho;

    // 9. Chunked scaling; every chunk gets the tone adjustments on its own.
    const UINT16 threshold = info.Threshold;
    TagPageInfo record;
    memset(&record, 0, sizeof record);
    record.DataType = 0;
    // Mode 8 is recorded as 4; both were described as 24-bit above.
    record.ColorMode = static_cast<UINT8>(m_nColorMode == 8 ? 4 : m_nColorMode);
    record.isAutoSrcADF = m_nScanSrc == 0 ? 1 : 2;
    // Captures local variables by reference, so it must not be kept beyond this call.
    ChunkFinish finish = [&](BYTE* chunk, UINT32 rows, UINT32 firstRow, UINT64 produced, ImageInfo& c) -> UINT64 {
        return adjustChunk(chunk, c, Wo, rows, firstRow, B, threshold, produced);
    };
    if (m_iWidthMFP > 0 && m_iLengthMFP > 0)
        scaleInChunks(page, B, static_cast<UINT32>(m_iWidthMFP), static_cast<UINT32>(m_iLengthMFP), Wo, Ho, sx, sy,
                      total, kScaleChunkLimit, record, finish,
                      " FitDataScale(): output scale image data end(nDstLen=%lu, outDataOneTime=%lu)\n");
    scani_debug_msg(" FitDataScale(): End\n");
}
