// The raster filter's option table, filled from the job options, the page
// header and the PPD defaults.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "paper_table.h"

// A field of a page header whose type is an enumeration, as the raster
// stream holds it: any 32-bit value. A damaged or hostile stream can carry
// values outside the enumeration, which must not be read as one.
template <typename E>
uint32_t header_value(const E& field) {
    static_assert(sizeof(E) == sizeof(uint32_t), "page header fields are 32-bit");
    uint32_t value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}
// A yes/no field of a page header: every nonzero value means yes.
inline bool header_flag(const cups_bool_t& field) { return header_value(field) != 0; }

// Entries of the option table.
enum FuncName {
    AUTODUPLEX = 0,
    AUTODUPLONGEDGE,
    MANUALDUPLEX,
    DENSITY,
    TONERMODE,
    LONGEDGEFEED,
    REVERSE,
    DPI1200,
    NEGATIVEPRINT,
    INPUTSLOT,
    IMAGEROTATION,
    COLLATE,
    FINEMODE,
    PrintModel,
    MediaType,
    Contrast,
    Saturations,
    Lightness,
    ZeroMargin,
    Magenta,
    Black,
    Yellow,
    Cyan,
    PrintByKOnly,
    Booklet,
    BlankSuppress,
    LockedPinPrint,
    FUNC_COUNT
};

struct PRINT_FUNC_INFO {
    const char* name;  // the CUPS option name
    int value;
};

// The process-wide table (27 entries).
extern PRINT_FUNC_INFO gPrintFuncInfo[FUNC_COUNT];
int func_value(FuncName f);
void set_func_value(FuncName f, int value);
// Puts every entry back to its default (once per job).
void load_func_defaults();

// Updates the table from the parsed options and the page header.
void GetFunctionValue(PRINT_FUNC_INFO* pPrntFuncInfo, int num_option, cups_option_t* options,
                      const cups_page_header2_t* header);

// Platform Z: appends to `parameters` the PPD defaults of the options that
// the job does not name.
void checkOptionKey(std::string* parameters, const char* argv5, ppd_file_t* ppd);

// Cuts a page larger than the PPD's maximum to a table size or the maximum.
void isCutThePaper(cups_page_header2_t* header, const PAPER_SIZE_INFO* paperSizeArray, int num_option,
                   cups_option_t* options, ppd_file_t* ppd);

// The custom page size of the options in points; 595 x 842 and false
// without one. With isastra the page margins are added.
bool GetCustomSize(const char* parameter, float* width, float* height, bool isastra);
void GetPageMargins(const char* parameter, float* top, float* bottom, float* right, float* left);

// 1 printer setting, 2 off, 3 on.
int isBlankSuppress(const char* parameter);
// 2 for 1200 dpi printing, else 1.
int is1200dpiprint(const char* parameter);

// Writes the page header's fields as DEBUG lines (enumerations with the
// values as stored).
void log_page_header2(const cups_page_header2_t* header);

// Whether the parsed options give `name` one of the words false, no, off.
bool option_has_false_value(const char* parameter, const char* name);
