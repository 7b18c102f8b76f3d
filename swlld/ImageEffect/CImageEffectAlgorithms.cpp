// Entry points of the engine into the OpenCV page algorithms: each fills the
// algorithm's record from the page record, calls it and writes the result back.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "AutoCrop.h"
#include "BlankPageDetect.h"
#include "CImageEffect.h"
#include "ColorCorrection.h"
#include "ColorDetect.h"
#include "Deskew.h"
#include "EngineRefusal.h"
#include "IDCardScan.h"
#include "NoiseRemove.h"
#include "PlatformFacts.h"
#include "scani_debug.h"

namespace {

constexpr UINT32 kMaxResolution = 1199;  // above it the algorithms are not run
constexpr float kNoiseCloseSizeMm = 1.6f;

int channelsOf(const ImageInfo& info)
{
    return info.BitsPerPixel == 24 ? 3 : (info.BitsPerPixel == 8 ? 1 : 0);
}

// Row length without padding, which may be less than the page's stride: a 24-bit row of 101 pixels
// gives 303 even when ImageLineBytes is 304.
UINT32 lineByteOf(const ImageInfo& info)
{
    return info.BitsPerPixel == 24 ? 3 * info.ImageWidth : info.ImageWidth;
}

UINT32 byteSizeOf(const ImageInfo& info)
{
    return info.ImageLineBytes * info.ImageHeight;
}

// A zeroed algorithm record holding the page's common fields.
template <typename Record>
Record recordOf(const ImageInfo& info)
{
    Record r;
    // Clearing bytewise requires Record to be a plain struct. Fields beyond the common ones, such
    // as resolution and threshold, are 0 until the caller sets them.
    memset(&r, 0, sizeof(r));
    r.inputDataHeight = info.ImageHeight;
    r.inputDataWidth = info.ImageWidth;
    r.inputDataChannels = static_cast<decltype(r.inputDataChannels)>(channelsOf(info));
    r.inputDataLineByte = lineByteOf(info);
    r.inputDataByteSize = byteSizeOf(info);
    return r;
}

IMG_INFO makeImgInfo(const ImageInfo& info, UINT8 thre)
{
    IMG_INFO r = recordOf<IMG_INFO>(info);
    r.inputDataDPI = info.iResolution;
    r.thre = thre;
    return r;
}

// Whether the record's rows hold their pixels: the algorithms read
// ImageWidth pixels per row, so a shorter stride would reach past the buffer.
bool rowsHoldPixels(const ImageInfo& info)
{
    // Widened to 64 bits so that w * 3 cannot wrap and let a row that is too short pass.
    const UINT64 w = info.ImageWidth;
    if (info.BitsPerPixel == 24)
        return w * 3 <= info.ImageLineBytes;
    if (info.BitsPerPixel == 8)
        return w <= info.ImageLineBytes;
    return (w + 7) / 8 <= info.ImageLineBytes;
}

// Page buffer size in bytes, the limit of every result written back.
UINT64 pageBytes(const ImageInfo& info)
{
    return static_cast<UINT64>(info.ImageLineBytes) * info.ImageHeight;
}

constexpr const char* kHighResLog = "resolution is 1200, Unsupport\n";

// Pages the algorithms do not take: one above the resolution limit is left
// as it is (no highResLog: no limit), one whose rows do not hold their pixels
// is refused. Gives the code the caller returns at once, if any.
std::optional<UINT8> pageNotTaken(const char* name, const ImageInfo& info, const char* highResLog)
{
    // This test comes before the row test, so a page above the limit returns ERROR_None whatever
    // its stride. Methods with an outLen then return without writing it, so their callers need a
    // sensible value in it beforehand.
    if (highResLog != nullptr && info.iResolution > kMaxResolution) {
        scani_debug_msg("%s", highResLog);
        return ERROR_None;
    }
    if (!rowsHoldPixels(info))
        return refuseInvalidParameter(name);
    return std::nullopt;
}

// The working buffer of an algorithm call (at least one byte); null, logged,
// when memory is short.
UINT8* scratchFor(const char* name, UINT64 bytes)
{
    // malloc(0) may return null, which would look like a lack of memory; asking for at least one
    // byte keeps the two apart. The caller frees the buffer.
    UINT8* scratch = static_cast<UINT8*>(malloc(bytes > 0 ? bytes : 1));
    if (scratch == nullptr)
        scani_debug_msg("CImageEffect::%s: memory on enough\n", name);
    return scratch;
}

}  // namespace

