// The raster filter's job flow: CUPS raster (or PDF) in, command stream out.
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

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

// The PDF converter of a job: its process and the folder of its temporary files.
struct RasterConverter {
    pid_t pid = -1;
    std::string tempDir;
};

// Rasterises a PDF through CUPS's gstoraster, started with an argument
// vector: its raster comes through a pipe whose reading end becomes
// *rasterFd, page by page as it is made. Returns 1, or -1 when it cannot be
// started.
int gs2raster(const std::string& inputfile, char* const* argv, int* rasterFd, RasterConverter* converter);
// Waits for the converter once its raster has been read (stopEarly:
// abandoned, the converter is ended at once) and removes its temporary
// files. False, with an "ERROR: " line, when the conversion failed.
bool finish_gs2raster(RasterConverter* converter, bool stopEarly);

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
