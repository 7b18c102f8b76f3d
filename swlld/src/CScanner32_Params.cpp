// CTScanner and CTScanner_M: their steps of the scan parameters (geometry, settings record, pools).
#include <cmath>
#include <cstring>

#include "CScanner32.h"
#include "scani_debug.h"

namespace {

// The division drops the remainder, so 2481 becomes (2481 + 3) / 4 * 4 = 2484, while a multiple of
// 4 stays as it is.
UINT32 roundUp4(UINT32 value)
{
    return (value + 3) / 4 * 4;
}

}  // namespace

// A false return has two meanings: with result still ERROR_None a scan is running and the call is
// passed over, with ERROR_ParameterInvalid the resolution is unusable. The caller has to look at
// both values.
bool CScanner32::admitParameters(tagScanParameter* p, int& result)
{
    const char* N = m_className;
    const bool isM = m_family == ScannerFamily::M;
    result = ERROR_None;
    if (m_state.load() == State_Start) {
        scani_debug_msg(isM ? "CTScanner_M::SetScanParameter: In scanning go out\n"
                            : "CTScanner:::SetScanParameter: In scanning go out\n");
        return false;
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
        return false;
    }
    if (p->resX <= 0) {
        // No geometry can be derived from a resolution of 0.
        result = ERROR_ParameterInvalid;
        return false;
    }
    return true;
}

// The page the device delivers; CTScanner_M scans at the next resolution
// the device has and scales.
void CScanner32::setDevicePage(tagScanParameter* p)
{
    const int dpi = m_nResolution;
    UINT32 inWidth = p->Width;
    UINT32 inLength = p->Height;
    if (m_family != ScannerFamily::M) {
        setInputPage(inWidth, inLength, dpi);
        return;
    }
    feederPaperSize(p, dpi, inWidth, inLength);
    setInputPage(roundUp4(inWidth), inLength, dpi);
    // A resolution in this list needs no scaling, 1200 only with scanSrc 0. Any other value goes
    // on to the choice below.
    const bool native = dpi == 75 || dpi == 150 || dpi == 300 || dpi == 600 || (dpi == 1200 && p->scanSrc == 0);
    if (native)
        return;
    // 100 dpi is scanned at 150 and 200 dpi at 300, while 400 dpi takes 1200 with scanSrc 0 and
    // 600 with the other sources. Above 600 the page is scanned at 600 and scaled up.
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

// The settings record: resolution, source flags, scan type and the scan
// window in hundredths of an inch.
void CScanner32::fillJobSettings(tagScanParameter* p)
{
    const bool isM = m_family == ScannerFamily::M;
    const int dpi = m_nResolution;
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
        // Source 3 is set up for CTScanner_M alone. For CTScanner the flags already in the record
        // stay, as they do for an unknown source.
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

    // For a scaled CTScanner_M job the page size is divided by the device's resolution, but the
    // start offsets by the requested one. Start edges round down and end edges round up, so no
    // partial hundredth is lost: at 300 dpi, startX 150 and 1000 pixels give left 50 and right
    // ceil(333.3 + 50) = 384.
    const float res = static_cast<float>(isM ? m_settings.Resolution : static_cast<UINT32>(dpi));
    INT64 left = static_cast<INT64>(static_cast<UINT64>(p->startX) * 100 / static_cast<UINT64>(dpi));
    INT64 top = static_cast<INT64>(static_cast<UINT64>(p->startY) * 100 / static_cast<UINT64>(dpi));
    INT64 right = static_cast<INT64>(std::ceil(static_cast<float>(m_inWidth) * 100.0f / res + static_cast<float>(left)));
    INT64 bottom = static_cast<INT64>(std::ceil(static_cast<float>(m_inLength) * 100.0f / res + static_cast<float>(top)));
    int32_t l = static_cast<int32_t>(left), t = static_cast<int32_t>(top), r = static_cast<int32_t>(right),
          b = static_cast<int32_t>(bottom);
    // setScanWindow limits the edges only from above, so negative values have to be removed here.
    l = l < 0 ? 0 : l;
    t = t < 0 ? 0 : t;
    r = r < 0 ? 0 : r;
    b = b < 0 ? 0 : b;
    setScanWindow(l, t, r, b, p->scanSrc, (isM && m_bLongPageModel) ? 1400 : 1169);
}

// Both pools hold a page of the job (the output pool at one bit per pixel
// in black and white); CTScanner_M leaves room in the raw pool for the
// block records and fills both page by page for merged flatbed pages.
void CScanner32::sizePools(const tagScanParameter* p)
{
    const bool isM = m_family == ScannerFamily::M;
    if (isM && p->resX > 1200 &&
        static_cast<UINT64>(m_outLenght) * static_cast<UINT64>(m_iLineBytesOut) > 2048ull * 1024 * 1024)
        scani_debug_msg("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
                        static_cast<int>(static_cast<UINT64>(m_outLenght) * m_iLineBytesOut / 1024 / 1024), 2048,
                        p->resX);
    m_DataPoolToTwain.SetDataSize(outputPageBytes());
    m_DataPoolFormMFP.SetDataSize(rawPageBytes());
    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetKovrelFlag(true);
    if (p->AutoSize || m_nColorMode == 8)
        m_DataPoolToTwain.SetAutoSize(1);
    const int src = p->scanSrc;
    char source = src != 0 ? 1 : 0;
    if (isM && src == 0 && p->ImageMerge)
        source = 1;
    m_DataPoolToTwain.SetScanSource(source);
    m_DataPoolFormMFP.SetScanSource(source);
    // This replaces the size taken from rawPageBytes above. Each line gets 36 bytes on top of its
    // image data, so 3508 lines of 2480 bytes reserve 3508 * 2516 = 8,826,128 bytes.
    if (isM)
        m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn + 36));
}

