// Records passed to the colour-management library's GDIPrintCMSmain. They
// are packed (no padding) with the host's byte order; their sizes are part
// of the library's interface.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

struct CMS_TRANSFER_SRC {
    int32_t iStructVersion;  // 0
    int32_t cbStructSize;    // 41
    unsigned char* ColorSrcData;  // the gray page
    int32_t cbSize;          // printable width x height
    int32_t ObjectType;      // 0
    uint8_t InputColorSpaceMode;  // 1
    uint16_t InputDataX;
    uint16_t InputDataY;
    uint16_t InputDataWidth;
    uint16_t InputDataHeight;
    uint16_t InputDataLineByte;
    uint8_t Cformat;   // 0
    uint8_t CMSType;   // 2
    uint8_t Reserved[4];
};

struct CMS_SETTINGS {
    int32_t iStructVersion;  // 0
    int32_t cbStructSize;    // 30
    uint16_t PaperSize;      // printer paper code of the page
    uint8_t DpiMode;         // the DPI1200 option value
    uint8_t PrintMode;       // 1
    uint8_t BitMode;         // 1 at 600 dpi, 0 at 1200 dpi
    uint8_t TonerSaveMode;   // the TonerMode option value
    uint8_t SpecialMode;     // 1
    uint8_t PrintBlackByKOnly;  // 1
    uint8_t ZeroMargin;      // 0
    uint8_t YellowMarkPrint; // 0
    uint8_t TonerDensityLevel;  // the Density option value
    uint8_t ColorBalanceCyanLevel;
    uint8_t ColorBalanceMagentaLevel;
    uint8_t ColorBalanceYellowLevel;
    uint8_t ColorBalanceBlackLevel;
    uint8_t ContrastLevel;
    uint8_t SaturationLevel;
    uint8_t BrightnessLevel;
    uint8_t Reserved[4];
};

struct CMS_CALIBRATIONS {
    unsigned char* HalfToneCurve;  // 1024-byte buffer of the filter
    uint8_t Reserved[4];
};

struct CMS_TRANSFER_DST {
    int32_t iStructVersion;  // 0
    int32_t cbStructSize;    // 36
    unsigned char* ColorDstData;  // the output page
    int32_t cbSize;          // its size in bytes
    uint8_t OutputColorSpaceMode;  // 1
    uint16_t OutputDataX;
    uint16_t OutputDataY;
    uint16_t OutputDataWidth;
    uint16_t OutputDataHeight;
    uint16_t OutputDataLineByte;  // output bytes per line
    uint8_t OutputBitMode;        // as BitMode
    uint8_t Reserved[4];
};

#pragma pack(pop)

static_assert(sizeof(CMS_TRANSFER_SRC) == 41, "CMS_TRANSFER_SRC layout");
static_assert(sizeof(CMS_SETTINGS) == 30, "CMS_SETTINGS layout");
static_assert(sizeof(CMS_CALIBRATIONS) == 12, "CMS_CALIBRATIONS layout");
static_assert(sizeof(CMS_TRANSFER_DST) == 36, "CMS_TRANSFER_DST layout");

extern "C" {
typedef unsigned long (*GetCMSDllVersion_t)();
typedef int (*GDIPrintCMSmain_t)(CMS_TRANSFER_SRC* src, CMS_SETTINGS* settings,
                                 CMS_CALIBRATIONS* calibrations, CMS_TRANSFER_DST* dst, void* last);
}