// The answer goes to *isBlank, which is 0 from the start, so a page that is skipped for its
// resolution or fails in the algorithm counts as not blank.
UINT8 CImageEffect::DetectBlankPage(ImageInfo& info, UINT8* data, UINT32* isBlank)
{
    scani_debug_msg("-->CImageEffect::DetectBlankPage()\n");
    if (data == nullptr || isBlank == nullptr)
        return refuseNullPointer("DetectBlankPage");
    *isBlank = 0;
    if (const auto stop = pageNotTaken("DetectBlankPage", info, kHighResLog))
        return *stop;
    IMG_INFO_BLANKPAGE r = recordOf<IMG_INFO_BLANKPAGE>(info);
    r.inputDataDPI = info.iResolution;
    // The page's own threshold wins when it is 0 to 255. A larger one means none is set, and the
    // platform's value is used instead: 128 stays 128, while 256 selects the platform value.
    if (info.Threshold <= 255)
        r.thre = static_cast<UINT8>(info.Threshold);
    else
        r.thre = platformFacts(static_cast<UINT8>(m_iDevicePlatform)).blankPageThreshold;
    int status = 0;
    const int rc = blankPageDetect(data, &r, &status);
    if (rc != 0) {
        scani_debug_msg("the DetectBlankPage iRtn=%d\n", rc);
        return ERROR_ImageProcessFailed;
    }
    *isBlank = static_cast<UINT32>(status);
    scani_debug_msg("status=%d\n", status);
    scani_debug_msg("DetectBlankPage--------->\n");
    return ERROR_None;
}

// *isColor is set to 1 before the page is examined, so a page over the resolution limit is
// reported as 1 with ERROR_None. The same 1 stays when the algorithm fails.
UINT8 CImageEffect::DetectColor(ImageInfo& info, UINT8* data, int* isColor)
{
    scani_debug_msg("-->CImageEffect::DetectColor()\n");
    if (data == nullptr || isColor == nullptr)
        return refuseNullPointer("DetectColor");
    *isColor = 1;
    if (const auto stop = pageNotTaken("DetectColor", info, kHighResLog))
        return *stop;
    IMG_INFO_ACS r = recordOf<IMG_INFO_ACS>(info);
    // Grey pages are handed over with channel count 0 as well.
    r.inputDataChannels = info.BitsPerPixel == 24 ? 3 : 0;
    r.inputDataByteSize = r.inputDataHeight * r.inputDataLineByte;
    r.aACSThres[0] = 20;
    r.aACSThres[1] = 20;
    r.aACSThres[2] = 250;
    r.aACSThres[3] = 10;
    r.aBlockSize[0] = 2;
    r.aBlockSize[1] = 3;
    r.bLogoDetectionEn = 1;
    int status = 1;
    const int rc = acsFir_new(data, &r, &status);
    if (rc != 0) {
        scani_debug_msg("the DetectColor iRtn=%d\n", rc);
        return ERROR_ImageProcessFailed;
    }
    *isColor = status;
    scani_debug_msg("DetectColor::status=%d\n", status);
    scani_debug_msg("DetectColor()--------->\n");
    return ERROR_None;
}

