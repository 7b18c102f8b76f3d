// Paper tables of the printer families and their lookups.
#pragma once

#include <cstdint>
#include <string>

// One row of a paper table. A row with cupsPaperW -1 ends a table.
struct PAPER_SIZE_INFO {
    int32_t cupsPaperW;  // page size in points, as CUPS reports it
    int32_t cupsPaperH;
    int32_t fwPaperW;  // printable image in device pixels at 600 dpi
    int32_t fwPaperH;
    int32_t fwPaperNum;  // the printer's paper code
    uint16_t fwPaperMarginX;  // image offset in device pixels
    uint16_t fwPaperMarginY;
    char strPageSize[15];  // media name as the PPD names it
};

extern const PAPER_SIZE_INFO gPaperSizeArray_QZ5274[];
extern const PAPER_SIZE_INFO gPaperSizeArray_QZ5274MFP[];
extern const PAPER_SIZE_INFO gPaperSizeArray_KV6158_KVW7426[];
extern const PAPER_SIZE_INFO gPaperSizeArray_KV4583_KVW8719[];

// The paper table and platform of a PPD model name (exact comparison);
// none and platform 0 for a model not in the list.
const PAPER_SIZE_INFO* GetPaperSizeArray(const char* pPPDFile, int* pPlatform);

// Index of the first row of the given size in points, or -1.
int GetPaperArrayIndex(const uint32_t cupsPaperSize[2], const PAPER_SIZE_INFO* paperTypeArray,
                       int* pFeed);

// Index of the first row whose name contains `medianame` (any case), or -1.
int GetPaperArrayIndexbyPaperName(const PAPER_SIZE_INFO* paperTypeArray, const char* medianame);
