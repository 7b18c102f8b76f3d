// CTScanner and CTScanner_M: scan parameters, the job geometry, the settings record and the pool sizes.
#include <cmath>
#include <cstring>

#include "CScanner32.h"
#include "scani_debug.h"

namespace {

UINT32 roundUp4(UINT32 value)
{
    return (value + 3) / 4 * 4;
}

}  // namespace

int CScanner32::SetScanParameter(tagScanParameter* p)
{
    const char* N = m_className;
    const bool isM = m_family == ScannerFamily::M;
    if (p == nullptr)
        return ERROR_ParameterInvalid;
    if (m_state.load() == State_Start) {
        scani_debug_msg(isM ? "CTScanner_M::SetScanParameter: In scanning go out\n"
                            : "CTScanner:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
    }
    p->ScanDataType = 0;
    scani_debug_msg("%s::SetScanParameter:check ScanDataType to 0\n", N);
    scani_debug_msg("%s::SetScanParameter: scanSrc=%d, colorMode=%d, resX=%d, resY=%d, PaperSize=%d, startX=%d, "
                    "startY=%d, Width=%d, Height=%d, AutoSize=%d\n",
                    N, p->scanSrc, p->colorMode, p->resX, p->resY, static_cast<int>(p->PaperSize),
                    static_cast<int>(p->startX), static_cast<int>(p->startY), static_cast<int>(p->Width),
                    static_cast<int>(p->Height), p->AutoSize);
    if (!isM && m_state.load() == State_Start) {
        scani_debug_msg("CTScanner:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
    }
    const int dpi = p->resX;
    if (dpi <= 0) {
        // No geometry can be derived from a resolution of 0.
        return ERROR_ParameterInvalid;
    }

    correctParameters(p);

    memcpy(&m_param, p, sizeof m_param);
    m_outWidth = static_cast<int>(p->Width);
    m_outLenght = static_cast<int>(p->Height);
    m_nColorMode = p->colorMode;
    m_nScanSrc = p->scanSrc;
    m_nResolution = dpi;
    UINT32 inWidth = p->Width;
    UINT32 inLength = p->Height;
    if (isM) {
        feederPaperSize(p, dpi, inWidth, inLength);
        inWidth = roundUp4(inWidth);
    }
    setInputPage(inWidth, inLength, dpi);

    // Device resolution (CTScanner_M): scale from the next resolution the device has.
    if (isM) {
        const bool native = dpi == 75 || dpi == 150 || dpi == 300 || dpi == 600 || (dpi == 1200 && p->scanSrc == 0);
        if (!native) {
            int from;
            if (dpi <= 149)
                from = 150;
            else if (dpi <= 299)
                from = 300;
            else if (dpi <= 599)
                from = p->scanSrc == 0 ? 1200 : 600;
            else
                from = 600;
            scaleFromDeviceResolution(from, p->Width, dpi);
        }
    }

    // Settings record.
    m_settings.Resolution = static_cast<UINT32>(m_bImageScale ? m_nResMFP : dpi);
    switch (p->scanSrc) {
    case 0:
        m_settings.SourceFlags = 0x100;
        break;
    case 1:
        m_settings.SourceFlags = 0x200;
        break;
    case 2:
        m_settings.SourceFlags = isM ? 0x400 : 0x600;
        break;
    case 3:
        if (isM) {
            m_settings.SourceFlags = 0x300;
            m_bManualDuplex = true;
        }
        break;
    case 4:
        m_settings.SourceFlags = 0;
        break;
    default:
        break;
    }
    m_settings.ScanType = (p->colorMode != 0 && p->colorMode != 2) ? 1 : 0;

    // Scan window in hundredths of an inch.
    const float res = static_cast<float>(isM ? m_settings.Resolution : static_cast<UINT32>(dpi));
    INT64 left = static_cast<INT64>(static_cast<UINT64>(p->startX) * 100 / static_cast<UINT64>(dpi));
    INT64 top = static_cast<INT64>(static_cast<UINT64>(p->startY) * 100 / static_cast<UINT64>(dpi));
    INT64 right = static_cast<INT64>(std::ceil(static_cast<float>(m_inWidth) * 100.0f / res + static_cast<float>(left)));
    INT64 bottom = static_cast<INT64>(std::ceil(static_cast<float>(m_inLength) * 100.0f / res + static_cast<float>(top)));
    int32_t l = static_cast<int32_t>(left), t = static_cast<int32_t>(top), r = static_cast<int32_t>(right),
          b = static_cast<int32_t>(bottom);
    l = l < 0 ? 0 : l;
    t = t < 0 ? 0 : t;
    r = r < 0 ? 0 : r;
    b = b < 0 ? 0 : b;
    const int src = p->scanSrc;
    setScanWindow(l, t, r, b, src, (isM && m_bLongPageModel) ? 1400 : 1169);

    // Line layout.
    setLineLayout();
    if (isM && p->resX > 1200 &&
        static_cast<UINT64>(m_outLenght) * static_cast<UINT64>(m_iLineBytesOut) > 2048ull * 1024 * 1024)
        scani_debug_msg("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
                        static_cast<int>(static_cast<UINT64>(m_outLenght) * m_iLineBytesOut / 1024 / 1024), 2048,
                        p->resX);

    // Pools.
    m_DataPoolToTwain.SetDataSize(outputPageBytes());
    m_DataPoolFormMFP.SetDataSize(rawPageBytes());
    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetKovrelFlag(true);
    if (p->AutoSize || m_nColorMode == 8)
        m_DataPoolToTwain.SetAutoSize(1);
    char source = src != 0 ? 1 : 0;
    if (isM && src == 0 && p->ImageMerge)
        source = 1;
    m_DataPoolToTwain.SetScanSource(source);
    m_DataPoolFormMFP.SetScanSource(source);
    if (isM)
        m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn + 36));

    // Page buffer (CTScanner_M).
    if (isM) {
        const UINT64 k = m_nBitsPerPixel == 24 ? 3 : 1;
        UINT64 size = pageBufferSize();
        if (m_bImageScale && dpi >= 1200)
            size = static_cast<UINT64>(m_iLengthMFP + 4) * (static_cast<UINT64>(m_iWidthMFP) * k + 164);
        int ret = allocatePageBuffer(size);
        if (ret != ERROR_None)
            return ret;
    }
    setAdjustParameter();
    m_bJobParams = true;
    return ERROR_None;
}