// Works in two passes: getScanCropSize finds the crop's size, then getScanCropImage writes the
// crop to scratch. Only when the rounded result is known to fit is the page overwritten and info
// changed, so an error return leaves info as it was.
UINT8 CImageEffect::AutoCrop(ImageInfo& info, UINT8* data, UINT64* outLen)
{
    scani_debug_msg("-->CImageEffect::AutoCrop()\n");
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("AutoCrop");
    if (const auto stop = pageNotTaken("AutoCrop", info, kHighResLog))
        return *stop;
    IMG_INFO r = makeImgInfo(info, platformFacts(static_cast<UINT8>(m_iDevicePlatform)).autoCropThreshold);
    scani_debug_msg("IMGInfo:: inputDataByteSize=%d, inputDataResloution=%d, inputDataHeight=%d, inputDataWidth=%d, "
                    "inputDataChannels=%d, InputDataLineByte=%d,thre=%d\n",
                    r.inputDataByteSize, r.inputDataDPI, r.inputDataHeight, r.inputDataWidth, r.inputDataChannels,
                    r.inputDataLineByte, r.thre);
    CROP_IMG_INFO crop;
    memset(&crop, 0, sizeof(crop));
    crop.cropImgHeight = info.ImageHeight;
    crop.cropImgWidth = info.ImageWidth;
    crop.cropImgChannels = r.inputDataChannels;
    crop.cropImgLineByte = info.ImageLineBytes;
    crop.cropImgByteSize = byteSizeOf(info);

    int rc = getScanCropSize(data, &r, &crop);
    if (rc != 0) {
        scani_debug_msg("the getScanCropSize iRtn=%d\n", rc);
        return ERROR_ImageProcessFailed;
    }
    // An empty crop and one as large as the page both end in ERROR_ImageProcessFailed, so this
    // code also stands for a page with nothing to crop. The height test also protects the division
    // that follows.
    if (crop.cropImgByteSize == 0 || crop.cropImgHeight == 0 ||
        (crop.cropImgWidth == info.ImageWidth && crop.cropImgHeight == info.ImageHeight)) {
        scani_debug_msg("AutoCrop--------->\n");
        return ERROR_ImageProcessFailed;
    }
    // The crop's stride is derived from its size and height, not from its width, so padding in the
    // rows is taken into account: 30400 bytes in 100 rows give 304.
    const UINT64 cropRow = crop.cropImgByteSize / crop.cropImgHeight;
    UINT8* scratch = static_cast<UINT8*>(malloc(crop.cropImgByteSize));
    if (scratch == nullptr)
        return ERROR_ImageProcessFailed;
    rc = getScanCropImage(data, &r, &crop, scratch);
    if (rc != 0) {
        scani_debug_msg("the getScanCropImage iRtn=%d\n", rc);
        free(scratch);
        return ERROR_ImageProcessFailed;
    }

    const UINT64 channels = r.inputDataChannels;
    // The width is rounded up to a multiple of 4, for example 1001 to 1004, which also makes the
    // row length of grey and colour pages a multiple of 4 bytes.
    UINT64 w = (static_cast<UINT64>(crop.cropImgWidth) + 3) / 4 * 4;
    UINT64 h = crop.cropImgHeight;
    if (info.Threshold <= 255 && info.isAlign32) {
        w = (static_cast<UINT64>(crop.cropImgWidth) + 31) / 32 * 32;
        // A rounded size larger than the page goes down one step instead. On a page 1000 wide, a
        // crop of 990 becomes 992, while 995 gives 1024 and falls back to 992, losing 3 columns.
        // On a page 20 wide, 32 falls to 0 and is refused below.
        if (w > info.ImageWidth)
            w = w >= 32 ? w - 32 : 0;
        h = (static_cast<UINT64>(crop.cropImgHeight) + 31) / 32 * 32;
        if (h > info.ImageHeight)
            h = h >= 32 ? h - 32 : 0;
    } else if (w > info.ImageWidth) {
        // Rounding up must not widen the page beyond its buffer: keep the
        // page's own width then.
        w = info.ImageWidth;
    }
    const UINT64 outRow = channels * w;
    if (outRow * h > pageBytes(info) || w == 0 || h == 0) {
        free(scratch);
        scani_debug_msg("AutoCrop--------->\n");
        return ERROR_ImageProcessFailed;
    }
    scani_debug_msg("AutoCrop:: outputImgWidth=%d, outputImgLineByte=%d\n", static_cast<int>(w),
                    static_cast<int>(outRow));
    // The white fill supplies the pixels that rounding added at the right and bottom, which the
    // copy does not reach. It must wait until scratch holds the crop, because the old page
    // contents are lost here.
    memset(data, 0xFF, pageBytes(info));
    // Neither side may be overrun: 990 crop rows in an output of 992 copy 990 and leave 2 white,
    // while 995 rows in an output of 992 lose the last 3.
    const UINT64 rows = crop.cropImgHeight < h ? crop.cropImgHeight : h;
    // A row of the crop wider than the output row (a 32-aligned width taken
    // back below the crop) is cut at the output row.
    const UINT64 copy = cropRow < outRow ? cropRow : outRow;
    for (UINT64 y = 0; y < rows; ++y)
        memcpy(data + y * outRow, scratch + y * cropRow, copy);
    free(scratch);

    *outLen = outRow * h;
    info.ImageHeight = static_cast<UINT32>(h);
    info.ImageWidth = static_cast<UINT32>(w);
    info.ImageLineBytes = static_cast<UINT32>(outRow);
    scani_debug_msg("AutoCrop--------->\n");
    return ERROR_None;
}

