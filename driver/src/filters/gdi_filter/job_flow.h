// The raster filter's job flow: CUPS raster (or PDF) in, command stream out.
#pragma once

#include <cups/raster.h>

#include <string>
#include <vector>

#include "gdi_types.h"

// The whole job; returns the exit code (0 when at least one page was
// printed and every step succeeded, else 1).
int rastertokovrel_main(int argc, char** argv);

// SIGTERM handler: sets Canceled.
void CancelJob(int sig);
// SIGALRM handler: the keep-alive 00 00, outside commands and not for the
// QE group.
void SendDummyCommand(int sig);

// Rasterises a PDF through CUPS's gstoraster. On success `inputfile`
// becomes the raster file's name and 1 is returned; -1 on failure.
int gs2raster(std::string* inputfile, char* const* argv, bool inputIsOwnCopy);

// Sends one blank page with the printable size of the start record.
int InsertBlankPage(const cups_page_header2_t* header, GDI_START_PAGE_PARAM* pStartPageParam,
                    int platform);

// Lists the blank (all-white) pages of a raster file: under duplex only an
// odd blank page followed by a blank even one, and a blank last odd page.
int FindEmptypage(const char* filename, std::vector<int>* emptypagelist);
// Whether a raster page read from `ras` (cropped to width x height) is
// blank.
int isemptypage(cups_raster_t* ras, const cups_page_header2_t* header, uint32_t width, uint32_t height);

int isIntelCPU();
