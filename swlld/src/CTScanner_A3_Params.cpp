// CTScanner_A3: its steps of the scan parameters (geometry, settings record, pools).
#include <algorithm>
#include <cstring>

#include "CTScanner_A3.h"
#include "scani_debug.h"

namespace {

bool isFeeder(int source)
{
    return source == 1 || source == 2 || source == 3;
}

UINT32 roundUp(UINT32 value, UINT32 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

int16_t clampToInt16(INT64 v)
{
    return static_cast<int16_t>(v);
}

}  // namespace

bool CTScanner_A3::admitParameters(tagScanParameter* p, int& result)
{
    scani_debug_msg("CTScanner_A3::SetScanParameter: scanSrc=%d, colorMode=%d, resX=%d, resY=%d, PaperSize=%d, "
                    "startX=%d, startY=%d, Width=%d, Height=%d, ScanDataType=%d, MixedSize=%d, AutoSize=%d\n",
                    p->scanSrc, p->colorMode, p->resX, p->resY, static_cast<int>(p->PaperSize),
                    static_cast<int>(p->startX), static_cast<int>(p->startY), static_cast<int>(p->Width),
                    static_cast<int>(p->Height), p->ScanDataType, p->MixedSize, p->AutoSize);
    if (m_state.load() == A3_State_Start) {
        scani_debug_msg("CTScanner_A3:::SetScanParameter: In scanning go out\n");
        result = ERROR_None;
        return false;
    }
    const int dpi = p->resX;
    if (dpi != 75 && dpi != 150 && dpi != 200 && dpi != 300 && dpi != 600 && dpi != 1200) {
        scani_debug_msg("CTScanner_A3:::SetScanParameter: Unsupport resolution(%d dpi)\n", dpi);
        m_nLastError.store(ERROR_ParameterInvalid);
        result = ERROR_ParameterInvalid;
        return false;
    }
    return true;
}

// Beyond the shared corrections: side-by-side pages erase 1 mm edges, mixed
// sizes go where the device refuses them, and the default size is set.
void CTScanner_A3::correctForDialect(tagScanParameter* p)
{
    const PlatformFacts& facts = this->facts();
    if (p->SideBySide)
        p->EdgeEraseLeft = p->EdgeEraseTop = p->EdgeEraseRight = p->EdgeEraseBottom = 100;
    if ((p->scanSrc == 0 || p->scanSrc == 4) && p->MixedSize && facts.has(Fact::RefusesFlatbedMixedSize)) {
        p->MixedSize = 0;
        scani_debug_msg("CTScanner_A3::SetScanParameter: flatbed don't support MixedSize\n");
    }
    m_bPushCustomSize =
        facts.has(Fact::PushPagesOfDeviceSize) && !p->MixedSize && p->PushScanFlag && p->Width == 0 && p->Height == 0;
    if (!pageFromDevice(p)) {
        if (p->Width == 0)
            p->Width = static_cast<UINT32>(11.7 * p->resX);
        if (p->Height == 0)
            p->Height = static_cast<UINT32>(17 * p->resX);
    }
}

bool CTScanner_A3::pageFromDevice(const tagScanParameter* p) const
{
    return p->MixedSize || m_bPushCustomSize;
}

// The page the device delivers, within the platform's largest and smallest
// page, and the resolution it scans at.
void CTScanner_A3::setDevicePage(tagScanParameter* p)
{
    const int dpi = m_nResolution;
    UINT32 inWidth = p->Width;
    UINT32 inLength = p->Height;
    if (pageFromDevice(p)) {
        // The device's page decides; the output pool holds the largest.
        m_outWidth = static_cast<int>(11.7 * dpi);
        m_outLenght = 17 * dpi;
    }
    feederPaperSize(p, dpi, inWidth, inLength);
    if (pageFromDevice(p)) {
        inWidth = static_cast<UINT32>(11.7 * dpi);
        inLength = static_cast<UINT32>(17 * dpi);
    }
    limitPageSize(p->scanSrc, inWidth, inLength);
    setInputPage(roundUp(inWidth, 4), inLength, dpi);
    const int from = deviceResolution(dpi, p->scanSrc);
    if (from != 0)
        scaleFromDeviceResolution(from, p->Width, dpi);
}

// The largest page of the platform, the smallest page of the source, and widths
// of whole 32-pixel groups where the device wants them.
void CTScanner_A3::limitPageSize(int source, UINT32& inWidth, UINT32& inLength) const
{
    const PlatformFacts& facts = this->facts();
    const UINT32 d = static_cast<UINT32>(m_nResolution);
    if (facts.largestPage.width != 0) {
        if (inWidth > d * facts.largestPage.width / 100)
            inWidth = d * facts.largestPage.width / 100;
        if (!isFeeder(source) && inLength > d * facts.largestPage.length / 100)
            inLength = d * facts.largestPage.length / 100;
    }
    const UINT32 minWidth = source == 0 ? d * 40 / 100 : d * 413 / 100;
    const UINT32 minLength = source == 0 ? d * 40 / 100 : d * 582 / 100;
    if (inWidth < minWidth) {
        scani_debug_msg("Image m_inWidth(%d) is too small, and check to %d\n", static_cast<int>(inWidth),
                        static_cast<int>(minWidth));
        inWidth = minWidth;
    }
    if (inLength < minLength) {
        scani_debug_msg("Image m_inLength(%d) is too small, and check to %d\n", static_cast<int>(inLength),
                        static_cast<int>(minLength));
        inLength = minLength;
    }
    if (facts.has(Fact::WidthIn32Pixels)) {
        inWidth = roundUp(inWidth, 32);
        if (inWidth > d * facts.largestPage.width / 100)
            inWidth = (d * facts.largestPage.width / 100) / 32 * 32;
    }
}

// The resolution the device scans at for dpi (0: dpi itself).
int CTScanner_A3::deviceResolution(int dpi, int source) const
{
    const DeviceResolutions& resolutions = facts().deviceResolutions;
    switch (dpi) {
    case 75:
        return resolutions.for75;
    case 150:
        return resolutions.for150;
    case 200:
        return resolutions.for200;
    case 1200:
        return source != 0 ? 600 : resolutions.for1200Flatbed;
    default:
        return 0;
    }
}

// The settings fields, the scan window and the media code.
void CTScanner_A3::fillJobSettings(tagScanParameter* p)
{
    fillSettingsFields(p);
    const SCAN_DIMENSIONS_A3 window = deviceWindow(p);
    m_settings.ScanWindow = window;
    m_settings.ScannableArea = m_settings.ScanWindow;
    m_settings.MediaType = mediaType(p, window);
}

// The fields of the settings record.
void CTScanner_A3::fillSettingsFields(tagScanParameter* p)
{
    const PlatformFacts& facts = this->facts();
    if (facts.has(Fact::DeviceCorrectsColour)) {
        static const UINT8 kDocumentType[] = {0, 2, 3, 1};
        if (p->ColorCorrection >= 1 && p->ColorCorrection <= 3)
            m_settings.DocumentType = kDocumentType[p->ColorCorrection];
    }
    if (m_bCardScanModel && p->AutoSize == 2)
        m_settings.CardScanMode = 1;
    m_settings.MixedSize = p->MixedSize;
    m_settings.ImageMerge = p->ImageMerge;
    m_settings.DataType = 14;
    m_settings.CompressMode = 1;
    if (p->ScanDataType == 1) {
        m_settings.DataType = 0;
        m_settings.CompressMode = 0;
    }
    if (p->ScanDataType > 2) {
        p->ScanDataType = 0;
        scani_debug_msg("CTScanner_A3::SetScanParameter:check ScanDataType to 0\n");
    }
    if (p->SideBySide)
        m_settings.SideBySide = 1;
    setSettingsSource(p);
    if (p->colorMode == 0) {
        m_settings.ScanType = facts.bwScanType;
        m_settings.BitsPerPixel = 8;
        if (p->AutoSize == 2) {
            m_settings.ScanType = 2;
            m_settings.BitsPerPixel = 24;
        }
    } else if (p->colorMode == 2) {
        m_settings.ScanType = 1;
        m_settings.BitsPerPixel = 8;
    } else {
        m_settings.ScanType = 2;
        m_settings.BitsPerPixel = 24;
    }
    m_settings.Resolution = MapDPI2Index(m_bImageScale ? m_nResMFP : m_nResolution);
}

// The device source of the job; the flatbed and the automatic source keep
// mixed sizes only where the platform allows them.
void CTScanner_A3::setSettingsSource(tagScanParameter* p)
{
    auto noMixedSize = [&](const char* why) {
        if (!facts().has(Fact::FlatbedMixedSize) && p->MixedSize) {
            p->MixedSize = 0;
            m_settings.MixedSize = 0;
            scani_debug_msg("%s", why);
        }
    };
    switch (p->scanSrc) {
    case 0:
        m_settings.Source = 1;
        noMixedSize("CTScanner_A3::SetScanParameter: SCANSRC_FLATBED don't support MixedSize\n");
        break;
    case 1:
        m_settings.Source = 2;
        break;
    case 2:
        m_settings.Source = facts().duplexSourceCode;
        break;
    case 3:
        m_settings.Source = 3;
        m_settings.ManualDuplex = 1;
        m_bManualDuplex = true;
        break;
    case 4:
        m_settings.Source = 0;
        noMixedSize("CTScanner_A3::SetScanParameter: SCANSRC_AUTO don't support MixedSize\n");
        break;
    case 5:
        m_settings.Source = 7;
        break;
    case 6:
        m_settings.Source = 8;
        break;
    default:
        break;
    }
}

// The scan window in device pixels, in order, and, where the platform asks for
// it, within the source's area and at least a tenth of an inch wide and long.
SCAN_DIMENSIONS_A3 CTScanner_A3::deviceWindow(const tagScanParameter* p) const
{
    const UINT32 d = static_cast<UINT32>(m_nResolution);
    UINT64 x = p->startX, y = p->startY;
    if (m_bImageScale) {
        x = x * static_cast<UINT64>(m_nResMFP) / d;
        y = y * static_cast<UINT64>(m_nResMFP) / d;
    }
    int32_t left = std::max<int32_t>(0, clampToInt16(static_cast<INT64>(x)));
    int32_t top = std::max<int32_t>(0, clampToInt16(static_cast<INT64>(y)));
    int32_t right = std::max<int32_t>(0, clampToInt16(static_cast<INT64>(x) + m_inWidth));
    int32_t bottom = std::max<int32_t>(0, clampToInt16(static_cast<INT64>(y) + m_inLength));
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (facts().has(Fact::WindowWithinArea)) {
        const int32_t R = m_nResMFP;
        const int32_t maxX = isFeeder(p->scanSrc) ? R * 850 / 100 : R * 853 / 100;
        const int32_t maxY = isFeeder(p->scanSrc) ? R * 15 : R * 1169 / 100;
        left = std::min(left, maxX);
        right = std::min(right, maxX);
        top = std::min(top, maxY);
        bottom = std::min(bottom, maxY);
        const bool sheetSource = p->scanSrc == 0 || p->scanSrc == 4;
        const int32_t widthLimit = sheetSource ? R * 853 / 100 : R * 850 / 100;
        const int32_t lengthLimit = sheetSource ? R * 1169 / 100 : R * 15;
        if (right - left < R / 10) {
            if (right + R / 10 <= widthLimit)
                right += R / 10;
            else
                left -= R / 10;
        }
        if (bottom - top < R / 10) {
            if (bottom + R / 10 <= lengthLimit)
                bottom += R / 10;
            else
                top -= R / 10;
        }
    }
    SCAN_DIMENSIONS_A3 window = m_settings.ScanWindow;
    window.Left = static_cast<int16_t>(left);
    window.Top = static_cast<int16_t>(top);
    window.Right = static_cast<int16_t>(right);
    window.Bottom = static_cast<int16_t>(bottom);
    return window;
}

// The media code of the record, or of the page size at the device's resolution;
// 0 for a window away from the top left corner; the device reads 0 and 18 the
// other way round.
UINT8 CTScanner_A3::mediaType(const tagScanParameter* p, const SCAN_DIMENSIONS_A3& window) const
{
    int media = static_cast<int>(p->PaperSize & 0xFF);
    if (media == 0)
        media = CImageEffect::GetPaperSize(m_inWidth, m_inLength, m_bImageScale ? m_nResMFP : p->resX);
    if (window.Top > 0 || window.Left > 0)
        media = 0;
    if (facts().has(Fact::DropsMediaCodes32To35) && media >= 32 && media <= 35)
        media = 0;
    if (media == 0)
        media = 18;
    else if (media == 18)
        media = 0;
    return static_cast<UINT8>(media);
}

// The output pool holds a whole page (at one bit per pixel in black and
// white), enlarged by the scale rate; the raw pool a raw page.
void CTScanner_A3::sizePools(const tagScanParameter* p)
{
    const bool push = (p->PushScanFlag || m_bPushCustomSize) && facts().has(Fact::PushPagesOfDeviceSize);
    const UINT64 bwSize = static_cast<UINT64>(m_outLenght + 32) * static_cast<UINT64>((m_iLineBytesOut + 96) / 8);
    const UINT64 plainSize = outputPageBytes();
    if (m_nColorMode == 0) {
        m_DataPoolToTwain.SetAutoSize(1);
        m_DataPoolToTwain.SetDataSize(bwSize);
    } else {
        m_DataPoolToTwain.SetDataSize(plainSize);
    }
    if (p->ImageScaleRate > 100) {
        const float f = static_cast<float>(p->ImageScaleRate) / 100.0f;
        if (m_nColorMode == 0) {
            m_DataPoolToTwain.SetAutoSize(1);
            m_DataPoolToTwain.SetDataSize(static_cast<UINT64>(f * f * static_cast<float>(bwSize)));
        } else {
            m_DataPoolToTwain.SetDataSize(static_cast<UINT64>(f * f * static_cast<float>(plainSize)));
        }
    } else if (p->ImageScaleRate <= 99) {
        m_DataPoolToTwain.SetAutoSize(1);
    }
    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetKovrelFlag(true);
    if (p->MixedSize || p->AutoSize || m_nColorMode == 8 || push) {
        m_DataPoolToTwain.SetAutoSize(1);
        if (push)
            m_DataPoolToTwain.SetDataSize(static_cast<UINT64>(m_outLenght + 32) *
                                          static_cast<UINT64>(m_iLineBytesOut + 96));
    }
    m_DataPoolFormMFP.SetDataSize(rawPageBytes());
    m_DataPoolFormMFP.SetAutoSize(1);
    setPoolSources(p);
}

// Feeder jobs fill both pools page by page, and so do flatbed jobs whose
// pages are merged; flatbed jobs leave room in the raw pool for the block
// records.
void CTScanner_A3::setPoolSources(const tagScanParameter* p)
{
    if (p->scanSrc != 0) {
        m_DataPoolToTwain.SetScanSource(1);
        m_DataPoolFormMFP.SetScanSource(1);
        return;
    }
    const char source = p->ImageMerge ? 1 : 0;
    m_DataPoolToTwain.SetScanSource(source);
    m_DataPoolFormMFP.SetScanSource(source);
    m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn + 36));
    if (facts().has(Fact::LargeRawFlatbedPool) && m_settings.DataType == 0 && m_nResMFP == 1200) {
        const double k = m_nBitsPerPixel == 24 ? 3 : 1;
        m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>((36 + 11.7 * 1200 * k) * (1200 * 16.54)));
    }
}

