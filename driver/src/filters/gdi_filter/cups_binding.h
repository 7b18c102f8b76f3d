// CUPS entry points of the raster filter, bound at start to the system's
// CUPS libraries when present, else to the ones the program is linked with.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <cups/sidechannel.h>

extern cups_raster_t* (*pfcupsRasterOpen)(int fd, cups_mode_t mode);
extern unsigned (*pfcupsRasterReadHeader2)(cups_raster_t* r, cups_page_header2_t* h);
extern unsigned (*pfcupsRasterReadPixels)(cups_raster_t* r, unsigned char* p, unsigned len);
extern void (*pfcupsRasterClose)(cups_raster_t* r);
extern ppd_file_t* (*pfppdOpenFile)(const char* filename);
extern void (*pfppdClose)(ppd_file_t* ppd);
extern ppd_option_t* (*pfppdFindOption)(ppd_file_t* ppd, const char* keyword);
extern const char* (*pfppdLocalizeIPPReason)(ppd_file_t* ppd, const char* reason,
                                             const char* scheme, char* buffer, size_t bufsize);
extern const char* (*pfcupsGetOption)(const char* name, int num_options, cups_option_t* options);
extern int (*pfcupsParseOptions)(const char* arg, int num_options, cups_option_t** options);
extern void (*pfcupsFreeOptions)(int num_options, cups_option_t* options);
extern cups_sc_status_t (*pfcupsSideChannelDoRequest)(cups_sc_command_t command, char* data,
                                                       int* datalen, double timeout);
extern int (*pfcupsTempFd)(char* filename, int len);

extern void* m_hCUPS;
extern void* m_hCUPSImage;

// Binds the libcups entry points. Returns 1 when the system library was
// opened, 0 when the linked functions are used.
int InitCUPSDLL();
// Binds the libcupsimage entry points the same way.
int InitCUPSIMAGEDLL();
// Points every entry at the linked functions and closes the libraries.
void CloseCUPSDLL();
