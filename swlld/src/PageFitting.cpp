// Page fitting: a decoded page becomes the page the scan parameters ask for, in the output pool.
#include <cstdlib>
#include <cstring>

#include "CDataPoolFile.h"
#include "CScannerBase.h"
#include "CTScanner.h"
#include "page_scaling.h"
#include "scani_debug.h"

// Converts a length in hundredths of a millimetre to pixels, rounding down: at 300 dpi a margin of
// 500 gives 150000 / 25.4 / 100 = 59.05, so 59. The product is formed in int before it becomes a
// double, so resolution times length has to stay within int range.
int edgePixels(int resolution, int hundredthsMm)
{
    return static_cast<int>(static_cast<double>(resolution * hundredthsMm) / 25.4 / 100.0);
}

// Splits a scaling job into bands of whole rows whose output aims at capacity bytes, so that
// scaleInChunks can work with one small buffer. It only computes and touches no pixels. The plan
// is empty when a size used as a divisor is zero or a scale is not positive, and it may end with
// fewer than Ho output rows; the caller makes up the difference.
std::vector<ScaleChunk> planScaleChunks(UINT32 B, UINT32 Wi, UINT32 Hi, UINT32 Wo, UINT32 Ho, float sx, float sy,
                                        UINT64 total, UINT64 capacity)
{
    std::vector<ScaleChunk> plan;
    if (B == 0 || Wi == 0 || Wo == 0 || sy <= 0.0f || sx <= 0.0f)
        return plan;
    // A tenth above capacity, by the same formula scaleInChunks uses to allocate its chunk buffer.
    // The two have to change together, because the clamp below relies on this value as the real
    // size of that buffer.
    const UINT64 room = static_cast<UINT64>(1.1 * static_cast<double>(capacity));
    UINT32 inCount = 0, outCount = 0;
    UINT64 outOffset = 0;
    UINT64 remaining = total;
    while (inCount < Hi && outCount < Ho) {
        if (remaining == 0)
            break;
        UINT32 inOne, outOne;
        UINT64 dst;
        const bool lastPart = remaining <= capacity;
        if (!lastPart) {
            // A full step works back from the output capacity to input rows. With capacity
            // 1000000, B = 3, Wi = 1000, Wo = 500 and both scales 0.5, this gives 1333 input rows,
            // 666 output rows and 999000 output bytes.
            inOne = static_cast<UINT32>(static_cast<float>(capacity) / sy / static_cast<float>(B * Wi) / sx);
            outOne = static_cast<UINT32>(static_cast<float>(inOne) * sy);
            dst = static_cast<UINT64>(outOne) * Wo * B;
        } else {
            // The last part works the other way: the output rows still owed are fixed first and
            // the input rows follow from them, so that rounding in earlier steps is absorbed here.
            outOne = static_cast<UINT32>(remaining / (static_cast<UINT64>(B) * Wo));
            inOne = static_cast<UINT32>(static_cast<float>(outOne) / sy);
            dst = remaining;
        }
        UINT64 src = static_cast<UINT64>(inOne) * Wi * B;
        // An input band has its own ceiling, which matters when shrinking, where few output rows
        // need many input rows. The step is then rebuilt from the largest input that fits, and its
        // output rows are derived again.
        if (src > kScaleChunkLimit) {
            inOne = static_cast<UINT32>(kScaleChunkLimit / (static_cast<UINT64>(B) * Wi));
            outOne = static_cast<UINT32>(static_cast<float>(inOne) * sy);
            // Rounding the output rows down can leave input rows that belong to no whole output
            // row. With sy = 0.5, 1333 input rows give 666 output rows, and this takes the input
            // back to 1332, so the odd row is left for the next step.
            if (lastPart && sy < 1.0f)
                inOne = static_cast<UINT32>(static_cast<float>(outOne) / sy);
            dst = static_cast<UINT64>(outOne) * Wo * B;
            src = static_cast<UINT64>(inOne) * Wi * B;
        }
        // The input cannot run past the page. When fewer rows are left than the step wants, output
        // rows and both byte counts are derived again from what is there.
        if (inOne > Hi - inCount) {
            inOne = Hi - inCount;
            outOne = static_cast<UINT32>(static_cast<float>(inOne) * sy);
            dst = static_cast<UINT64>(outOne) * Wo * B;
            src = static_cast<UINT64>(inOne) * Wi * B;
        }
        // Both offsets in the caller advance by the planned sizes, so when the output rows are cut
        // the byte count has to be cut with them.
        if (dst > room) {
            // Rounding never lets a step write past the chunk buffer.
            outOne = static_cast<UINT32>(room / (static_cast<UINT64>(Wo) * B));
            dst = static_cast<UINT64>(outOne) * Wo * B;
        }
        // A step with only one of the two counts at zero is still kept, because the other count
        // moves forward and the loop therefore ends.
        if (inOne == 0 && outOne == 0)
            break;  // no step can make progress: the rest is filled white
        plan.push_back(ScaleChunk{inOne, outOne, src, dst});
        inCount += inOne;
        outCount += outOne;
        outOffset += dst;
        // The guard keeps the unsigned subtraction from wrapping to a huge value once the planned
        // output reaches or passes total.
        remaining = total > outOffset ? total - outOffset : 0;
    }
    return plan;
}

// Records the error and cancels the scan, but does not unwind anything: control comes back, so a
// caller has to free what it holds and return at once.
void CScannerBase::failPage(int code)
{
    recordError(code);
    CancelScan();
}

// Hands a finished page to the output pool, the page record first and the bytes after it. The
// length may exceed what one 32-bit Put can carry, so it goes in pieces of at most 0x40000000
// bytes; 2.5 GiB becomes pieces of 1, 1 and 0.5 GiB. A length of zero sends the record alone.
void CScannerBase::putPage(TagPageInfo& info, const BYTE* data, UINT64 length)
{
    m_DataPoolToTwain.SetImageInfo(info);
    UINT64 done = 0;
    while (done < length) {
        UINT32 piece = static_cast<UINT32>(std::min<UINT64>(length - done, 0x40000000u));
        UINT32 written = 0;
        m_DataPoolToTwain.Put(reinterpret_cast<char*>(const_cast<BYTE*>(data + done)), piece, &written);
        if (written < piece)
            break;  // the pool recorded the failure (13); the reader gets it
        done += piece;
    }
}