// A raw page (or an output page when larger); pages scaled up to 1200 dpi
// need the largest page at the device's resolution.
bool CTScanner_A3::jobPageBuffer(UINT64& size) const
{
    const UINT64 k = m_nBitsPerPixel == 24 ? 3 : 1;
    size = pageBufferSize();
    if (m_bImageScale && m_nResolution >= 1200)
        size = static_cast<UINT64>((17.0 * m_nResMFP + 4) * (11.7 * m_nResMFP * k + 36 + 128));
    return true;
}

void CTScanner_A3::parametersTaken()
{
    m_bParamSet = true;
}

int CTScanner_A3::admitWindow(int) const
{
    return ERROR_None;
}

void CTScanner_A3::fillWindowSettings(int resX, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX, UINT32 endY,
                                      int scanSrc)
{
    static const UINT8 kSource[] = {1, 2, 4, 2, 0, 7, 8};
    if (scanSrc >= 0 && scanSrc <= 6) {
        m_settings.Source = kSource[scanSrc];
        if (scanSrc == 3)
            m_settings.ManualDuplex = 1;
    }
    m_settings.DataType = 0;
    m_settings.ScanType = colorMode == 0 ? 1 : colorMode == 2 ? 1 : 2;
    m_settings.BitsPerPixel = colorMode == 0 || colorMode == 2 ? 8 : 24;
    m_settings.Resolution = MapDPI2Index(resX);
    m_settings.ScanWindow.Left = static_cast<int16_t>(startX);
    m_settings.ScanWindow.Top = static_cast<int16_t>(startY);
    m_settings.ScanWindow.Right = static_cast<int16_t>(endX);
    m_settings.ScanWindow.Bottom = static_cast<int16_t>(endY);
    m_settings.ScannableArea = m_settings.ScanWindow;
}
