// The job, page and image steps of the printer command stream.
//
// Each step returns 1 on success and 0 on failure, putting its text in
// front of the error chain prntLastError. `platform` is 1 (C), 2 (Z) or 3
// (M); any other value returns 0 without output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gdi_types.h"

int Prnt_StartDoc(GDI_START_DOC_PARAM* pStartDocParam, int platform, char* const* argv);
int Prnt_StartPage(GDI_START_PAGE_PARAM* pStartPageParam, int platform);
// BlankPage: 0 for a page of the job, the page number for an inserted
// blank page (selects the coverage value on platform Z). Writes
// cmpImgBytes back.
int Prnt_SendPage(GDI_SEND_PAGE_PARAM* pSendPageParam, int platform, int BlankPage);
// Writes dotCnt back on platform C.
int Prnt_EndPage(GDI_END_PAGE_PARAM* pEndPageParam, int platform);
int Prnt_EndDoc(GDI_END_DOC_PARAM* pEndDocParam, int platform);

// The command that makes the printer wait until the user turns the paper
// (not spooled).
int SendManualDuplexCmd(int platform);
// With bEndDoc acts for an odd pageNum, else for an even one: 00 00 and
// the machine-duplex command. Returns 1 at once otherwise.
int SendMachineDuplexCmd(int pageNum, int bEndDoc);

// Codes the page image into `outbuf` (replacing its contents): on platforms
// C and M one image in stripes of ParamL0 lines, on platform Z bands of 256
// lines each behind its 48-byte band command. Returns the byte count, or -1
// when the coding failed.
long OutputJbigkitCompression(GDI_SEND_PAGE_PARAM* pSendPageParam, JBIG_BIH* JbigBih,
                              std::vector<uint8_t>* outbuf, int platform);
// Platform Z: the bands of a page image may be coded while the page is
// still being made. After BeginPageBands, PageLinesReady(n) tells that the
// image's first n lines are final, and their whole bands are coded on the
// page workers; OutputJbigkitCompression of the same image (same memory,
// width and height) then codes only the rest. DropPageBands waits for the
// coding in progress and forgets the image; call it before the image's
// memory goes.
void BeginPageBands(const unsigned char* image, uint32_t widthBits, uint32_t height);
void PageLinesReady(uint32_t lines);
void DropPageBands();

// Platform M: the coded data in type-5 records of at most 65536 bytes.
int send_jbig_data_m(const uint8_t* data, size_t size);

// Coder callback: appends to *gpCompImgData.
void jbig_data_out(unsigned char* buffer, size_t len, void* ctx);

// Restores the tray byte (and checksum) of the first page specification
// command within the first 1024 bytes of a spool.
void EditMediaSource(const char* filename, uint16_t mediasource);
void EditMediaSourceFd(int fd, uint16_t mediasource);

// Copies a file to the printer output in blocks of 8192 bytes.
void WriteRasterdataToStdout(const char* inputfile);