// Builds the record that goes ahead of the page's bytes from the page descriptor and what was
// found on the page. It starts from zeroes, so a field that a family does not set stays 0.
void CScannerBase::fillPageRecord(TagPageInfo& record, const ImageInfo& info, int isColor, UINT32 isBlank,
                                  bool afterManualDuplexWait) const
{
    memset(&record, 0, sizeof record);
    record.DataType = 0;
    int mode = m_nColorMode;
    // Mode 8 is automatic colour and is not passed on: the record carries the outcome, 4 for a
    // page with colour and 2 for a grey one, matching the conversion in correctColours.
    if (mode == 8)
        mode = isColor ? 4 : 2;
    record.ColorMode = static_cast<UINT8>(mode);
    record.BitsPerPixel = info.BitsPerPixel;
    record.Resolution = static_cast<UINT16>(info.iResolution);
    record.ImageBytesPerLine = info.ImageLineBytes;
    record.ImageWidth = info.ImageWidth;
    record.ImageHeight = info.ImageHeight;
    if (m_family == ScannerFamily::A3) {
        record.isAutoSrcADF = m_nScanSrc == 0 ? 1 : 2;
        scani_debug_msg("FitData(): isAutoSrcADF = %d, m_nScanSrc = %d\n", record.isAutoSrcADF, m_nScanSrc);
    }
    // Both conditions count: a blank result is reported only when the job asked for blank page
    // detection.
    record.isBlankPage = (m_param.DetectionBlankPage && isBlank) ? 1 : 0;
    if (m_family != ScannerFamily::Plain)
        record.isDADFBackSide = (m_bManualDuplex && afterManualDuplexWait) ? 1 : 0;
}

// Tells whether the job carries a usable black and white threshold. Zero is a valid threshold; a
// value outside 0 to 255 or another colour mode means none is set, and the callers then put their
// own marker in the descriptor.
bool CScannerBase::thresholdSet() const
{
    return m_nColorMode == 0 && m_adjust.Threshold >= 0 && m_adjust.Threshold <= 255;
}

// Fills the descriptor that the image effects work from. 0xFFFF stands for no fixed threshold.
// Only the A3 family takes the job's threshold here; for Plain the callers overwrite the field
// afterwards, and for M it stays 0xFFFF until removeNoise sets it.
void CScannerBase::describePage(ImageInfo& info, UINT32 width, UINT32 height, UINT32 lineBytes, UINT32 resolution,
                                UINT8 bitsPerPixel) const
{
    memset(&info, 0, sizeof info);
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.ImageLineBytes = lineBytes;
    info.StartLine = 0;
    info.iResolution = resolution;
    info.BitsPerPixel = bitsPerPixel;
    if (m_family == ScannerFamily::A3) {
        info.Threshold = thresholdSet() ? static_cast<UINT16>(m_adjust.Threshold) : 0xFFFF;
        info.isAlign32 = (m_nColorMode == 0 && m_param.BWMarker != 0) ? 1 : 0;
    } else {
        info.Threshold = 0xFFFF;
    }
}

// Overwrites the gamma in the shared m_adjust for black and white on M models that have groups, so
// it has to run before ColorAdjustAll. Repeating it is harmless, as the value depends only on the
// model group, which is why adjustChunk can call it for each chunk.
void CScannerBase::setModelGamma()
{
    if (m_family == ScannerFamily::M && m_nColorMode == 0 && facts().has(Fact::ModelGroups))
        m_adjust.Gamma = m_bModelGroupB ? 3 : 18;
}

// Runs the tone adjustments on one scaled band and returns the number of bytes to send from it.
// The descriptor describes the band alone, while StartLine holds its position in the whole page.
UINT64 CScannerBase::adjustChunk(BYTE* chunk, ImageInfo& c, UINT32 width, UINT32 rows, UINT32 firstRow, UINT32 B,
                                 UINT16 threshold, UINT64 produced)
{
    c.BitsPerPixel = (m_nColorMode == 4 || m_nColorMode == 8) ? 24 : 8;
    c.ImageWidth = width;
    c.ImageHeight = rows;
    c.ImageLineBytes = B * width;
    c.StartLine = firstRow;
    c.iResolution = static_cast<UINT32>(m_nResolution);
    c.isAlign32 = 0;
    c.Threshold = threshold;
    setModelGamma();
    m_effect.ColorAdjustAll(m_nColorMode, c, chunk, m_adjust);
    if (m_nColorMode == 0) {
        // The depth drops to one bit only after ColorAdjustAll, which has to be given the page at
        // whole bytes per pixel. The length is then taken from the descriptor as it stands after
        // that call, not from produced.
        c.BitsPerPixel = 1;
        return static_cast<UINT64>(c.ImageHeight) * c.ImageLineBytes;
    }
    return produced;
}

// Returns a page buffer of at least bytes that is also m_pImageBuffer, and points *pData at it.
// The present buffer is kept when it is already the member's and large enough; otherwise the page
// moves to a new one. On failure it returns null with the scan cancelled, and *pData and the
// members keep their old values.
BYTE* CScannerBase::holdPage(BYTE** pData, UINT64 dataLen, UINT64 bytes, const char* step)
{
    BYTE* page = *pData;
    if (m_nImageBufferSize >= bytes && page == m_pImageBuffer)
        return page;
    // Checked before the allocation, so a size beyond the job's limit never reaches it. The limit
    // is the one keepPageBound worked out for the job.
    if (bytes > m_pageBufferLimit) {
        scani_debug_msg("%s(): page of %llu bytes beyond the job's %llu refused\n", step,
                        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(m_pageBufferLimit));
        failPage(ERROR_Other);
        return nullptr;
    }
    BYTE* pBuf = allocatePageMemory(bytes);
    if (pBuf == nullptr) {
        scani_debug_msg("%s():pBuf == NULL\n", step);
        CancelScan();
        scani_debug_msg("%s::%s: mERROR_NoEnoughMemory and Abort Scan\n", m_className, step);
        m_nLastError.store(ERROR_NoEnoughMemory);
        return nullptr;
    }
    // White first, then the page over it, so that room beyond the decoded data reads as blank
    // paper. The copy takes the smaller length, because the new buffer may be shorter than the
    // data.
    memset(pBuf, 0xFF, static_cast<size_t>(bytes));
    memcpy(pBuf, page, static_cast<size_t>(std::min<UINT64>(dataLen, bytes)));
    // The old buffer is the source of the copy above, so it may be freed only now, and only when
    // it is the member's own.
    if (page == m_pImageBuffer)
        free(m_pImageBuffer);
    m_pImageBuffer = pBuf;
    m_nImageBufferSize = static_cast<UINT32>(bytes);
    *pData = pBuf;
    return pBuf;
}