// The window form: the area as two corners, nothing corrected or kept.
int CScanner32::SetScanParameter(int resX, int /*resY*/, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX,
                                 UINT32 endY, int /*reserved*/, int scanSrc)
{
    const bool isM = m_family == ScannerFamily::M;
    if (resX <= 0)
        return ERROR_ParameterInvalid;
    setWindowGeometry(resX, colorMode, startX, startY, endX, endY, scanSrc, 1);
    if (isM) {
        static const UINT32 kFlags[] = {0x100, 0x200, 0x400, 0x300, 0};
        if (scanSrc >= 0 && scanSrc <= 4)
            m_settings.SourceFlags = kFlags[scanSrc];
        if (scanSrc == 3)
            m_bManualDuplex = true;
    } else {
        if (scanSrc == 0 || scanSrc == 1 || scanSrc == 2 || scanSrc == 4) {
            static const UINT32 kFlags[] = {0x100, 0x200, 0x300, 0, 0x600};
            m_settings.SourceFlags = kFlags[scanSrc];
        }
    }
    m_settings.Resolution = static_cast<UINT32>(resX);
    m_settings.ScanType = (colorMode != 0 && colorMode != 2) ? 1 : 0;
    setWindowLayout(scanSrc);
    int32_t l = static_cast<int32_t>(startX * 100 / static_cast<UINT32>(resX));
    int32_t t = static_cast<int32_t>(startY * 100 / static_cast<UINT32>(resX));
    int32_t r = static_cast<int32_t>(endX * 100 / static_cast<UINT32>(resX));
    int32_t b = static_cast<int32_t>(endY * 100 / static_cast<UINT32>(resX));
    setScanWindow(l, t, r, b, scanSrc, 1169);
    return ERROR_None;
}

void CScanner32::setScanWindow(int32_t l, int32_t t, int32_t r, int32_t b, int src, int32_t longest)
{
    const bool isM = m_family == ScannerFamily::M;
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    const bool feederLimits = isM ? (src == 1 || src == 2 || src == 3) : (src == 1 || src == 2 || src == 4);
    const int32_t maxX = feederLimits ? 850 : 853;
    const int32_t maxY = feederLimits ? 1500 : longest;
    l = std::min(l, maxX);
    r = std::min(r, maxX);
    t = std::min(t, maxY);
    b = std::min(b, maxY);
    // A window narrower than a tenth of an inch grows by one.
    if (r - l <= 9) {
        if (r + 9 < (src == 1 ? 850 : 853))
            r += 10;
        else
            l -= 10;
    }
    if (b - t <= 9) {
        if (b + 9 < (src == 1 ? 1500 : longest))
            b += 10;
        else
            t -= 10;
    }
    m_settings.ScanWindow = SCAN_DIMENSIONS{t, l, b, r};
}
