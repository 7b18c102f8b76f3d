// Scan parameters: the steps of SetScanParameter that every class runs, and
// the shared pieces of its dialect steps (corrections, page geometry, line
// layout, page buffer, colour adjustments).
#include <cstring>

#include "CScannerBase.h"
#include "scani_debug.h"

// The record form, in the order of its steps: the dialect admits the
// record, both correct it, the kept copy and the job members are set, the
// dialect derives the device's page, the settings record and the pools,
// and the page buffer and colour adjustments follow.
int CScannerBase::SetScanParameter(tagScanParameter* p)
{
    // The steps run in a fixed order, since each one reads members that earlier ones set: the
    // corrections change the record, the kept copy takes the corrected values, and the line layout
    // needs the device page.
    if (p == nullptr)
        return ERROR_ParameterInvalid;
    // Preset so that a dialect returning false without writing a result still yields an error
    // code.
    int refused = ERROR_Unsupported;
    if (!admitParameters(p, refused))
        return refused;
    // Both corrections write into the caller's record, so the caller sees the adjusted values
    // afterwards. They must stay ahead of keepParameters, which copies the record into m_param.
    correctParameters(p);
    correctForDialect(p);
    keepParameters(p);
    setDevicePage(p);
    fillJobSettings(p);
    setLineLayout();
    sizePools(p);
    // A width or height of zero is passed on in the same way as a mixed size page.
    keepPageBound(isMixedSizePage() || p->Width == 0 || p->Height == 0);
    UINT64 bufferSize = 0;
    // A failed allocation returns before m_bJobParams is set below, though the kept record and the
    // geometry have been replaced by then.
    if (jobPageBuffer(bufferSize)) {
        const int ret = allocatePageBuffer(bufferSize);
        if (ret != ERROR_None)
            return ret;
    }
    setAdjustParameter();
    parametersTaken();
    // StartScan refuses to start a job in State_Open until this flag is set, so it comes last.
    m_bJobParams = true;
    return ERROR_None;
}

// The window form: the area as two corners, nothing corrected or kept.
int CScannerBase::SetScanParameter(int resX, int /*resY*/, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX,
                                   UINT32 endY, int /*reserved*/, int scanSrc)
{
    const int refused = admitWindow(resX);
    if (refused != ERROR_None)
        return refused;
    // Geometry comes before layout, because the line layout is computed from the widths and the
    // colour mode stored here.
    setWindowGeometry(resX, colorMode, startX, startY, endX, endY, scanSrc, windowWidthMultiple());
    fillWindowSettings(resX, colorMode, startX, startY, endX, endY, scanSrc);
    setWindowLayout(scanSrc);
    keepPageBound(false);
    return ERROR_None;
}

int CScannerBase::GetScanParameter(UINT32* pPixelPerLine, UINT32* pTotalLines)
{
    // Either pointer may be null when the caller wants only one of the two values.
    if (pPixelPerLine != nullptr)
        *pPixelPerLine = static_cast<UINT32>(m_outWidth);
    if (pTotalLines != nullptr)
        *pTotalLines = static_cast<UINT32>(m_outLenght);
    return ERROR_None;
}

int CScannerBase::GetScanParameter(tagScanParameter* param)
{
    if (param == nullptr)
        return ERROR_NULL_Point;
    // After the record form this is the corrected record, with BitsPerPixel as the line layout set
    // it, not the record as first passed in.
    memcpy(param, &m_param, sizeof m_param);
    return ERROR_None;
}

bool CScannerBase::admitParameters(tagScanParameter*, int& result)
{
    // The base class refuses every record, so a dialect has to override this to accept the record
    // form.
    result = ERROR_Unsupported;
    return false;
}

int CScannerBase::admitWindow(int) const
{
    return ERROR_Unsupported;
}

void CScannerBase::keepParameters(const tagScanParameter* p)
{
    memcpy(&m_param, p, sizeof m_param);
    m_outWidth = static_cast<int>(p->Width);
    m_outLenght = static_cast<int>(p->Height);
    m_nColorMode = p->colorMode;
    m_nScanSrc = p->scanSrc;
    m_nResolution = p->resX;
}