// Brings the page to the output width and height inside its own buffer by moving rows, without
// scaling. The buffer has to hold the output page and rowBuf one input row. The direction of the
// loop depends on whether rows get shorter or longer, because input and output share the same
// memory.
void CScannerBase::copyRows(BYTE* page, UINT64 nDataLen, BYTE* rowBuf, int bpp, int inWidth, int inLength,
                            int outWidth, int outLength, UINT32 lineBytesOut, int offsetX, const char* prefix,
                            bool skipShortRowsWhenWidening)
{
    const UINT64 inRow = static_cast<UINT64>(inWidth) * bpp;
    // The bytes taken from each row: the full output line when the input covers it, else what the
    // input has right of offsetX. At one byte per pixel, 2480 input pixels for 2550 output pixels
    // copy 2480 bytes and leave 70 white.
    const UINT64 copyBytes =
        offsetX + outWidth > inWidth ? static_cast<UINT64>(inWidth - offsetX) * bpp : static_cast<UINT64>(lineBytesOut);
    const int rows = inLength < outLength ? inLength : outLength;
    // A row counts as present only when all of its bytes to copy lie within the data; a row cut
    // off halfway is treated as missing.
    auto rowPresent = [&](int j) {
        UINT64 start = static_cast<UINT64>(j) * inRow + static_cast<UINT64>(offsetX) * bpp;
        return start < nDataLen && start + copyBytes <= nDataLen;
    };
    // Going from the top works here because an output line no longer than an input line lands at
    // or before its source, so a move cannot hit a row that is still to be read.
    if (outWidth <= inWidth) {
        int written = 0;
        for (int j = 0; j < inLength && written < outLength; ++j) {
            if (!rowPresent(j)) {
                scani_debug_msg("%s image data no enough:i = %d, nDataLen = %d\n", prefix, j,
                                static_cast<int>(nDataLen));
                break;
            }
            // The row moves to its place (memmove: the places may overlap);
            // a row already in its place stays as it is.
            const BYTE* from = page + static_cast<UINT64>(j) * inRow + static_cast<UINT64>(offsetX) * bpp;
            BYTE* to = page + static_cast<UINT64>(j) * lineBytesOut;
            if (from != to)
                memmove(to, from, copyBytes);
            ++written;
        }
        // Rows the device did not bring are filled white: 3300 rows for an output of 3508 leave
        // 208 to fill.
        if (outLength > inLength) {
            scani_debug_msg("%s Fit image data no enough:H = %d\n", prefix, outLength - inLength);
            memset(page + static_cast<UINT64>(written) * lineBytesOut, 0xFF,
                   static_cast<size_t>(static_cast<UINT64>(outLength - inLength) * lineBytesOut));
        }
    } else {
        // Widening runs from the bottom so that no output row overwrites an
        // input row that is still to be read.
        for (int k = rows; k >= 1; --k) {
            if (!rowPresent(k - 1)) {
                scani_debug_msg("%s image data no enough:i = %d, nDataLen = %d\n", prefix, k - 1,
                                static_cast<int>(nDataLen));
                if (skipShortRowsWhenWidening)
                    continue;
                break;
            }
            // The row goes through rowBuf because its old and new places can overlap. With lines
            // of 100 bytes growing to 120, row 1 is read from 100 to 199 and written from 120 to
            // 239, so whitening the output line would wipe most of the input first.
            memcpy(rowBuf, page + static_cast<UINT64>(k - 1) * inRow, copyBytes);
            BYTE* out = page + static_cast<UINT64>(k - 1) * lineBytesOut;
            memset(out, 0xFF, lineBytesOut);
            memcpy(out, rowBuf, copyBytes);
        }
        if (outLength > inLength) {
            scani_debug_msg("%s Fit image data no enough2:H = %d\n", prefix, outLength - inLength);
            memset(page + static_cast<UINT64>(inLength) * lineBytesOut, 0xFF,
                   static_cast<size_t>(static_cast<UINT64>(outLength - inLength) * lineBytesOut));
        }
    }
}

