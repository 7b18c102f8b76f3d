// The optional colour-management library of the QE group.
#pragma once

#include <cstdint>

#include "cms_records.h"
#include "gdi_types.h"

extern void* m_hCMS;
extern GetCMSDllVersion_t pfGetCMSDllVersion;
extern GDIPrintCMSmain_t pfGDIPrintCMSmain;

// Loads the library when present (sets IsUseCMSLib). 1 when loaded.
int InitCMSDLL();
void CloseCMSDLL();

// Fill the records from the gray page, the option table, the page start
// record and the output page.
void GetCMSinput(CMS_TRANSFER_SRC* src, unsigned char* grayPage, const GDI_START_PAGE_PARAM* page);
void GetCMSSettings(CMS_SETTINGS* settings, const GDI_START_PAGE_PARAM* page);
void GetCMSoutput(CMS_TRANSFER_DST* dst, unsigned char* outPage, int32_t outSize,
                  const GDI_START_PAGE_PARAM* page);

// Converts one page through the library: version call, conversion, the
// error number on standard error, inversion for negative print. Returns the
// library's error number.
int cms_convert_page(unsigned char* grayPage, unsigned char* outPage, int32_t outSize,
                     const GDI_START_PAGE_PARAM* page);