// scanDeskew writes the turned page to scratch, which replaces the page only when the angle is not
// 0 and the result fits. Size and stride in info stay the same, so on success *outLen is the full
// page size either way.
UINT8 CImageEffect::AutoRotate(ImageInfo& info, UINT8* data, UINT64* outLen)
{
    scani_debug_msg("-->CImageEffect::AutoRotate()\n");
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("AutoRotate");
    if (const auto stop = pageNotTaken("AutoRotate", info, "CImageEffect::AutoRotate():res=1200, unsupport!\n"))
        return *stop;
    const UINT64 size = pageBytes(info);
    UINT8* scratch = scratchFor("AutoRotate", size);
    if (scratch == nullptr)
        return ERROR_NoEnoughMemory;
    IMG_INFO r = makeImgInfo(info, 0);
    int angle = 0;
    const int rc = scanDeskew(data, &r, scratch, &angle);
    if (rc != 0) {
        scani_debug_msg("the AutoRotate iRtn=%d\n", rc);
        free(scratch);
        scani_debug_msg("AutoRotate--------->\n");
        return ERROR_ImageProcessFailed;
    }
    scani_debug_msg("angle=%d\n", angle);
    // The rotated page is written with the algorithm's stride; only a page of
    // that exact layout is copied back.
    if (angle != 0 && r.inputDataByteSize <= size)
        memcpy(data, scratch, r.inputDataByteSize);
    *outLen = size;
    free(scratch);
    scani_debug_msg("AutoRotate--------->\n");
    return ERROR_None;
}

UINT8 CImageEffect::FillHole(ImageInfo& info, UINT8* data, UINT64* outLen)
{
    (void)data;
    (void)outLen;
    scani_debug_msg("-->CImageEffect::FillHole()\n");
    if (info.iResolution > kMaxResolution) {
        scani_debug_msg("CImageEffect::FillHole():res=1200, unsupport!\n");
        return ERROR_None;
    }
    const UINT64 s = pageBytes(info);
    UINT8* scratch = scratchFor("FillHole", s + s / 100 + 1);
    if (scratch == nullptr)
        return ERROR_NoEnoughMemory;
    IMG_INFO r = makeImgInfo(info, 0);
    scani_debug_msg("IMGInFO:: inputDataByteSize=%d, inputDataResloution=%d, inputDataHeight=%d, inputDataWidth=%d, "
                    "inputDataChannels=%d,InputDataLineByte=%d\n",
                    r.inputDataByteSize, r.inputDataDPI, r.inputDataHeight, r.inputDataWidth, r.inputDataChannels,
                    r.inputDataLineByte);
    free(scratch);
    scani_debug_msg("FillHole--------->\n");
    return ERROR_ImageProcessFailed;
}

UINT8 CImageEffect::IDCardScan(ImageInfo& info, UINT8* data, UINT64* outLen)
{
    scani_debug_msg("-->CImageEffect::IDCardScan()\n");
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("IDCardScan");
    // The null log text switches off the resolution limit, so cards are also processed at 1200
    // dpi; the row check still applies.
    if (const auto stop = pageNotTaken("IDCardScan", info, nullptr))
        return *stop;
    IMG_INFO_IDCARDSCAN r = recordOf<IMG_INFO_IDCARDSCAN>(info);
    r.inputDataDPI = info.iResolution;
    // The requested card size grows with the resolution and is cut to whole pixels: 300 dpi asks
    // for 1112 x 701.
    r.outputImgHeight = static_cast<UINT32>(info.iResolution * 2.338582712287343);
    r.outputImgWidth = static_cast<UINT32>(info.iResolution * 3.7086614730213414);
    r.IDCard = 1;
    // On platforms with this fact the page's threshold counts if it is 1 to 255; 0 and 300 both
    // give 230. Other platforms use 240 whatever the page says.
    if (platformFacts(static_cast<UINT8>(m_iDevicePlatform)).has(Fact::IdCardThresholdFromPage))
        r.thre = (info.Threshold >= 1 && info.Threshold <= 255) ? static_cast<UINT8>(info.Threshold) : 230;
    else
        r.thre = 240;

    // The output buffer is sized from resolution and channels, not from the page, so whether the
    // card fits the page is checked after the call.
    const UINT64 capacity = idCardOutputCapacity(info.iResolution, r.inputDataChannels);
    UINT8* out = static_cast<UINT8*>(malloc(capacity > 0 ? capacity : 1));
    if (out == nullptr) {
        scani_debug_msg("<--CImageEffect::IDCardscanDeskew() with ERROR_NoEnoughMemory\n");
        return ERROR_NoEnoughMemory;
    }
    const int rc = IDCardscanDeskew(data, out, &r);
    scani_debug_msg("IDCardscanDeskew:: imgInfo.outputImgWidth=%d, imgInfo.outputImgHeight=%d\n", r.outputImgWidth,
                    r.outputImgHeight);
    const UINT64 channels = r.inputDataChannels;
    // Takes the width from the record as it stands after the call and pads it to a multiple of 4:
    // a colour card 1113 wide has rows of 3339 bytes that move to a stride of 3348, with 9 white
    // bytes at the end.
    const UINT64 w4 = (static_cast<UINT64>(r.outputImgWidth) + 3) / 4 * 4;
    const UINT64 rowOut = w4 * channels;
    const UINT64 rowIn = static_cast<UINT64>(r.outputImgWidth) * channels;
    // The result must fit the page buffer; a larger card is refused.
    if (rc == 0 && r.outputImgWidth != 0 && r.outputImgHeight != 0 && rowOut * r.outputImgHeight <= pageBytes(info)) {
        memset(data, 0xFF, pageBytes(info));
        for (UINT64 y = 0; y < r.outputImgHeight; ++y)
            memcpy(data + y * rowOut, out + y * rowIn, rowIn);
        *outLen = rowOut * r.outputImgHeight;
        info.ImageHeight = r.outputImgHeight;
        info.ImageWidth = static_cast<UINT32>(w4);
        info.ImageLineBytes = static_cast<UINT32>(rowOut);
        // Set only on success and not cleared by a later failing call, so it records that this
        // engine has scanned a card.
        m_bIDscan = true;
        scani_debug_msg("the IDCardscanDeskew success iRtn=%d\n", rc);
        free(out);
        scani_debug_msg("IDCardScan--------->\n");
        return ERROR_None;
    }
    // Reached both when the algorithm fails and when its result is empty or too large for the
    // page, so the logged code can be 0.
    scani_debug_msg("the IDCardscanDeskew iRtn=%d\n", rc);
    free(out);
    scani_debug_msg("IDCardScan--------->\n");
    return ERROR_ImageProcessFailed;
}