// Carries out the plan of planScaleChunks: each band is scaled into one reused buffer, finished by
// the callback and put into the output pool. The record is a copy, completed from the first band.
// It returns false only when the chunk buffer cannot be had, with the error stored and the scan
// cancelled.
bool CScannerBase::scaleInChunks(BYTE* src, UINT32 B, UINT32 Wi, UINT32 Hi, UINT32 Wo, UINT32 Ho, float sx,
                                 float sy, UINT64 total, UINT64 capacity, TagPageInfo record,
                                 const ChunkFinish& finish, const char* endLog)
{
    const UINT64 room = static_cast<UINT64>(1.1 * static_cast<double>(capacity));
    BYTE* chunk = room > 0 ? static_cast<BYTE*>(malloc(static_cast<size_t>(room))) : nullptr;
    if (chunk == nullptr) {
        scani_debug_msg("%s: chunk buffer of %llu bytes cannot be allocated\n", m_className,
                        static_cast<unsigned long long>(room));
        m_nLastError.store(ERROR_NoEnoughMemory);
        CancelScan();
        return false;
    }
    std::vector<ScaleChunk> plan = planScaleChunks(B, Wi, Hi, Wo, Ho, sx, sy, total, capacity);
    bool recordSent = false;
    UINT64 inOffset = 0, outOffset = 0;
    UINT32 outCount = 0;
    for (const ScaleChunk& step : plan) {
        memset(chunk, 0xFF, static_cast<size_t>(capacity));
        UINT64 cap = step.outBytes;
        m_effect.ScaleFullImage(src + inOffset, step.inBytes, chunk, &cap, static_cast<UINT8>(B), Wi, step.inLines,
                                Wo, step.outLines);
        ImageInfo info;
        memset(&info, 0, sizeof info);
        // The callback learns the page row at which the band starts, fills the band's descriptor
        // and decides how many bytes are sent; for black and white that need not be the scaled
        // size.
        UINT64 bytes = finish(chunk, step.outLines, outCount, step.outBytes, info);
        // The record has to precede the first bytes, yet line length and depth are known only once
        // a band has been finished, so it goes out here. Its height is that of the whole page, not
        // of the band.
        if (!recordSent) {
            record.ImageWidth = info.ImageWidth;
            record.ImageBytesPerLine = info.ImageLineBytes;
            record.ImageHeight = Ho;
            record.BitsPerPixel = info.BitsPerPixel;
            record.Resolution = static_cast<UINT16>(info.iResolution);
            m_DataPoolToTwain.SetImageInfo(record);
            recordSent = true;
        }
        UINT32 written = 0;
        m_DataPoolToTwain.Put(reinterpret_cast<char*>(chunk), static_cast<UINT32>(std::min<UINT64>(bytes, room)),
                              &written);
        inOffset += step.inBytes;
        outOffset += step.outBytes;
        outCount += step.outLines;
    }
    // endLog is used as the format string, so it has to contain exactly two conversions for
    // unsigned long.
    if (outOffset >= total)
        scani_debug_msg(endLog, static_cast<unsigned long>(total), 0ul);
    // Rounding in the plan can leave the output short of the height already announced, so the
    // missing rows are sent as white. They use the line length of the record: 2 missing rows of
    // 375 bytes make 750 bytes. With no record sent there is nothing to complete.
    if (outCount < Ho && recordSent) {
        memset(chunk, 0xFF, static_cast<size_t>(capacity));
        UINT64 white = static_cast<UINT64>(Ho - outCount) * record.ImageBytesPerLine;
        while (white > 0) {
            UINT32 piece = static_cast<UINT32>(std::min<UINT64>(white, capacity));
            UINT32 written = 0;
            m_DataPoolToTwain.Put(reinterpret_cast<char*>(chunk), piece, &written);
            white -= piece;
        }
    }
    free(chunk);
    return true;
}

// Works out the turn of a page in degrees, 0, 90, 180 or 270, from the document orientation, the
// side and the extra turn. It changes nothing, so fitsAsDecoded can ask it ahead of the page. An
// orientation outside 1 to 4 adds no turn.
int CScannerBase::pageRotation(int isDADFBackSide) const
{
    int rotate = 0;
    const int O = m_param.DocumentOrientation;
    const int F = m_param.PageFlipMode;
    if (O >= 1 && O <= 4) {
        if (m_nScanSrc == 0 || isDADFBackSide == 1) {
            static const int kFront[] = {270, 90, 0, 180};
            rotate = kFront[O - 1];
        } else if (isDADFBackSide == 3) {
            // Side 3 depends on the flip mode too. When the mode matches the orientation (1 or 2
            // for orientations 1 and 2, 3 or 4 for orientations 3 and 4) the page turns as in the
            // feeder table below; otherwise it is turned a further 180 degrees.
            const bool flip12 = F == 1 || F == 2;
            const bool flip34 = F == 3 || F == 4;
            switch (O) {
            case 1:
                rotate = flip12 ? 90 : 270;
                break;
            case 2:
                rotate = flip12 ? 270 : 90;
                break;
            case 3:
                rotate = flip34 ? 0 : 180;
                break;
            default:
                rotate = flip34 ? 180 : 0;
                break;
            }
        } else {
            static const int kFeeder[] = {90, 270, 0, 180};
            rotate = kFeeder[O - 1];
        }
    }
    // The extra turn adds to the first one, and the sum is brought back below 360: orientation 1
    // on the flatbed gives 270, an extra turn of 1 adds 270, and 540 becomes 180. Values above 3
    // add nothing.
    if (m_param.ImageRotateVal != 0) {
        static const int kExtra[] = {0, 270, 180, 90};
        if (m_param.ImageRotateVal <= 3)
            rotate += kExtra[m_param.ImageRotateVal];
        rotate %= 360;
    }
    return rotate;
}

// A page on its way through page fitting: the page buffer, its working
// geometry (turned when the page is), its descriptor and what was found.
struct CScannerBase::FittedPage {
    // Not owned by this struct. From fitToOutputSize on it is m_pImageBuffer.
    BYTE* page = nullptr;
    int nDataLen = 0;
    // The same length as nDataLen, with a negative one taken as 0, for unsigned arithmetic.
    UINT64 dataLen = 0;
    // Bytes per pixel while the page is being fitted; black and white is packed to bits only at
    // delivery.
    int bpp = 1;
    UINT32 lineBytesOut = 0;
    bool idCardBw = false;  // an ID card in black and white arrives in colour
    int inW = 0, inH = 0, outW = 0, outH = 0;
    ImageInfo info;
    UINT32 isBlank = 0;
    // Taken as colour until DetectColor says otherwise, so a page on which it does not run is not
    // reported as grey.
    int isColor = 1;
    RawPageFacts pageFacts{0, false};
};

// Page fitting in the order of its steps: the page is turned, brought to
// the output size, described, whitened at its edges and cleaned, and goes
// into the output pool (scaled by the percentage when the job asks for it).
void CScannerBase::FitData(BYTE** pData, int nDataLen, int isDADFBackSide)
{
    if (pData == nullptr || *pData == nullptr) {
        scani_debug_msg("FitData(): pData = NULL\n");
        m_nLastError.store(ERROR_NoEnoughMemory);
        return;
    }
    FittedPage f;
    f.page = *pData;
    f.nDataLen = nDataLen;
    f.dataLen = nDataLen > 0 ? static_cast<UINT64>(nDataLen) : 0;
    if (!fitGeometry(f))
        return;
    // The turn comes before the fitting because a quarter turn exchanges the output sizes the
    // fitting works to.
    turnPage(f, isDADFBackSide);
    if (!fitToOutputSize(f, pData))
        return;
    // The descriptor is filled once the page has its output size, since the effects that follow
    // take the page's geometry from it.
    describeFittedPage(f);
    eraseEdges(f);
    findBlankAndBackground(f);
    shapePage(f);
    correctColours(f);
    removeNoise(f);
    const int rate = m_param.ImageScaleRate;
    // The percentage applies from 25 to 400 on the A3 family only; 24, 100 or 401 deliver the page
    // unscaled. fitsAsDecoded repeats this test, so both have to change together.
    if (m_family == ScannerFamily::A3 && rate > 24 && rate <= 400 && rate != 100)
        deliverScaledPage(f);
    else
        deliverFittedPage(f);
}

