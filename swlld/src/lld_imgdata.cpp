// lld_imgdata_process: the tone adjustments of the image engine on one caller buffer.
#include <cstring>
#include <new>

#include "CImageEffect.h"
#include "lld_api.h"
#include "scani_debug.h"

namespace {

constexpr UINT32 kFlagThreshold = 0x2;
constexpr UINT32 kFlagGamma = 0x4;
constexpr UINT32 kFlagBrightness = 0x8;
constexpr UINT32 kFlagContrast = 0x10;
// Has an effect only together with kFlagThreshold, because it is tested inside that branch.
constexpr UINT32 kFlagAutoThreshold = 0x20;
constexpr UINT32 kFlagCurve = 0x40;
constexpr UINT32 kFlagDescreen = 0x80;
constexpr UINT32 kFlagFading = 0x200;

// Common exit of lld_imgdata_process. The exits taken before the engine runs leave *outLen and out
// unwritten.
UINT8 done(int result)
{
    scani_debug_msg("<--lld_imgdata_process() ret=%d\n", result);
    return static_cast<UINT8>(result);
}

}  // namespace

extern "C" UINT8 lld_imgdata_process(tagImgDataParameter* param, void* out, UINT32* outLen, void* in, UINT32 inLen)
{
    scani_debug_msg("-->lld_imgdata_process()\n");
    if (out == nullptr || in == nullptr || outLen == nullptr || param == nullptr)
        return done(ERROR_NULL_Point);
    if (inLen == 0)
        return done(ERROR_ParameterInvalid);

    UINT8 bits = param->colorType == 0 ? 1 : param->colorType == 2 ? 8 : 24;
    // A bytesPerLine of 0 means the line length is derived from the width: 100 pixels at 24 bits
    // give 300 bytes. The cast keeps width times bits from wrapping at 32 bits.
    UINT64 lineBytes = param->bytesPerLine != 0 ? param->bytesPerLine
                                                : static_cast<UINT64>(param->width) * bits / 8;
    // The engine works on bytesPerLine x height bytes: the buffer must hold them.
    if (lineBytes * param->height > inLen)
        return done(ERROR_ParameterInvalid);

    // The engine works in place on this private copy, so in is not changed by it and out may be
    // the same memory as in. The nothrow form returns null, which the next test relies on.
    UINT8* buffer = new (std::nothrow) UINT8[inLen];
    if (buffer == nullptr)
        return done(ERROR_NoEnoughMemory);
    memcpy(buffer, in, inLen);

    ImageInfo info;
    memset(&info, 0, sizeof info);
    info.BitsPerPixel = bits;
    // The record's field named second supplies the engine's isBGR value.
    info.isBGR = param->second;
    info.ImageWidth = param->width;
    info.ImageHeight = param->height;
    info.ImageLineBytes = static_cast<UINT32>(lineBytes);
    info.StartLine = param->firstRow;
    info.iResolution = param->resolution;

    AdjustParameter adjust;
    memset(&adjust, 0, sizeof adjust);
    // Gamma 10 and threshold 128 apply when their flags are not set; a gamma of 0 passed with its
    // flag also falls back to 10.
    adjust.Gamma = 10;
    adjust.Threshold = 128;
    const UINT32 flags = param->flags;
    if (flags & kFlagGamma)
        adjust.Gamma = param->gamma != 0 ? param->gamma : 10;
    if (flags & kFlagBrightness) {
        adjust.Bright.All = param->brightness[0];
        adjust.Bright.R = param->brightness[1];
        adjust.Bright.G = param->brightness[2];
        adjust.Bright.B = param->brightness[3];
    }
    if (flags & kFlagContrast) {
        adjust.Contrast.All = param->contrast[0];
        adjust.Contrast.R = param->contrast[1];
        adjust.Contrast.G = param->contrast[2];
        adjust.Contrast.B = param->contrast[3];
    }
    // The threshold is taken over only for grey or colour input in mode 0; otherwise 128 stays.
    // With the automatic flag, -1 replaces the caller's value.
    if ((flags & kFlagThreshold) && param->colorType != 0 && param->mode == 0) {
        adjust.Threshold = param->threshold;
        if (flags & kFlagAutoThreshold)
            adjust.Threshold = -1;
    }
    if (flags & kFlagCurve) {
        adjust.ColorCurve.All = param->curve[0];
        adjust.ColorCurve.R = param->curve[1];
        adjust.ColorCurve.G = param->curve[2];
        adjust.ColorCurve.B = param->curve[3];
    }
    if (flags & kFlagDescreen)
        adjust.Descreen = param->descreen;
    if (flags & kFlagFading)
        adjust.ProcessLever = param->fading;

    CImageEffect effect;
    int result = effect.ColorAdjustAll(param->mode, info, buffer, adjust);
    // The length comes from info as it stands after the engine ran, for example 300 bytes x 100
    // lines = 30000. It is capped at inLen because buffer holds no more.
    UINT64 produced = static_cast<UINT64>(info.ImageLineBytes) * info.ImageHeight;
    if (produced > inLen)
        produced = inLen;
    *outLen = static_cast<UINT32>(produced);
    memcpy(out, buffer, static_cast<size_t>(produced));
    delete[] buffer;
    // An engine error is returned only here, after out and *outLen have been written, so check the
    // status before using them.
    return done(result);
}
