// Process-wide state of the raster filter (one job per process).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// Set to 1 by SIGTERM; the flow stops work at the next check.
extern volatile sig_atomic_t Canceled;
// 1 while a command is being written; the keep-alive stays quiet then.
extern volatile sig_atomic_t g_ismiddlepage;

extern std::string gPPDFile;  // model name of the queue's PPD
extern int BlankSuppressflag;  // 1 printer setting, 2 off, 3 on
extern int iSupportManDuplex;
extern int IsManDuplex;
extern bool is1200dpi;
extern int Color_bit;  // bits per pixel of the QE group's image data
extern int IsCustomRotate90;
extern int IsUseCMSLib;

// Output writer state. Descriptors are -1 when the file is not open.
extern int gSendDataToDevice;
extern int gOutputFd;  // standard output; tests point it elsewhere
extern int gTempDataFile;
extern int gCollateFile;
extern int gManualDuplexOddFile;
extern int gManualDuplexEvenFile;
extern int g_page;
// Bytes spooled per odd page (entry g_page / 2) and per even page (entry
// g_page / 2 - 1); they grow with the job.
extern std::vector<int64_t> gOddNumberCacheSize;
extern std::vector<int64_t> gEvenNumberCacheSize;

// Error chain: the newest text first (at most kErrorChainSize - 1 bytes).
extern std::string prntLastError;
constexpr size_t kErrorChainSize = 1024;
void prepend_error(const std::string& text);

// Page-level values of the command stream.
extern uint64_t gImageCoverage;  // printed dots of the current page
extern uint64_t gImageChecksum;
extern std::vector<uint8_t>* gpCompImgData;  // coded data of the current image
extern size_t gJbigCompressDataLen;

// The QE group: three models treated apart at several points.
bool is_qe_group();
bool is_qe_group_name(const std::string& model);

// Puts every value back to its start (used once per process and by tests).
void reset_gdi_state();
