// Parameter records that the job flow hands to the command-stream writers.
#pragma once

#include <cstdint>
#include <vector>

// Printer platforms: the three command dialects, 0 for none recognised.
enum {
    PLATFORM_NONE = 0,
    PLATFORM_C = 1,
    PLATFORM_Z = 2,
    PLATFORM_M = 3,
};

struct GDI_START_DOC_PARAM {
    int32_t jobID = 0;
    char jobName[32] = {};  // not sent
    int32_t watermarkEnable = 0;
    uint8_t DuplexMode = 0;  // 0x20 when two-sided printing is on
    uint8_t FineMode = 0;
    uint8_t saveMode = 0;  // 0x10 or 0
    int32_t bookletEnable = 0;
    int32_t posterEnable = 0;
    int32_t nupEnable = 0;
    int32_t overlapEnable = 0;
    int32_t tonerSaveEnable = 0;
    uint8_t densityLevel = 0;
};

struct GDI_START_PAGE_PARAM {
    uint16_t paperSize = 0;  // printer paper code
    uint16_t mediaType = 0;
    uint16_t resolutionX = 0;
    uint16_t resolutionY = 0;
    uint16_t tray = 0;
    uint16_t colorMode = 0;
    uint16_t feedEdge = 0;  // 0 or 0x40 (long-edge feed)
    uint16_t marginUnit = 0;
    uint16_t copies = 0;
    uint16_t marginX = 0;
    uint16_t marginY = 0;
    uint16_t pageNum = 0;
    uint16_t userPhyPgW = 0;  // physical page in device pixels
    uint16_t userPhyPgH = 0;
    uint16_t userPrntAreaW = 0;  // printable image in device pixels
    uint16_t userPrntAreaH = 0;
    uint32_t iIs2bit = 0;  // 1 when the image has 2 bits per pixel
    uint8_t densityLevel = 0;
};

struct GDI_SEND_PAGE_PARAM {
    uint8_t colorPlane = 0;
    uint8_t colorDepth = 0;
    uint8_t dataPacking = 0;
    uint8_t compression = 0;
    uint16_t whlImgW = 0;  // bits per image line (QE group: pixels per line)
    uint16_t whlImgH = 0;  // lines
    uint16_t rasImgW = 0;
    uint64_t rasImgH = 0;  // stripe height on platform C, else 0
    int32_t cmpImgBytes = 0;  // compressed size, written back
    unsigned char* sendImgBuf = nullptr;  // packed page, MSB leftmost
};

struct GDI_END_PAGE_PARAM {
    int32_t page = 0;
    int32_t bMachDup = 0;
    int32_t resolutionE = 0;  // horizontal dpi
    int32_t paperWidthE = 0;  // page width in millimetres
    int32_t densityE = 0;
    int32_t dotCnt = 0;  // written back: the coverage value sent
};

struct GDI_END_DOC_PARAM {
    int32_t page = 0;
    int32_t bMachDup = 0;
};

// Image values for the coding wrapper.
struct JBIG_BIH {
    uint8_t ParamDl = 0;
    uint8_t ParamD = 0;
    uint8_t ParamP = 1;
    uint8_t ParamReserved = 0;
    uint64_t ParamImgWidth = 0;  // bits per line
    uint64_t ParamImgHeight = 0;  // lines
    uint64_t ParamL0 = 0;  // lines per stripe
    uint8_t ParamMx = 0;
    uint8_t ParamMy = 0;
    uint8_t ParamOrder = 0;
    uint8_t ParamOption = 0;
};

// One encoded command: its bytes in the order sent.
using GdiCommand = std::vector<uint8_t>;