void CScannerBase::correctParameters(tagScanParameter* p)
{
    UINT16* edges[] = {&p->EdgeEraseLeft, &p->EdgeEraseTop, &p->EdgeEraseRight, &p->EdgeEraseBottom};
    // Each edge is capped separately: 6000 becomes 5000, and 5000 or less stays as given.
    for (UINT16* e : edges) {
        if (*e > 5000)
            *e = 5000;
    }
    // Denoise is dropped in mode 4, and in mode 2 when Threshold is 0; mode 2 with a nonzero
    // threshold keeps it.
    if (p->Denoise && (p->colorMode == 4 || (p->colorMode == 2 && p->Threshold == 0))) {
        p->Denoise = 0;
        scani_debug_msg("%s::SetScanParameter: not support Denoise without BW\n", m_className);
    }
    // This has to precede the two tests below: a feeder job with AutoSize 2 falls back to 0 here,
    // and so keeps its AutoDeskew and its exact width.
    if (p->AutoSize == 2 && p->scanSrc != 0) {
        p->AutoSize = 0;
        scani_debug_msg("%s::SetScanParameter: ID card scan only on the flatbed\n", m_className);
    }
    if (p->AutoSize == 2)
        p->AutoDeskew = 0;
    // Rounds up to a multiple of 4: a width of 2550 becomes 2552, while 2552 stays.
    if (p->AutoSize != 0)
        p->Width = (p->Width + 3) / 4 * 4;
}

void CScannerBase::feederPaperSize(const tagScanParameter* p, int dpi, UINT32& inWidth, UINT32& inLength)
{
    // Outside mode 0 with a feeder source and a given paper size, the caller's width and length
    // are left untouched.
    if (p->PaperSize == 0 || p->colorMode != 0 || p->scanSrc == 0)
        return;
    int w = 0, h = 0;
    if (CImageEffect::GetPaperSize2(static_cast<int>(p->PaperSize), w, h) == 0) {
        // The division by 2540 takes the paper size as hundredths of a millimetre. At 300 dpi a
        // width of 21000 gives 2480.3, which the cast cuts to 2480.
        inWidth = static_cast<UINT32>(static_cast<float>(dpi) * (static_cast<float>(w) / 2540.0f));
        inLength = static_cast<UINT32>(static_cast<float>(dpi) * (static_cast<float>(h) / 2540.0f));
    }
}

void CScannerBase::setInputPage(UINT32 width, UINT32 length, int dpi)
{
    m_inWidth = static_cast<int>(width);
    // The device page is at least 96 lines long, whatever shorter length is asked for.
    m_inLength = static_cast<int>(length < 96 ? 96 : length);
    // Scaling is off by default; scaleFromDeviceResolution turns it on and must therefore run
    // after this method.
    m_bImageScale = false;
    m_nResMFP = dpi;
}

void CScannerBase::scaleFromDeviceResolution(int from, UINT32 width, int dpi)
{
    m_bImageScale = true;
    m_nResMFP = from;
    // The product is formed in 64 bits so that it cannot wrap, and dpi must not be zero. From 300
    // to 200 dpi, a width of 1700 becomes 2550 and is rounded up to 2552.
    m_inWidth = static_cast<int>((static_cast<UINT64>(width) * from / static_cast<UINT64>(dpi) + 3) / 4 * 4);
    // The length is converted in place from the value already held in m_inLength, so a second call
    // would scale it again.
    m_inLength = static_cast<int>(static_cast<UINT64>(m_inLength) * from / static_cast<UINT64>(dpi));
    m_iWidthMFP = m_inWidth;
    m_iLengthMFP = m_inLength;
}

UINT64 CScannerBase::outputPageBytes() const
{
    // Black and white is delivered at one bit per pixel.
    if (m_nColorMode == 0)
        return static_cast<UINT64>(m_outLenght) * static_cast<UINT64>((m_iLineBytesOut + 7) / 8);
    // Other modes already hold true byte counts in m_iLineBytesOut, whereas in mode 0 it counts
    // pixels and is divided by 8, rounding up.
    return static_cast<UINT64>(m_outLenght) * static_cast<UINT64>(m_iLineBytesOut);
}

UINT64 CScannerBase::rawPageBytes() const
{
    // No division by 8 here: raw lines in mode 0 still take one byte per pixel.
    return static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn);
}

UINT64 CScannerBase::pageBufferSize() const
{
    // One buffer serves both the raw and the scaled page, so the larger size wins. The scaled size
    // has a margin of 4 lines and 164 bytes per line: 2200 lines of 5100 bytes need 2204 * 5264 =
    // 11601856 bytes.
    UINT64 size = rawPageBufferSize();
    if (m_bImageScale) {
        UINT64 out = static_cast<UINT64>(m_outLenght + 4) * static_cast<UINT64>(m_iLineBytesOut + 164);
        if (out > size)
            size = out;
    }
    return size;
}