// Bytes per pixel and output rows (black and white is fitted at one byte per
// pixel, an ID card in colour); a page that does not fill its bytes is refused.
bool CScannerBase::fitGeometry(FittedPage& f)
{
    f.lineBytesOut = static_cast<UINT32>(m_iLineBytesOut);
    f.bpp = m_nBitsPerPixel / 8;
    f.idCardBw = m_family == ScannerFamily::A3 && m_nColorMode == 0 && m_param.AutoSize == 2;
    if (m_nColorMode == 0) {
        f.lineBytesOut = static_cast<UINT32>(f.idCardBw ? 3 * m_outWidth : m_outWidth);
        f.bpp = f.idCardBw ? 3 : 1;
    }
    f.inW = m_inWidth;
    f.inH = m_inLength;
    f.outW = m_outWidth;
    f.outH = m_outLenght;
    // The check is against the working bytes per pixel: 2480 x 3508 in colour needs 26099520
    // bytes. Longer data passes.
    if (static_cast<UINT64>(f.inW) * static_cast<UINT64>(f.inH) * static_cast<UINT64>(f.bpp) > f.dataLen) {
        // Turning or scaling would read past the page.
        scani_debug_msg("FitData(): page of %d x %d does not fill its %d bytes\n", f.inW, f.inH, f.nDataLen);
        failPage(ERROR_Other);
        return false;
    }
    return true;
}

// CTScanner turns every other page of its duplex feeder; the A3 family turns
// pages by the document orientation and the extra turn, and a quarter turn swaps
// the working sizes.
void CScannerBase::turnPage(FittedPage& f, int isDADFBackSide)
{
    // Fetched before any family returns, because each way of delivery needs the manual duplex fact
    // for the page record.
    f.pageFacts = factsOfRawPage(m_nRawPagesTaken);
    if (m_family == ScannerFamily::Plain && g_bFendal.load() && m_param.scanSrc == 2 &&
        f.pageFacts.pageCounter % 2 == 0)
        CDataPoolFile::Rotate_180(static_cast<UINT64>(f.inH), static_cast<UINT64>(f.inW), static_cast<UINT16>(f.bpp),
                                  f.page);
    if (m_family != ScannerFamily::A3)
        return;
    const int rotate = pageRotation(isDADFBackSide);
    if (m_param.ImageRotateVal != 0)
        scani_debug_msg("FitData(): ImageRotateVal = %d, nRotateValue = %d\n", m_param.ImageRotateVal, rotate);
    scani_debug_msg("FitData(): nRotateValue = %d\n", rotate);
    const UINT8 bits = static_cast<UINT8>(8 * f.bpp);
    if (rotate == 90)
        m_effect.Rotate90(static_cast<UINT64>(f.inH), static_cast<UINT64>(f.inW), bits, f.page);
    else if (rotate == 180)
        m_effect.Rotate180(static_cast<UINT64>(f.inH), static_cast<UINT64>(f.inW), bits, f.page);
    else if (rotate == 270)
        m_effect.Rotate270(static_cast<UINT64>(f.inH), static_cast<UINT64>(f.inW), bits, f.page);
    // The line length follows the new width: a colour page of 2480 x 3508 turned by a quarter has
    // lines of 3 x 3508 = 10524 bytes.
    if (rotate == 90 || rotate == 270) {
        f.inW = m_inLength;
        f.inH = m_inWidth;
        f.outW = m_outLenght;
        f.outH = m_outWidth;
        f.lineBytesOut = static_cast<UINT32>(f.bpp * f.outW);
    }
}

// The page is fitted in place in a buffer that holds the output page, by scaling
// to the device's resolution or by copying rows (feeder pages wider than the
// output lose the same on both sides).
bool CScannerBase::fitToOutputSize(FittedPage& f, BYTE** pData)
{
    const UINT64 outBytes = static_cast<UINT64>(f.lineBytesOut) * static_cast<UINT64>(f.outH > 0 ? f.outH : 0);
    f.page = holdPage(pData, f.dataLen, outBytes, "FitData");
    if (f.page == nullptr)
        return false;
    // Only what is in the buffer may be read; holdPage can have moved the page into a buffer
    // shorter than the decoded data.
    const UINT64 pageLen = std::min<UINT64>(f.dataLen, m_nImageBufferSize);
    BYTE* rowBuf =
        static_cast<BYTE*>(malloc(static_cast<size_t>(f.bpp) * static_cast<size_t>(f.inW > 0 ? f.inW : 1)));
    if (rowBuf == nullptr) {
        scani_debug_msg("FitData():SrcTempBuf == NULL\n");
        failPage(ERROR_NoEnoughMemory);
        return false;
    }
    // Centres the crop: an input of 2592 pixels for an output of 2480 skips 56 on the left. When
    // the difference is odd, the extra pixel is lost on the right. The scaling path does not use
    // this offset.
    int offsetX = 0;
    if (m_family == ScannerFamily::A3 && m_nScanSrc != 0 && f.inW > f.outW)
        offsetX = (f.inW - f.outW) / 2;
    bool fitted = true;
    if (m_bImageScale && m_family != ScannerFamily::Plain) {
        fitted = scaleToOutputSize(f, pageLen);
    } else {
        if (m_family == ScannerFamily::M)
            scani_debug_msg(f.outW > f.inW ? "FitData(): m_outWidth > m_inWidth\n"
                                           : "FitData(): m_outWidth <= m_inWidth\n");
        copyRows(f.page, pageLen, rowBuf, f.bpp, f.inW, f.inH, f.outW, f.outH, f.lineBytesOut, offsetX, "FitData():",
                 false);
    }
    free(rowBuf);
    return fitted;
}