// CTScanner_M: a raw page (or an output page when larger); pages scaled up
// to 1200 dpi or more need a whole page at the device's resolution.
// CTScanner allocates its page buffer per page.
bool CScanner32::jobPageBuffer(UINT64& size) const
{
    // With a false return size is left untouched, so the caller must not use it.
    if (m_family != ScannerFamily::M)
        return false;
    const UINT64 k = m_nBitsPerPixel == 24 ? 3 : 1;
    size = pageBufferSize();
    // The product is formed in 64 bits. For 6600 lines of 5100 pixels in 24-bit colour it is 6604
    // * (5100 * 3 + 164) = 102,124,256 bytes.
    if (m_bImageScale && m_nResolution >= 1200)
        size = static_cast<UINT64>(m_iLengthMFP + 4) * (static_cast<UINT64>(m_iWidthMFP) * k + 164);
    return true;
}

// fillWindowSettings divides by resX without a test of its own, so this check has to come first.
int CScanner32::admitWindow(int resX) const
{
    return resX <= 0 ? ERROR_ParameterInvalid : ERROR_None;
}

void CScanner32::fillWindowSettings(int resX, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                                    int scanSrc)
{
    if (m_family == ScannerFamily::M) {
        static const UINT32 kFlags[] = {0x100, 0x200, 0x400, 0x300, 0};
        // scanSrc is the index into the table, hence the range test. A value outside it keeps the
        // flags already stored.
        if (scanSrc >= 0 && scanSrc <= 4)
            m_settings.SourceFlags = kFlags[scanSrc];
        if (scanSrc == 3)
            m_bManualDuplex = true;
    } else {
        // Source 3 is left out: its 0 in the table only holds the place before source 4 and is not
        // stored.
        if (scanSrc == 0 || scanSrc == 1 || scanSrc == 2 || scanSrc == 4) {
            static const UINT32 kFlags[] = {0x100, 0x200, 0x300, 0, 0x600};
            m_settings.SourceFlags = kFlags[scanSrc];
        }
    }
    m_settings.Resolution = static_cast<UINT32>(resX);
    m_settings.ScanType = (colorMode != 0 && colorMode != 2) ? 1 : 0;
    // All four edges round down here, where fillJobSettings rounds the end edges up. An endX of
    // 2550 at 300 dpi gives 850.
    int32_t l = static_cast<int32_t>(startX * 100 / static_cast<UINT32>(resX));
    int32_t t = static_cast<int32_t>(startY * 100 / static_cast<UINT32>(resX));
    int32_t r = static_cast<int32_t>(endX * 100 / static_cast<UINT32>(resX));
    int32_t b = static_cast<int32_t>(endY * 100 / static_cast<UINT32>(resX));
    setScanWindow(l, t, r, b, scanSrc, 1169);
}

void CScanner32::setScanWindow(int32_t l, int32_t t, int32_t r, int32_t b, int src, int32_t longest)
{
    const bool isM = m_family == ScannerFamily::M;
    // Sorting the edges first keeps the differences below from being negative; a reversed window
    // would otherwise be taken for one that is too narrow.
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    // The caller's longest counts only for sources without feeder limits; the others end at 1500,
    // which is 15 inches.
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
