// The optional colour-management library of the QE group.
#include "cms_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "filter_options.h"
#include "fixed_path.h"
#include "gdi_paths.h"
#include "gdi_state.h"

// Loads an optional colour-management library at run time and uses it to turn a gray page into
// packed output pixels. InitCMSDLL fills the handle and the two entry pointers below and sets
// IsUseCMSLib; CloseCMSDLL clears them all together. cms_convert_page then builds the library's
// records from the page and the options and makes the call, so InitCMSDLL has to succeed first.
void* m_hCMS = nullptr;
GetCMSDllVersion_t pfGetCMSDllVersion = nullptr;
GDIPrintCMSmain_t pfGDIPrintCMSmain = nullptr;

void CloseCMSDLL() {
    // Works with nothing loaded too, so InitCMSDLL can call it both at its start and after a
    // partial load. The pointers are cleared because they would point into an unloaded library.
    if (m_hCMS) dlclose(m_hCMS);
    m_hCMS = nullptr;
    pfGetCMSDllVersion = nullptr;
    pfGDIPrintCMSmain = nullptr;
    IsUseCMSLib = 0;
}

int InitCMSDLL() {
    CloseCMSDLL();
    m_hCMS = dlopen(kv_fixed_path(kCmsLibraryPath).c_str(), RTLD_LAZY);
    // A library that cannot be opened is not fatal: IsUseCMSLib stays 0 from the close above.
    // dlerror may return null, which must not reach %s.
    if (!m_hCMS) {
        const char* err = dlerror();
        fprintf(stderr, "DEBUG：加载CMS库失败%s\n", err ? err : "");
        return 0;
    }
    pfGetCMSDllVersion = reinterpret_cast<GetCMSDllVersion_t>(dlsym(m_hCMS, "GetCMSDllVersion"));
    pfGDIPrintCMSmain = reinterpret_cast<GDIPrintCMSmain_t>(dlsym(m_hCMS, "GDIPrintCMSmain"));
    if (!pfGetCMSDllVersion || !pfGDIPrintCMSmain) {
        // A library without its entry points cannot be called.
        fputs("DEBUG: CMS library lacks its entry points; not used.\n", stderr);
        CloseCMSDLL();
        return 0;
    }
    fputs("DEBUG: 加载CMS库成功\n", stderr);
    // Set only once both entry points are known, so a non-zero flag means the pointers can be
    // called.
    IsUseCMSLib = 1;
    return 1;
}

void GetCMSinput(CMS_TRANSFER_SRC* src, unsigned char* grayPage, const GDI_START_PAGE_PARAM* page) {
    // Clearing the whole record also zeroes the Reserved bytes, which no later line sets.
    std::memset(src, 0, sizeof *src);
    src->iStructVersion = 0;
    src->cbStructSize = sizeof(CMS_TRANSFER_SRC);
    // Only the pointer is stored, so the page must stay alive until the conversion returns.
    src->ColorSrcData = grayPage;
    src->cbSize = static_cast<int32_t>(page->userPrntAreaW) * page->userPrntAreaH;
    src->ObjectType = 0;
    src->InputColorSpaceMode = 1;
    src->InputDataX = 0;
    src->InputDataY = 0;
    src->InputDataWidth = page->userPrntAreaW;
    src->InputDataHeight = page->userPrntAreaH;
    // One byte per pixel, so the line length in bytes equals the width and cbSize is width times
    // height.
    src->InputDataLineByte = page->userPrntAreaW;
    src->Cformat = 0;
    src->CMSType = 2;
}

void GetCMSSettings(CMS_SETTINGS* settings, const GDI_START_PAGE_PARAM* page) {
    std::memset(settings, 0, sizeof *settings);
    settings->iStructVersion = 0;
    settings->cbStructSize = sizeof(CMS_SETTINGS);
    settings->PaperSize = page->paperSize;
    settings->DpiMode = static_cast<uint8_t>(func_value(DPI1200));
    settings->PrintMode = 1;
    // Must agree with OutputBitMode in GetCMSoutput, which tests the same is1200dpi flag.
    settings->BitMode = is1200dpi ? 0 : 1;
    settings->TonerSaveMode = static_cast<uint8_t>(func_value(TONERMODE));
    settings->SpecialMode = 1;
    settings->PrintBlackByKOnly = 1;
    settings->ZeroMargin = 0;
    settings->YellowMarkPrint = 0;
    settings->TonerDensityLevel = static_cast<uint8_t>(func_value(DENSITY));
    // These seven levels are constants; of the adjustment levels, only toner density follows a
    // user option.
    settings->ColorBalanceCyanLevel = 3;
    settings->ColorBalanceMagentaLevel = 3;
    settings->ColorBalanceYellowLevel = 3;
    settings->ColorBalanceBlackLevel = 3;
    settings->ContrastLevel = 3;
    settings->SaturationLevel = 3;
    settings->BrightnessLevel = 3;
}

void GetCMSoutput(CMS_TRANSFER_DST* dst, unsigned char* outPage, int32_t outSize,
                  const GDI_START_PAGE_PARAM* page) {
    std::memset(dst, 0, sizeof *dst);
    dst->iStructVersion = 0;
    dst->cbStructSize = sizeof(CMS_TRANSFER_DST);
    dst->ColorDstData = outPage;
    dst->cbSize = outSize;
    dst->OutputColorSpaceMode = 1;
    dst->OutputDataX = 0;
    dst->OutputDataY = 0;
    dst->OutputDataWidth = page->userPrntAreaW;
    dst->OutputDataHeight = page->userPrntAreaH;
    // Pixels are packed at 1 bit for 1200 dpi and 2 bits otherwise: a width of 4800 gives 600 or
    // 1200 bytes per line.
    const uint32_t bits = is1200dpi ? 1u : 2u;
    dst->OutputDataLineByte = static_cast<uint16_t>(page->userPrntAreaW * bits / 8);
    dst->OutputBitMode = is1200dpi ? 0 : 1;
}

int cms_convert_page(unsigned char* grayPage, unsigned char* outPage, int32_t outSize,
                     const GDI_START_PAGE_PARAM* page) {
    // With no library loaded the result is -1 and outPage is left untouched.
    if (!pfGetCMSDllVersion || !pfGDIPrintCMSmain) return -1;
    CMS_TRANSFER_SRC src;
    CMS_SETTINGS settings;
    CMS_CALIBRATIONS calibrations;
    CMS_TRANSFER_DST dst;
    // Passed to the library by pointer, so it has to live until the conversion call returns.
    std::vector<unsigned char> curve(1024, 0);
    GetCMSinput(&src, grayPage, page);
    GetCMSSettings(&settings, page);
    std::memset(&calibrations, 0, sizeof calibrations);
    calibrations.HalfToneCurve = curve.data();
    GetCMSoutput(&dst, outPage, outSize, page);
    pfGetCMSDllVersion();
    const int error = pfGDIPrintCMSmain(&src, &settings, &calibrations, &dst, nullptr);
    fprintf(stderr, "DEBUG: error_num = %d\n", error);
    // Inverting whole bytes flips every packed pixel at either depth: 0x0f becomes 0xf0. The loop
    // covers all outSize bytes, whatever the error number.
    if (func_value(NEGATIVEPRINT))
        for (int32_t i = 0; i < outSize; ++i) outPage[i] = static_cast<unsigned char>(~outPage[i]);
    return error;
}