// With device-resolution scaling: an enlarging scale reads from a copy of the
// page.
bool CScannerBase::scaleToOutputSize(FittedPage& f, UINT64 pageLen)
{
    UINT64 capacity = static_cast<UINT64>(f.lineBytesOut) * static_cast<UINT64>(f.outH);
    // Only a page that grows in neither direction is scaled within its own buffer. Growth in one
    // direction is enough to need the copy, as output would overwrite input not yet read.
    if (f.outW <= f.inW && f.outH <= f.inH) {
        m_effect.ScaleFullImage(f.page, pageLen, f.page, &capacity, static_cast<UINT8>(f.bpp),
                                static_cast<UINT32>(f.inW), static_cast<UINT32>(f.inH), static_cast<UINT32>(f.outW),
                                static_cast<UINT32>(f.outH));
        return true;
    }
    // At least one byte is requested, because malloc of zero bytes may return null, which would be
    // taken for lack of memory.
    BYTE* copy = static_cast<BYTE*>(malloc(static_cast<size_t>(pageLen > 0 ? pageLen : 1)));
    if (copy == nullptr) {
        scani_debug_msg("FitData():pSrc_tmp == NULL\n");
        failPage(ERROR_NoEnoughMemory);
        return false;
    }
    memcpy(copy, f.page, static_cast<size_t>(pageLen));
    memset(f.page, 0xFF, static_cast<size_t>(capacity));
    m_effect.ScaleFullImage(copy, pageLen, f.page, &capacity, static_cast<UINT8>(f.bpp), static_cast<UINT32>(f.inW),
                            static_cast<UINT32>(f.inH), static_cast<UINT32>(f.outW), static_cast<UINT32>(f.outH));
    free(copy);
    return true;
}

// The page descriptor of the fitted page.
void CScannerBase::describeFittedPage(FittedPage& f)
{
    // An ID card in black and white is described at 24 bits here although the colour mode says
    // otherwise, because its pixels are still in colour.
    describePage(f.info, static_cast<UINT32>(f.outW), static_cast<UINT32>(f.outH), f.lineBytesOut,
                 static_cast<UINT32>(m_nResolution),
                 (m_nColorMode == 4 || m_nColorMode == 8 || f.idCardBw) ? 24 : 8);
    // For Plain a missing threshold is written as 0 instead of 0xFFFF.
    if (m_family == ScannerFamily::Plain)
        f.info.Threshold = thresholdSet() ? static_cast<UINT16>(m_adjust.Threshold) : 0;
}

// The margins in pixels; black and white from the feeder whitens the padded rows
// at the bottom too (up to 50 mm); an extra turn turns the margins with the
// page.
void CScannerBase::eraseEdges(FittedPage& f)
{
    const tagScanParameter& p = m_param;
    if (!p.EdgeEraseLeft && !p.EdgeEraseTop && !p.EdgeEraseRight && !p.EdgeEraseBottom)
        return;
    const int res = m_nResolution;
    int top = edgePixels(res, p.EdgeEraseTop);
    int left = edgePixels(res, p.EdgeEraseLeft);
    int bottom = edgePixels(res, p.EdgeEraseBottom);
    int right = edgePixels(res, p.EdgeEraseRight);
    // Rows added by the fitting are counted into the bottom margin. At 300 dpi, an output of 3508
    // rows for 3300 received adds 208, and the whole margin is held to 300 x 50 / 25.4 = 590 rows.
    if (m_family != ScannerFamily::Plain && m_nColorMode == 0 && p.scanSrc != 0 && !m_bImageScale && f.outH > f.inH) {
        bottom += f.outH - f.inH;
        const int cap = static_cast<int>(res * 50 / 25.4);
        if (bottom > cap)
            bottom = cap;
    }
    if (m_family == ScannerFamily::A3 && p.ImageRotateVal >= 1 && p.ImageRotateVal <= 3) {
        const int L = p.EdgeEraseLeft, T = p.EdgeEraseTop, R = p.EdgeEraseRight, B = p.EdgeEraseBottom;
        int t = 0, l = 0, b = 0, r = 0;
        // The margins are set for the page before its extra turn, so each is moved to the side
        // where that edge now lies: for a turn of 1 the left margin becomes the top and the bottom
        // becomes the left, while a turn of 2 exchanges opposite sides.
        if (p.ImageRotateVal == 1) {
            t = L, l = B, b = R, r = T;
        } else if (p.ImageRotateVal == 2) {
            t = B, l = R, b = T, r = L;
        } else {
            t = R, l = T, b = L, r = B;
        }
        top = edgePixels(res, t);
        left = edgePixels(res, l);
        bottom = edgePixels(res, b);
        right = edgePixels(res, r);
    }
    // The structure takes its values in the order left, right, top, bottom, which differs from the
    // order in which they are computed above.
    St_EdgeEraseLen len = {left, right, top, bottom};
    m_effect.ImgEdgeErase(f.page, f.info, len, static_cast<int>(f.info.StartLine), f.outH);
}

// Blank page detection, and background removal of a page that is not blank
// (automatic, one colour, or colour channels).
void CScannerBase::findBlankAndBackground(FittedPage& f)
{
    // Detection sees the page with its margins already whitened, and its result has to be known
    // before the background step, which leaves a blank page alone.
    if (m_param.DetectionBlankPage)
        m_effect.DetectBlankPage(f.info, f.page, &f.isBlank);
    if (m_param.RemoveBackGround == 0 || f.isBlank)
        return;
    char removeAuto = 1;
    int specRGB = 0;
    char mask = 0;
    const BYTE* bg = m_param.BackGround;
    if (m_param.RemoveBackGround == 2) {
        removeAuto = 0;
        // Packs the colour with the first byte lowest: 10, 20, 30 gives 10 + 5120 + 1966080 =
        // 1971210.
        specRGB = bg[0] + bg[1] * 256 + bg[2] * 65536;
    } else if (m_param.RemoveBackGround == 3) {
        removeAuto = 0;
        // Here the three bytes act as switches, one bit each: non-zero first and third bytes give
        // 5.
        mask = static_cast<char>((bg[0] ? 1 : 0) | (bg[1] ? 2 : 0) | (bg[2] ? 4 : 0));
    }
    m_effect.RemoveBackGround(f.info, f.page, removeAuto, specRGB, 0, mask);
}

