// Stand-in for the colour-management library: checks the records it is
// given (error number 0 when they are as the filter must pass them) and
// fills the output with a plain threshold at gray 128 (level 3 or 0 in 2-bit
// mode, 1 or 0 in 1-bit mode).
#include <cstring>

#include "cms_records.h"

namespace {
int g_calls = 0;
int g_versionCalls = 0;
CMS_SETTINGS g_settings;
CMS_TRANSFER_SRC g_src;
CMS_TRANSFER_DST g_dst;
}  // namespace

extern "C" {

unsigned long GetCMSDllVersion() {
    ++g_versionCalls;
    return 0x01020304ul;
}

int GDIPrintCMSmain(CMS_TRANSFER_SRC* src, CMS_SETTINGS* settings, CMS_CALIBRATIONS* calibrations,
                    CMS_TRANSFER_DST* dst, void* last) {
    ++g_calls;
    int error = 0;
    if (!src || !settings || !calibrations || !dst) return 1;
    g_src = *src;
    g_settings = *settings;
    g_dst = *dst;
    if (src->cbStructSize != 41 || settings->cbStructSize != 30 || dst->cbStructSize != 36) error |= 2;
    if (src->iStructVersion != 0 || settings->iStructVersion != 0 || dst->iStructVersion != 0) error |= 4;
    if (src->InputColorSpaceMode != 1 || src->CMSType != 2 || src->Cformat != 0 || src->ObjectType != 0) error |= 8;
    if (src->cbSize != static_cast<int32_t>(src->InputDataWidth) * src->InputDataHeight ||
        src->InputDataLineByte != src->InputDataWidth)
        error |= 16;
    if (!calibrations->HalfToneCurve || last) error |= 32;
    const int bits = dst->OutputBitMode == 1 ? 2 : 1;
    const long needed = static_cast<long>(dst->OutputDataWidth) * bits / 8 * dst->OutputDataHeight;
    if (dst->cbSize < needed || dst->OutputDataWidth != src->InputDataWidth ||
        dst->OutputDataHeight != src->InputDataHeight || dst->OutputBitMode != settings->BitMode)
        error |= 64;
    if (settings->PrintMode != 1 || settings->SpecialMode != 1 || settings->PrintBlackByKOnly != 1 ||
        settings->BrightnessLevel != 3 || settings->ContrastLevel != 3)
        error |= 128;
    if (error & (16 | 64)) return error;
    std::memset(dst->ColorDstData, 0, static_cast<size_t>(dst->cbSize));
    size_t bit = 0;
    for (long y = 0; y < src->InputDataHeight; ++y)
        for (long x = 0; x < src->InputDataWidth; ++x, bit += static_cast<size_t>(bits)) {
            const bool dark = src->ColorSrcData[y * src->InputDataLineByte + x] < 128;
            if (!dark) continue;
            const unsigned value = bits == 2 ? 3u : 1u;
            dst->ColorDstData[bit / 8] |= static_cast<unsigned char>(value << (8 - bits - bit % 8));
        }
    return error;
}

// For the tests: how often the library was called and what it was given.
int cms_stub_calls() { return g_calls; }
int cms_stub_version_calls() { return g_versionCalls; }
void cms_stub_last(CMS_TRANSFER_SRC* src, CMS_SETTINGS* settings, CMS_TRANSFER_DST* dst) {
    if (src) *src = g_src;
    if (settings) *settings = g_settings;
    if (dst) *dst = g_dst;
}
}
