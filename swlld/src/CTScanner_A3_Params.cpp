// CTScanner_A3: scan parameters, the job geometry, the settings record and the pool sizes.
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

int CTScanner_A3::SetScanParameter(tagScanParameter* p)
{
    if (p == nullptr)
        return ERROR_ParameterInvalid;
    scani_debug_msg("CTScanner_A3::SetScanParameter: scanSrc=%d, colorMode=%d, resX=%d, resY=%d, PaperSize=%d, "
                    "startX=%d, startY=%d, Width=%d, Height=%d, ScanDataType=%d, MixedSize=%d, AutoSize=%d\n",
                    p->scanSrc, p->colorMode, p->resX, p->resY, static_cast<int>(p->PaperSize),
                    static_cast<int>(p->startX), static_cast<int>(p->startY), static_cast<int>(p->Width),
                    static_cast<int>(p->Height), p->ScanDataType, p->MixedSize, p->AutoSize);
    if (m_state.load() == A3_State_Start) {
        scani_debug_msg("CTScanner_A3:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
    }
    const int dpi = p->resX;
    if (dpi != 75 && dpi != 150 && dpi != 200 && dpi != 300 && dpi != 600 && dpi != 1200) {
        scani_debug_msg("CTScanner_A3:::SetScanParameter: Unsupport resolution(%d dpi)\n", dpi);
        m_nLastError.store(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    const PlatformFacts& facts = this->facts();

    // 3. Corrections of the caller's record; side-by-side pages erase 1 mm edges.
    correctParameters(p);
    if (p->SideBySide)
        p->EdgeEraseLeft = p->EdgeEraseTop = p->EdgeEraseRight = p->EdgeEraseBottom = 100;
    if ((p->scanSrc == 0 || p->scanSrc == 4) && p->MixedSize && facts.refusesFlatbedMixedSize) {
        p->MixedSize = 0;
        scani_debug_msg("CTScanner_A3::SetScanParameter: flatbed don't support MixedSize\n");
    }
    m_bPushCustomSize =
        facts.pushPagesOfDeviceSize && !p->MixedSize && p->PushScanFlag && p->Width == 0 && p->Height == 0;
    const bool pageFromDevice = p->MixedSize || m_bPushCustomSize;
    if (!pageFromDevice) {
        if (p->Width == 0)
            p->Width = static_cast<UINT32>(11.7 * dpi);
        if (p->Height == 0)
            p->Height = static_cast<UINT32>(17 * dpi);
    }

    // 4., 5. Kept copy and members.
    memcpy(&m_param, p, sizeof m_param);
    m_outWidth = static_cast<int>(p->Width);
    m_outLenght = static_cast<int>(p->Height);
    if (pageFromDevice) {
        m_outWidth = static_cast<int>(11.7 * dpi);
        m_outLenght = 17 * dpi;
    }
    m_nColorMode = p->colorMode;
    m_nScanSrc = p->scanSrc;
    m_nResolution = dpi;
    UINT32 inWidth = p->Width;
    UINT32 inLength = p->Height;

    // 6. Paper size of a black-and-white feeder scan.
    feederPaperSize(p, dpi, inWidth, inLength);
    // 7.
    if (pageFromDevice) {
        inWidth = static_cast<UINT32>(11.7 * dpi);
        inLength = static_cast<UINT32>(17 * dpi);
    }
    // 8. Largest page.
    const UINT32 d = static_cast<UINT32>(dpi);
    if (facts.maxWidth != 0) {
        if (inWidth > d * facts.maxWidth / 100)
            inWidth = d * facts.maxWidth / 100;
        if (!isFeeder(p->scanSrc) && inLength > d * facts.maxLength / 100)
            inLength = d * facts.maxLength / 100;
    }
    // 9. Smallest page.
    const UINT32 minWidth = p->scanSrc == 0 ? d * 40 / 100 : d * 413 / 100;
    const UINT32 minLength = p->scanSrc == 0 ? d * 40 / 100 : d * 582 / 100;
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
    // 10.
    if (facts.widthIn32Pixels) {
        inWidth = roundUp(inWidth, 32);
        if (inWidth > d * facts.maxWidth / 100)
            inWidth = (d * facts.maxWidth / 100) / 32 * 32;
    }
    // 11.
    setInputPage(roundUp(inWidth, 4), inLength, dpi);

    // 12. Device resolution.
    int from = 0;
    const DeviceResolutions& resolutions = facts.deviceResolutions;
    switch (dpi) {
    case 75:
        from = resolutions.for75;
        break;
    case 150:
        from = resolutions.for150;
        break;
    case 200:
        from = resolutions.for200;
        break;
    case 1200:
        from = p->scanSrc != 0 ? 600 : resolutions.for1200Flatbed;
        break;
    default:
        break;
    }
    if (from != 0)
        scaleFromDeviceResolution(from, p->Width, dpi);

    // 13. Settings fields.
    if (facts.deviceCorrectsColour) {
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
    auto noMixedSize = [&](const char* why) {
        if (!facts.flatbedMixedSize && p->MixedSize) {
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
        m_settings.Source = facts.duplexSourceCode;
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
    m_settings.Resolution = MapDPI2Index(m_bImageScale ? m_nResMFP : dpi);

    // 14. Scan window in device pixels.
    UINT64 x = p->startX, y = p->startY;
    if (m_bImageScale) {
        x = x * static_cast<UINT64>(m_nResMFP) / d;
        y = y * static_cast<UINT64>(m_nResMFP) / d;
    }
    int32_t left = clampToInt16(static_cast<INT64>(x));
    int32_t top = clampToInt16(static_cast<INT64>(y));
    int32_t right = clampToInt16(static_cast<INT64>(x) + m_inWidth);
    int32_t bottom = clampToInt16(static_cast<INT64>(y) + m_inLength);
    auto tidy = [&]() {
        if (left < 0)
            left = 0;
        if (top < 0)
            top = 0;
        if (right < 0)
            right = 0;
        if (bottom < 0)
            bottom = 0;
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    };
    tidy();

    // 15. Window limits.
    if (facts.windowWithinArea) {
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
    m_settings.ScanWindow.Left = static_cast<int16_t>(left);
    m_settings.ScanWindow.Top = static_cast<int16_t>(top);
    m_settings.ScanWindow.Right = static_cast<int16_t>(right);
    m_settings.ScanWindow.Bottom = static_cast<int16_t>(bottom);
    m_settings.ScannableArea = m_settings.ScanWindow;

    // 16. Media code.
    int media = static_cast<int>(p->PaperSize & 0xFF);
    if (media == 0)
        media = CImageEffect::GetPaperSize(m_inWidth, m_inLength, m_bImageScale ? m_nResMFP : p->resX);
    if (top > 0 || left > 0)
        media = 0;
    if (facts.dropsMediaCodes32To35 && media >= 32 && media <= 35)
        media = 0;
    if (media == 0)
        media = 18;
    else if (media == 18)
        media = 0;
    m_settings.MediaType = static_cast<UINT8>(media);

    // 17. Line layout.
    setLineLayout();

    // 18. Output pool.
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
    const bool push13 = (p->PushScanFlag || m_bPushCustomSize) && facts.pushPagesOfDeviceSize;
    if (p->MixedSize || p->AutoSize || m_nColorMode == 8 || push13) {
        m_DataPoolToTwain.SetAutoSize(1);
        if (push13)
            m_DataPoolToTwain.SetDataSize(static_cast<UINT64>(m_outLenght + 32) *
                                          static_cast<UINT64>(m_iLineBytesOut + 96));
    }

    // 19., 20. Raw pool.
    m_DataPoolFormMFP.SetDataSize(rawPageBytes());
    m_DataPoolFormMFP.SetAutoSize(1);
    if (p->scanSrc != 0) {
        m_DataPoolToTwain.SetScanSource(1);
        m_DataPoolFormMFP.SetScanSource(1);
    } else {
        const char source = p->ImageMerge ? 1 : 0;
        m_DataPoolToTwain.SetScanSource(source);
        m_DataPoolFormMFP.SetScanSource(source);
        m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>(m_inLength) * static_cast<UINT64>(m_iLineBytesIn + 36));
        if (facts.largeRawFlatbedPool && m_settings.DataType == 0 && m_nResMFP == 1200) {
            const double k = m_nBitsPerPixel == 24 ? 3 : 1;
            m_DataPoolFormMFP.SetDataSize(static_cast<UINT64>((36 + 11.7 * 1200 * k) * (1200 * 16.54)));
        }
    }

    // 21. Page buffer.
    const UINT64 k = m_nBitsPerPixel == 24 ? 3 : 1;
    UINT64 bufferSize = pageBufferSize();
    if (m_bImageScale && dpi >= 1200)
        bufferSize = static_cast<UINT64>((17.0 * m_nResMFP + 4) * (11.7 * m_nResMFP * k + 36 + 128));
    int ret = allocatePageBuffer(bufferSize);
    if (ret != ERROR_None)
        return ret;

    // 22., 23.
    setAdjustParameter();
    m_bParamSet = true;
    m_bJobParams = true;
    return ERROR_None;
}

// The window form: the area as two corners, nothing corrected or kept.
int CTScanner_A3::SetScanParameter(int resX, int /*resY*/, int colorMode, UINT32 startX, UINT32 startY, UINT32 endX,
                                   UINT32 endY, int /*reserved*/, int scanSrc)
{
    setWindowGeometry(resX, colorMode, startX, startY, endX, endY, scanSrc, 32);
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
    setWindowLayout(scanSrc);
    m_settings.ScanWindow.Left = static_cast<int16_t>(startX);
    m_settings.ScanWindow.Top = static_cast<int16_t>(startY);
    m_settings.ScanWindow.Right = static_cast<int16_t>(endX);
    m_settings.ScanWindow.Bottom = static_cast<int16_t>(endY);
    m_settings.ScannableArea = m_settings.ScanWindow;
    return ERROR_None;
}