// Deskew, holes, and the crop to the document or the ID card (the group-B models
// cut ID cards at their own threshold).
void CScannerBase::shapePage(FittedPage& f)
{
    // The length the effects report is not used further on; delivery computes the page's size from
    // f.info.
    UINT64 shapeLen = 0;
    if (m_param.AutoDeskew)
        m_effect.AutoRotate(f.info, f.page, &shapeLen);
    if (m_param.FillHole)
        m_effect.FillHole(f.info, f.page, &shapeLen);
    if (m_param.AutoSize == 1) {
        m_effect.AutoCrop(f.info, f.page, &shapeLen);
    } else if (m_param.AutoSize == 2) {
        // The fixed threshold of 240 is meant for the ID card cut alone. Afterwards the field
        // returns to 0xFFFF, the value describePage gives this family, so the later steps do not
        // see it.
        const bool groupB = m_family == ScannerFamily::M && m_bModelGroupB;
        if (groupB)
            f.info.Threshold = 240;
        m_effect.IDCardScan(f.info, f.page, &shapeLen);
        if (groupB)
            f.info.Threshold = 0xFFFF;
    }
}

// Colour correction (unless the device corrects colour itself), and automatic
// colour, which turns a page without colour grey.
void CScannerBase::correctColours(FittedPage& f)
{
    UINT64 shapeLen = 0;
    const int correction = m_param.ColorCorrection;
    // Settings 1 to 3 are handed on as 0 to 2; other values mean no correction. fitsAsDecoded
    // tests the same condition.
    if (correction >= 1 && correction <= 3 && !facts().has(Fact::DeviceCorrectsColour))
        m_effect.ColorCorrection(f.info, f.page, &shapeLen, correction - 1);
    if (m_nColorMode != 8)
        return;
    m_effect.DetectColor(f.info, f.page, &f.isColor);
    // The pixels are made grey here, and fillPageRecord later reports mode 2 from the same flag,
    // so page and record agree.
    if (f.isColor == 0) {
        UINT64 grayLen = 0;
        m_effect.ConvertRGBtoGray(f.page, f.info, static_cast<UINT64>(f.info.ImageHeight) * f.info.ImageLineBytes,
                                  &grayLen);
    }
}

// Noise removal.
void CScannerBase::removeNoise(FittedPage& f)
{
    if (!m_param.Denoise)
        return;
    UINT64 shapeLen = 0;
    const bool isA3 = m_family == ScannerFamily::A3;
    // Outside the A3 family only the low byte of the setting is passed, so a threshold of -1
    // arrives as 255.
    const UINT8 threshold = isA3 ? m_param.Threshold : static_cast<UINT8>(m_adjust.Threshold & 0xFF);
    if (m_family == ScannerFamily::M && thresholdSet())
        f.info.Threshold = static_cast<UINT16>(m_adjust.Threshold);
    m_effect.RemoveNoise(f.info, f.page, &shapeLen, m_param.NoiseSize, threshold);
}

// The page scaled by the percentage, chunk by chunk into the output pool;
// colour pages get their tone adjustments before the scaling, black and white
// per chunk.
void CScannerBase::deliverScaledPage(FittedPage& f)
{
    const int rate = m_param.ImageScaleRate;
    const ImageInfo& info = f.info;
    const UINT32 B = info.BitsPerPixel / 8 > 0 ? info.BitsPerPixel / 8 : 1;
    const UINT32 Wi = info.ImageWidth, Hi = info.ImageHeight;
    // Sizes are rounded down: a width of 2480 at 33 percent becomes 818. The product is formed in
    // 64 bits so that it cannot overflow before the division.
    const UINT32 Wo = static_cast<UINT32>(static_cast<UINT64>(Wi) * rate / 100);
    const UINT32 Ho = static_cast<UINT32>(static_cast<UINT64>(Hi) * rate / 100);
    const float scale = static_cast<float>(rate) / 100.0f;
    const UINT64 total = static_cast<UINT64>(B) * Wo * Ho;
    // A page whose output is within the limit is planned as a single last part, unless its input
    // is too large for one step.
    const UINT64 capacity = std::min<UINT64>(total, kScaleChunkLimit);
    // Black and white has to wait until after the scaling, because its adjustment ends in packed
    // bits while the scaler works on whole bytes per pixel.
    if (m_nColorMode != 0)
        m_effect.ColorAdjustAll(m_nColorMode, f.info, f.page, m_adjust);
    const UINT16 threshold = info.Threshold;
    TagPageInfo record;
    // The sizes entered here are those before the scaling; scaleInChunks replaces them when it
    // sends the record.
    fillPageRecord(record, info, f.isColor, f.isBlank, f.pageFacts.afterManualDuplexWait);
    ChunkFinish finish = [&](BYTE* chunk, UINT32 rows, UINT32 firstRow, UINT64 produced, ImageInfo& c) -> UINT64 {
        if (m_nColorMode == 0)
            return adjustChunk(chunk, c, Wo, rows, firstRow, B, threshold, produced);
        // Colour and grey bands were adjusted before the scaling, so only the descriptor is filled
        // and the scaled length is passed through.
        c.BitsPerPixel = info.BitsPerPixel;
        c.ImageWidth = Wo;
        c.ImageHeight = Ho;
        c.ImageLineBytes = B * Wo;
        c.iResolution = info.iResolution;
        return produced;
    };
    scaleInChunks(f.page, B, Wi, Hi, Wo, Ho, scale, scale, total, capacity, record, finish,
                  " FitData(): output scale image data end(nScaleImageSize=%lu, outDataOneTime=%lu)\n");
}