void CScannerBase::setWindowGeometry(int resX, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                                     int scanSrc, UINT32 widthMultiple)
{
    // The end corner is exclusive, and it must not lie before the start corner because the
    // subtraction is unsigned.
    m_outWidth = static_cast<int>(endX - startX);
    m_outLenght = static_cast<int>(endY - startY);
    // Only the device width is rounded up, so the output keeps the requested width. With a
    // multiple of 4, 1001 becomes 1004; the multiple must not be zero.
    m_inWidth = static_cast<int>((static_cast<UINT32>(m_outWidth) + widthMultiple - 1) / widthMultiple * widthMultiple);
    m_inLength = m_outLenght < 96 ? 96 : m_outLenght;
    m_nColorMode = colorMode;
    m_nScanSrc = scanSrc;
    m_nResolution = resX;
}

void CScannerBase::setWindowLayout(int scanSrc)
{
    // setLineLayout overwrites the depth in m_param, which belongs to the kept record, so it is
    // saved and put back around the call.
    const UINT8 keptDepth = m_param.BitsPerPixel;
    setLineLayout();
    m_param.BitsPerPixel = keptDepth;
    m_DataPoolToTwain.SetDataSize(outputPageBytes());
    m_DataPoolFormMFP.SetDataSize(rawPageBytes());
    if (scanSrc != 0) {
        m_DataPoolToTwain.SetScanSource(1);
        m_DataPoolFormMFP.SetScanSource(1);
    }
}

void CScannerBase::setLineLayout()
{
    switch (m_nColorMode) {
    // Black and white is counted at one byte per pixel on both sides, although its depth is 1;
    // outputPageBytes does the packing.
    case 0:
        m_iLineBytesIn = m_inWidth;
        m_iLineBytesOut = m_outWidth;
        m_nBitsPerPixel = 1;
        break;
    case 2:
        m_iLineBytesIn = m_inWidth;
        m_iLineBytesOut = m_outWidth;
        m_nBitsPerPixel = 8;
        break;
    default:
        // Input lines are padded to a multiple of 4 bytes and output lines are not: 850 pixels
        // give 2552 bytes in and 2550 bytes out.
        m_iLineBytesIn = ((3 * m_inWidth + 3) / 4) * 4;
        m_iLineBytesOut = 3 * m_outWidth;
        m_nBitsPerPixel = 24;
        break;
    }
    m_param.BitsPerPixel = static_cast<UINT8>(m_nBitsPerPixel);
    m_nImageDataSize = static_cast<UINT32>(static_cast<UINT64>(m_iLineBytesIn) * static_cast<UINT64>(m_inLength));
}

void CScannerBase::setAdjustParameter()
{
    // The record's four values (all, red, green, blue) of each group.
    auto channels = [](auto& group, const auto (&values)[4]) {
        // The array reference parameter accepts exactly four values, so a record field of another
        // length would not compile.
        group.All = values[0];
        group.R = values[1];
        group.G = values[2];
        group.B = values[3];
    };
    channels(m_adjust.Bright, m_param.Brightness);
    channels(m_adjust.Contrast, m_param.Contrast);
    channels(m_adjust.ColorCurve, m_param.ColorCurse);
    m_adjust.Descreen = m_param.iDescreen;
    m_adjust.ProcessLever = m_param.iFade;
    // A Gamma of 0 counts as not set and becomes 10.
    m_adjust.Gamma = m_param.Gamma != 0 ? m_param.Gamma : 10;
    m_adjust.Opposite = m_param.ImageOpposite;
    // Halftone takes precedence over the record's threshold and is marked by -1. Other colour
    // modes leave the Threshold member as it was.
    if (m_nColorMode == 0)
        m_adjust.Threshold = m_param.Halftone ? -1 : m_param.Threshold;
}

int CScannerBase::allocatePageBuffer(UINT64 size)
{
    if (m_pImageBuffer != nullptr)
        return ERROR_None;
    // The size is later kept in a 32-bit member, so anything above 0xFFFFFFFF is refused instead
    // of being cut; zero is refused too.
    if (size > 0xFFFFFFFFull || size == 0) {
        scani_debug_msg("%s::SetScanParameter:m_pImageBuffer(%d) == NULL\n", m_className, static_cast<int>(size));
        scani_debug_msg("%s::SetScanParameter: mERROR_NoEnoughMemory and Abort Scan\n", m_className);
        return ERROR_NoEnoughMemory;
    }
    m_pImageBuffer = allocatePageMemory(size);
    if (m_pImageBuffer == nullptr) {
        scani_debug_msg("%s::SetScanParameter:m_pImageBuffer(%d) == NULL\n", m_className, static_cast<int>(size));
        scani_debug_msg("%s::SetScanParameter: mERROR_NoEnoughMemory and Abort Scan\n", m_className);
        return ERROR_NoEnoughMemory;
    }
    // Recorded only once the memory is there, so a failed attempt leaves the old value.
    m_nImageBufferSize = static_cast<UINT32>(size);
    return ERROR_None;
}
