// Process-wide state of the raster filter (one job per process).
#include "gdi_state.h"

#include "model_table.h"

// CancelJob sets this inside a signal handler, hence the type; the read and replay loops poll it.
volatile sig_atomic_t Canceled = 0;
// Starts at 1 so that the keep-alive stays silent until first_page_setup has written the job
// start.
volatile sig_atomic_t g_ismiddlepage = 1;

std::string gPPDFile;
int BlankSuppressflag = 0;
int iSupportManDuplex = 0;
int IsManDuplex = 0;
bool is1200dpi = false;
int Color_bit = 1;
int IsCustomRotate90 = 0;
int IsUseCMSLib = 0;

int gSendDataToDevice = 1;
int gOutputFd = 1;
int gTempDataFile = -1;
int gCollateFile = -1;
int gManualDuplexOddFile = -1;
int gManualDuplexEvenFile = -1;
int g_page = 0;
std::vector<int64_t> gOddNumberCacheSize;
// replay_spools adds up the earlier entries to find a page's start: with sizes 100 and 200, page 6
// (entry 2) begins at byte 300.
std::vector<int64_t> gEvenNumberCacheSize;

std::string prntLastError;

uint64_t gImageCoverage = 0;
uint64_t gImageChecksum = 0;
std::vector<uint8_t>* gpCompImgData = nullptr;
size_t gJbigCompressDataLen = 0;

void prepend_error(const std::string& text) {
    prntLastError = text + prntLastError;
    if (prntLastError.size() > kErrorChainSize - 1) {
        // The oldest texts give way, line by line: a line cut in the middle
        // would lose its line end and glue the next message to it.
        prntLastError.resize(kErrorChainSize - 1);
        const size_t lastEnd = prntLastError.rfind('\n');
        // With no line end in the kept 1023 bytes, the cut stays mid-line.
        if (lastEnd != std::string::npos) prntLastError.resize(lastEnd + 1);
    }
}

bool is_qe_group_name(const std::string& model) {
    for (const char* name : kQeGroupModels)
        if (model == name) return true;
    return false;
}

// Reads gPPDFile, so it is meaningful only once choose_dialect has stored the model name.
bool is_qe_group() { return is_qe_group_name(gPPDFile); }

// Descriptors are overwritten, not closed, so clean_up must have closed the spools before another
// run in the same process.
void reset_gdi_state() {
    Canceled = 0;
    g_ismiddlepage = 1;
    gPPDFile.clear();
    BlankSuppressflag = 0;
    iSupportManDuplex = 0;
    IsManDuplex = 0;
    is1200dpi = false;
    Color_bit = 1;
    IsCustomRotate90 = 0;
    IsUseCMSLib = 0;
    gSendDataToDevice = 1;
    gOutputFd = 1;
    gTempDataFile = -1;
    gCollateFile = -1;
    gManualDuplexOddFile = -1;
    gManualDuplexEvenFile = -1;
    g_page = 0;
    gOddNumberCacheSize.clear();
    gEvenNumberCacheSize.clear();
    prntLastError.clear();
    gImageCoverage = 0;
    gImageChecksum = 0;
    gpCompImgData = nullptr;
    gJbigCompressDataLen = 0;
}