// The tone adjustments (black and white ends at one bit per pixel), then the
// page record and the page into the output pool.
void CScannerBase::deliverFittedPage(FittedPage& f)
{
    setModelGamma();
    m_effect.ColorAdjustAll(m_nColorMode, f.info, f.page, m_adjust);
    // Set between the adjustment, which needs the eight-bit description, and the record, which has
    // to announce one bit per pixel.
    if (m_nColorMode == 0)
        f.info.BitsPerPixel = 1;
    TagPageInfo record;
    fillPageRecord(record, f.info, f.isColor, f.isBlank, f.pageFacts.afterManualDuplexWait);
    const UINT64 bytes = static_cast<UINT64>(f.info.ImageLineBytes) * f.info.ImageHeight;
    // The length is held to the buffer's size so that the pool is not made to read beyond it.
    putPage(record, f.page, std::min<UINT64>(bytes, m_nImageBufferSize));
}

// Tells whether FitData would leave a page's pixels as they are, so that decoded rows may go to
// the pool without it. The tests mirror the steps of FitData, so a new step or a changed condition
// there needs its counterpart here; otherwise pages would silently miss that step.
bool CScannerBase::fitsAsDecoded(int isDADFBackSide) const
{
    const bool isA3 = m_family == ScannerFamily::A3;
    if (m_bUseJpegtool || m_bImageScale || usesFitDataScale())
        return false;
    // Black and white is packed and automatic colour detected on the whole page.
    if (m_nColorMode != 4 && m_nColorMode != 2)
        return false;
    if (isA3 && (isMixedSizePage() || pageRotation(isDADFBackSide) != 0))
        return false;
    // FitData turns only the even pages of such a job, but the answer here does not depend on the
    // page counter, so the whole job is kept out.
    if (m_family == ScannerFamily::Plain && g_bFendal.load() && m_param.scanSrc == 2)
        return false;
    const tagScanParameter& p = m_param;
    if (p.EdgeEraseLeft || p.EdgeEraseTop || p.EdgeEraseRight || p.EdgeEraseBottom || p.DetectionBlankPage ||
        p.RemoveBackGround != 0 || p.AutoDeskew || p.FillHole || p.AutoSize != 0 || p.Denoise)
        return false;
    if (p.ColorCorrection >= 1 && p.ColorCorrection <= 3 && !facts().has(Fact::DeviceCorrectsColour))
        return false;
    if (isA3 && p.ImageScaleRate > 24 && p.ImageScaleRate <= 400 && p.ImageScaleRate != 100)
        return false;
    // The tone step of fitting changes nothing with these settings.
    const AdjustParameter& a = m_adjust;
    const bool neutralCurves = a.ColorCurve.All == 0 && a.ColorCurve.R == 0 && a.ColorCurve.G == 0 &&
                               a.ColorCurve.B == 0 && a.Bright.All == 0 && a.Bright.R == 0 && a.Bright.G == 0 &&
                               a.Bright.B == 0 && a.Contrast.All == 0 && a.Contrast.R == 0 && a.Contrast.G == 0 &&
                               a.Contrast.B == 0;
    // Gamma is neutral at 10, unlike the other settings, which are neutral at 0. setModelGamma
    // cannot disturb this, as it acts only in black and white, which was ruled out above.
    return neutralCurves && a.Descreen == 0 && a.Gamma == 10 && a.ProcessLever == 0 && a.Opposite == 0;
}

// Opens a page whose rows go straight to the pool, putting its record there ahead of
// putDecodedRows. It relies on the job having passed fitsAsDecoded and checks what only the page
// itself shows: depth, size and unpadded lines. When it returns false no record has been sent and
// the members assigned below are untouched.
bool CScannerBase::beginDecodedPage(UINT32 width, UINT32 height, UINT32 depth, BYTE* buffer, int isDADFBackSide)
{
    // The page leaves fitting as it came only when it has the output size:
    // the row copy then moves no row and adds no white.
    const UINT32 bpp = static_cast<UINT32>(m_nBitsPerPixel / 8);
    // The signs are tested before the casts, since a negative output size would turn into a large
    // unsigned one.
    if (depth != bpp || static_cast<int>(depth) != expectedPageDepth(false) || m_outWidth < 0 || m_outLenght < 0 ||
        width != static_cast<UINT32>(m_outWidth) || height != static_cast<UINT32>(m_outLenght) ||
        static_cast<UINT64>(m_iLineBytesOut) != static_cast<UINT64>(width) * depth)
        return false;
    m_inWidth = static_cast<int>(width);
    m_inLength = static_cast<int>(height);
    m_nImageDataSize = width * height * depth;
    // What FitData traces and sends for such a page, in its order.
    if (m_family == ScannerFamily::A3) {
        if (m_param.ImageRotateVal != 0)
            scani_debug_msg("FitData(): ImageRotateVal = %d, nRotateValue = %d\n", m_param.ImageRotateVal,
                            pageRotation(isDADFBackSide));
        scani_debug_msg("FitData(): nRotateValue = %d\n", pageRotation(isDADFBackSide));
    }
    if (m_family == ScannerFamily::M)
        scani_debug_msg("FitData(): m_outWidth <= m_inWidth\n");
    ImageInfo info;
    describePage(info, width, height, width * depth, static_cast<UINT32>(m_nResolution), m_nColorMode == 4 ? 24 : 8);
    if (m_family == ScannerFamily::Plain)
        info.Threshold = thresholdSet() ? static_cast<UINT16>(m_adjust.Threshold) : 0;
    setModelGamma();
    m_effect.ColorAdjustAll(m_nColorMode, info, buffer, m_adjust);
    TagPageInfo record;
    // Colour 1 and blank 0 are fixed because fitsAsDecoded rules out automatic colour and blank
    // page detection, the two cases in which these would have to be found out.
    fillPageRecord(record, info, 1, 0, factsOfRawPage(m_nRawPagesTaken).afterManualDuplexWait);
    m_DataPoolToTwain.SetImageInfo(record);
    return true;
}

// Appends decoded rows to the page begun by beginDecodedPage. Unlike putPage it makes a single
// Put, so length has to fit in 32 bits. It returns false when the pool took fewer bytes than
// offered, and the caller has to check this, as nothing is recorded here.
bool CScannerBase::putDecodedRows(const BYTE* data, UINT64 length)
{
    UINT32 written = 0;
    m_DataPoolToTwain.Put(reinterpret_cast<char*>(const_cast<BYTE*>(data)), static_cast<UINT32>(length), &written);
    return written == length;
}
