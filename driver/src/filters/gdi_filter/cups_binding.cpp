// CUPS entry points of the raster filter, bound at start.
#include "cups_binding.h"

#include <dlfcn.h>

#include "fixed_path.h"
#include "gdi_paths.h"

// Routes the filter's CUPS calls through function pointers that can be switched between the linked
// functions and libraries opened at run time. Each pointer starts at its linked function, so calls
// work even before InitCUPSDLL and InitCUPSIMAGEDLL run. Those two rebind one group each, and
// CloseCUPSDLL puts both groups back.
cups_raster_t* (*pfcupsRasterOpen)(int, cups_mode_t) = cupsRasterOpen;
unsigned (*pfcupsRasterReadHeader2)(cups_raster_t*, cups_page_header2_t*) = cupsRasterReadHeader2;
unsigned (*pfcupsRasterReadPixels)(cups_raster_t*, unsigned char*, unsigned) = cupsRasterReadPixels;
void (*pfcupsRasterClose)(cups_raster_t*) = cupsRasterClose;
ppd_file_t* (*pfppdOpenFile)(const char*) = ppdOpenFile;
void (*pfppdClose)(ppd_file_t*) = ppdClose;
ppd_option_t* (*pfppdFindOption)(ppd_file_t*, const char*) = ppdFindOption;
const char* (*pfppdLocalizeIPPReason)(ppd_file_t*, const char*, const char*, char*, size_t) =
    ppdLocalizeIPPReason;
const char* (*pfcupsGetOption)(const char*, int, cups_option_t*) = cupsGetOption;
int (*pfcupsParseOptions)(const char*, int, cups_option_t**) = cupsParseOptions;
void (*pfcupsFreeOptions)(int, cups_option_t*) = cupsFreeOptions;
cups_sc_status_t (*pfcupsSideChannelDoRequest)(cups_sc_command_t, char*, int*, double) =
    cupsSideChannelDoRequest;
int (*pfcupsTempFd)(char*, int) = cupsTempFd;

// Null while no library is open, in which case the entries of that group point at the linked
// functions.
void* m_hCUPS = nullptr;
void* m_hCUPSImage = nullptr;

namespace {

// Takes `name` from `lib` into `entry`, keeping the linked function when the
// library lacks it.
template <typename F>
void bind(void* lib, const char* name, F*& entry, F* linked) {
    // The fallback is decided per symbol, so a library lacking one function still supplies the
    // others. F is deduced from both entry and linked, so a pair with different signatures does
    // not compile.
    void* symbol = lib ? dlsym(lib, name) : nullptr;
    entry = symbol ? reinterpret_cast<F*>(symbol) : linked;
}

// A null lib resets all these entries to the linked functions; reopen_library and CloseCUPSDLL
// depend on that. A new libcups pointer needs a line here, or it stays on its linked function.
void bind_cups(void* lib) {
    bind(lib, "ppdClose", pfppdClose, ppdClose);
    bind(lib, "ppdOpenFile", pfppdOpenFile, ppdOpenFile);
    bind(lib, "ppdLocalizeIPPReason", pfppdLocalizeIPPReason, ppdLocalizeIPPReason);
    bind(lib, "cupsGetOption", pfcupsGetOption, cupsGetOption);
    bind(lib, "cupsParseOptions", pfcupsParseOptions, cupsParseOptions);
    bind(lib, "cupsSideChannelDoRequest", pfcupsSideChannelDoRequest, cupsSideChannelDoRequest);
    bind(lib, "cupsTempFd", pfcupsTempFd, cupsTempFd);
    bind(lib, "ppdFindOption", pfppdFindOption, ppdFindOption);
    bind(lib, "cupsFreeOptions", pfcupsFreeOptions, cupsFreeOptions);
}

// Same contract for the raster functions, which are looked up in the libcupsimage handle.
void bind_cupsimage(void* lib) {
    bind(lib, "cupsRasterReadPixels", pfcupsRasterReadPixels, cupsRasterReadPixels);
    bind(lib, "cupsRasterClose", pfcupsRasterClose, cupsRasterClose);
    bind(lib, "cupsRasterReadHeader2", pfcupsRasterReadHeader2, cupsRasterReadHeader2);
    bind(lib, "cupsRasterOpen", pfcupsRasterOpen, cupsRasterOpen);
}

// Drops what `handle` held, then opens the library at `path` and binds its
// entry points (the linked ones where it cannot be opened).
int reopen_library(void*& handle, const char* path, void (*bindAll)(void*)) {
    if (handle) {
        // Rebinding comes before dlclose, so no entry is left pointing into an unloaded library.
        bindAll(nullptr);
        dlclose(handle);
        handle = nullptr;
    }
    handle = dlopen(kv_fixed_path(path).c_str(), RTLD_LAZY);
    // Runs even when dlopen failed: the null handle then selects the linked functions.
    bindAll(handle);
    return handle ? 1 : 0;
}

}  // namespace

int InitCUPSDLL() { return reopen_library(m_hCUPS, kCupsLibraryPath, bind_cups); }

// Uses its own handle, so one library can be missing while the other is in use.
int InitCUPSIMAGEDLL() { return reopen_library(m_hCUPSImage, kCupsImageLibraryPath, bind_cupsimage); }

void CloseCUPSDLL() {
    // Both groups go back to the linked functions before either library is closed. The entries
    // stay callable afterwards, and a second call finds null handles and closes nothing.
    bind_cups(nullptr);
    bind_cupsimage(nullptr);
    if (m_hCUPS) dlclose(m_hCUPS);
    if (m_hCUPSImage) dlclose(m_hCUPSImage);
    m_hCUPS = m_hCUPSImage = nullptr;
}