// Works directly on the page without a scratch buffer. info keeps its layout, so *outLen is the
// page's full size on success.
UINT8 CImageEffect::ColorCorrection(ImageInfo& info, UINT8* data, UINT64* outLen, int mode)
{
    scani_debug_msg("-->CImageEffect::ColorCorrection(mode=%d)\n", mode);
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("ColorCorrection");
    if (const auto stop = pageNotTaken("ColorCorrection", info, "CImageEffect::ColorCorrection:res=1200, unsupport!\n"))
        return *stop;
    IMG_INFO r = makeImgInfo(info, 0);
    const int rc = colorCorrection(data, &r, mode);
    if (rc != 0) {
        scani_debug_msg("CImageEffect::ColorCorrection iRtn=%d\n", rc);
        scani_debug_msg("CImageEffect::ColorCorrection--------->\n");
        return ERROR_ImageProcessFailed;
    }
    *outLen = pageBytes(info);
    scani_debug_msg("CImageEffect::ColorCorrection--------->\n");
    return ERROR_None;
}

UINT8 CImageEffect::RemoveNoise(ImageInfo& info, UINT8* data, UINT64* outLen, int noiseSize, UINT8 threshold)
{
    scani_debug_msg("-->CImageEffect::RemoveNoise(noiseSize=%d,nThreshold=%d)\n", noiseSize, threshold);
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("RemoveNoise");
    if (const auto stop = pageNotTaken("RemoveNoise", info, "CImageEffect::RemoveNoise:res=1200, unsupport!\n"))
        return *stop;
    const UINT64 s = pageBytes(info);
    UINT8* scratch = scratchFor("RemoveNoise", s + s / 100 + 1);
    if (scratch == nullptr)
        return ERROR_NoEnoughMemory;
    IMG_INFO r = makeImgInfo(info, 0);
    // noiseSize is in hundredths of the unit noiseRemove takes: 150 is passed as 1.5. The
    // threshold goes as an argument of its own, while the one in the record stays 0.
    const int rc = noiseRemove(data, scratch, &r, static_cast<float>(noiseSize) / 100.0f, kNoiseCloseSizeMm,
                               threshold);
    if (rc != 0) {
        scani_debug_msg("CImageEffect::RemoveNoise iRtn=%d\n", rc);
        free(scratch);
        scani_debug_msg("CImageEffect::RemoveNoise--------->\n");
        return ERROR_ImageProcessFailed;
    }
    // The result has the algorithm's stride; it covers the page only when
    // that equals the page's own.
    memcpy(data, scratch, r.inputDataByteSize <= s ? r.inputDataByteSize : s);
    *outLen = s;
    free(scratch);
    scani_debug_msg("CImageEffect::RemoveNoise--------->\n");
    return ERROR_None;
}
