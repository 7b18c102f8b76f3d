// The raster filter's option table, filled from the job options, the page
// header and the PPD defaults.
#include "filter_options.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cups_binding.h"
#include "pjl_text.h"

// Turns the job's option text, the PPD defaults and the raster page header into print settings.
// load_func_defaults names and resets the entries of this global table, GetFunctionValue then
// overwrites them from the header and the parsed options, and func_value reads them back.
// checkOptionKey extends the option text with PPD defaults, so it only has an effect on a parse
// that comes after it. The size, margin, blank-page and resolution helpers bypass the table and
// search the raw option text without regard to case, while isCutThePaper changes the page header
// itself.
PRINT_FUNC_INFO gPrintFuncInfo[FUNC_COUNT];

namespace {

// Positions must follow FuncName exactly, because the enumerator is the index: DENSITY is 3, so
// the fourth row has to be Density. A new enumerator needs its row at the same place, or the later
// options get each other's names and defaults.
const PRINT_FUNC_INFO kDefaults[FUNC_COUNT] = {
    {"Duplex", 0},        {"Sides", 0},          {"ManualDuplex", 0}, {"Density", 2},
    {"TonerMode", 2},     {"FeedLongEdge", 0},   {"outputorder", 0},  {"DPI1200", 0},
    {"NegativePrint", 0}, {"InputSlot", 0},      {"ImageRotation", 0}, {"Collate", 0},
    {"FineMode", 0},      {"PrintMode", 0},      {"MediaType", 0},    {"Contrast", 0},
    {"Saturations", 0},   {"Lightness", 0},      {"ZeroMargin", 0},   {"Magenta", 0},
    {"Black", 0},         {"Yellow", 0},         {"Cyan", 0},         {"PrintByKOnly", 1},
    {"Booklet", 0},       {"BlankSuppress", 0},  {"LockedPinPrint", 0},
};

// Only the word "true" counts, in any case; "yes", "on", "1" and a null value all give false.
bool is_true_word(const char* v) { return v && !strcasecmp(v, "true"); }

}  // namespace

// The index is not checked, so f must be below FUNC_COUNT.
int func_value(FuncName f) { return gPrintFuncInfo[f].value; }
void set_func_value(FuncName f, int value) { gPrintFuncInfo[f].value = value; }

// Also fills in the names. Before the first call they are null, and GetFunctionValue looks options
// up by these names, so this has to come first.
void load_func_defaults() {
    for (int i = 0; i < FUNC_COUNT; ++i) gPrintFuncInfo[i] = kDefaults[i];
}

// An absent option gives false, just like one with another value, so false does not mean that the
// option is on. CUPS parses "noName" as Name=false, so that form gives true as well.
bool option_has_false_value(const char* parameter, const char* name) {
    if (!parameter || !name) return false;
    cups_option_t* options = nullptr;
    const int count = pfcupsParseOptions(parameter, 0, &options);
    const char* value = pfcupsGetOption(name, count, options);
    // The value points into the parsed option array, so it must be compared before the array is
    // freed.
    const bool no = value && (!strcasecmp(value, "false") || !strcasecmp(value, "no") ||
                              !strcasecmp(value, "off"));
    pfcupsFreeOptions(count, options);
    return no;
}

// Entries without a matching option keep their previous value, which is why a new job needs
// load_func_defaults first. Without a header the Duplex entry is kept too.
void GetFunctionValue(PRINT_FUNC_INFO* info, int num_option, cups_option_t* options,
                      const cups_page_header2_t* header) {
    if (!info) return;
    if (header) {
        const bool duplex = header_flag(header->Duplex);
        const bool tumble = header_flag(header->Tumble);
        // 1 is long-edge and 2 is short-edge duplex, the same coding as the Sides entry below. The
        // Duplex entry comes from the header alone: a "Duplex" option in the job falls into the
        // default case of the switch.
        if (duplex && !tumble)
            info[AUTODUPLEX].value = 1;
        else if (duplex && tumble)
            info[AUTODUPLEX].value = 2;
        else
            info[AUTODUPLEX].value = 0;
    }
    for (int i = 0; i < FUNC_COUNT; ++i) {
        const char* v = pfcupsGetOption(info[i].name, num_option, options);
        if (!v) continue;
        switch (static_cast<FuncName>(i)) {
        case AUTODUPLONGEDGE:
            if (!strcasecmp(v, "DuplexNoTumble") || !strcasecmp(v, "two-sided-long-edge"))
                info[i].value = 1;
            else if (!strcasecmp(v, "DuplexTumble") || !strcasecmp(v, "two-sided-short-edge"))
                info[i].value = 2;
            else
                info[i].value = 0;
            break;
        // atoi gives 0 for text that does not start with a number, and no range is applied here.
        case DENSITY:
            info[i].value = atoi(v);
            break;
        // Three results: 1 for true, 0 for false and 3 for any other word. The table default of 2
        // therefore remains only when the option is absent.
        case TONERMODE:
            info[i].value = !strcasecmp(v, "true") ? 1 : !strcasecmp(v, "false") ? 0 : 3;
            break;
        // Unlike the plain switches below, a word other than true or false leaves the entry as it
        // was.
        case DPI1200:
            if (!strcasecmp(v, "true"))
                info[i].value = 1;
            else if (!strcasecmp(v, "false"))
                info[i].value = 0;
            break;
        case INPUTSLOT:
            if (!strcasecmp(v, "ManualFeed"))
                info[i].value = 1;
            else if (!strcasecmp(v, "AutoFeed"))
                info[i].value = 2;
            else if (!strcasecmp(v, "Tray1"))
                info[i].value = 3;
            else if (!strcasecmp(v, "Tray2"))
                info[i].value = 4;
            else
                info[i].value = 0;  // Auto, AutoSelect and anything else
            break;
        case LONGEDGEFEED:
        case NEGATIVEPRINT:
        case IMAGEROTATION:
        case COLLATE:
        case FINEMODE:
        case Booklet:
        case BlankSuppress:
        case LockedPinPrint:
            info[i].value = is_true_word(v) ? 1 : 0;
            break;
        default:
            break;  // taken from the header, set by the job flow, or not read
        }
    }
    fprintf(stderr, "DEBUG: ##Duplex = %d\n", info[AUTODUPLEX].value);
}

// Only options the job text does not mention are added, so the job's own choice wins. The test is
// a substring search, so "noBooklet" also counts as naming Booklet. A null argv5 is treated as an
// empty job, and every default is considered.
void checkOptionKey(std::string* parameters, const char* argv5, ppd_file_t* ppd) {
    if (!parameters || !ppd) return;
    const char* job = argv5 ? argv5 : "";
    if (!strcasestr(job, "InputSlot")) {
        // The defaults must be marked first, since ppdFindMarkedChoice only finds choices that are
        // marked.
        ppdMarkDefaults(ppd);
        ppd_choice_t* choice = ppdFindMarkedChoice(ppd, "InputSlot");
        if (choice && choice->option) {
            const std::string text = std::string(" ") + choice->option->keyword + "=" + choice->choice;
            *parameters += text;
            fprintf(stderr, "DEBUG: %s\n", text.c_str());
        } else {
            fputs("No find InputSlot option\n", stderr);
        }
    }
    static const char* const kBoolOptions[] = {"FeedLongEdge", "TonerMode", "ImageRotation",
                                               "NegativePrint", "Booklet", "BlankSuppress"};
    for (const char* name : kBoolOptions) {
        if (strcasestr(job, name)) continue;
        ppd_option_t* opt = pfppdFindOption(ppd, name);
        if (!opt) {
            fprintf(stderr, "No find %s option\n", name);
            continue;
        }
        // A bare name is enough, because CUPS parses an option without a value as true. Other
        // defaults append nothing. The leading blank separates the word from the text already
        // there.
        if (!strcasecmp(opt->defchoice, "True")) *parameters += std::string(" ") + name;
    }
    if (!strcasestr(job, "Density")) {
        ppd_option_t* opt = pfppdFindOption(ppd, "Density");
        if (!opt) {
            fputs("No find Density option\n", stderr);
        } else {
            const int d = atoi(opt->defchoice);
            // Only 0 to 4 and 7 are passed on; a PPD default of 5, for example, appends nothing.
            if (d == 0 || d == 1 || d == 2 || d == 3 || d == 4 || d == 7)
                *parameters += " Density=" + std::to_string(d);
        }
    }
}

void isCutThePaper(cups_page_header2_t* header, const PAPER_SIZE_INFO* paperSizeArray, int num_option,
                   cups_option_t* options, ppd_file_t* ppd) {
    if (!header || !ppd) return;
    ppd_size_t minimum;
    ppd_size_t maximum;
    // The call returns 0 when the PPD does not support custom sizes; there is no limit to apply
    // then and the header stays as it is.
    if (!ppdPageSizeLimits(ppd, &minimum, &maximum)) return;
    if (header->PageSize[0] <= maximum.width && header->PageSize[1] <= maximum.length) return;
    const char* name = pfcupsGetOption("PageSize", num_option, options);
    if (name && paperSizeArray) {
        // The table ends with an entry whose cupsPaperW is -1; without that entry the loop would
        // run past the end.
        for (int i = 0; paperSizeArray[i].cupsPaperW != -1; ++i) {
            if (!strcasecmp(paperSizeArray[i].strPageSize, name)) {
                header->PageSize[0] = static_cast<unsigned>(paperSizeArray[i].cupsPaperW);
                header->PageSize[1] = static_cast<unsigned>(paperSizeArray[i].cupsPaperH);
                return;
            }
        }
    }
    // Reached when the page size name is missing or not in the table. Each side is limited on its
    // own: with a maximum of 612 x 1008, a page of 700 x 900 becomes 612 x 900. The cast drops
    // fractions of a point.
    if (header->PageSize[0] > maximum.width) header->PageSize[0] = static_cast<unsigned>(maximum.width);
    if (header->PageSize[1] > maximum.length) header->PageSize[1] = static_cast<unsigned>(maximum.length);
}

namespace {

// The decimal value after "key=" up to the next blank or the end.
bool option_number(const char* parameter, const char* key, float* value) {
    const char* at = strcasestr(parameter, key);
    if (!at) return false;
    const char* eq = strchr(at, '=');
    if (!eq) return false;
    const char* end = strchr(eq + 1, ' ');
    const std::string text = end ? std::string(eq + 1, end) : std::string(eq + 1);
    *value = static_cast<float>(atof(text.c_str()));
    return true;
}

}  // namespace

// A margin the text does not give keeps the caller's value, so callers must initialise all they
// pass, as GetCustomSize does with zeros. Null outputs are skipped.
void GetPageMargins(const char* parameter, float* top, float* bottom, float* right, float* left) {
    if (!parameter) return;
    if (top) option_number(parameter, "page-top", top);
    if (bottom) option_number(parameter, "page-bottom", bottom);
    if (right) option_number(parameter, "page-right", right);
    if (left) option_number(parameter, "page-left", left);
}

// width and height must not be null: they are set to the fallback before anything is parsed.
// "PageSize=Custom.300x400 page-left=10" gives 300 x 400, or 310 x 400 with isastra.
bool GetCustomSize(const char* parameter, float* width, float* height, bool isastra) {
    *width = 595;
    *height = 842;
    const char* at = parameter ? strcasestr(parameter, "PageSize=Custom.") : nullptr;
    if (!at) return false;
    // Points at the dot after "Custom", so the width starts one character later.
    const char* dot = at + strlen("PageSize=Custom");
    const char* x = strchr(dot + 1, 'x');
    if (!x) return false;
    *width = static_cast<float>(atof(std::string(dot + 1, x).c_str()));
    // The height ends at the next blank or at the end of the text.
    const char* blank = strchr(x + 1, ' ');
    *height = static_cast<float>(atof((blank ? std::string(x + 1, blank) : std::string(x + 1)).c_str()));
    if (isastra) {
        float top = 0, bottom = 0, right = 0, left = 0;
        GetPageMargins(parameter, &top, &bottom, &right, &left);
        *width += right + left;
        *height += top + bottom;
    }
    return true;
}

int isBlankSuppress(const char* parameter) {
    if (!parameter) {
        fputs("-->parameter is NULL!\n", stderr);
        return 2;
    }
    // Must come before the next test, because "noBlankSuppress" contains "BlankSuppress" and would
    // otherwise be taken as on.
    if (strcasestr(parameter, "noBlankSuppress")) return 2;
    if (strcasestr(parameter, "BlankSuppress")) {
        if (strcasestr(parameter, "BlankSuppress=PrinterSetting")) return 1;
        // "BlankSuppress=False" means off, as the word's value says.
        if (option_has_false_value(parameter, "BlankSuppress")) return 2;
        // A bare BlankSuppress, or one with a value not handled above, means on.
        return 3;
    }
    // The job text does not mention the option, so the selected default decides; anything but True
    // or PrinterSetting means off.
    std::string def;
    GetSelectOption("BlankSuppress", &def);
    if (!strcasecmp(def.c_str(), "True")) return 3;
    if (!strcasecmp(def.c_str(), "PrinterSetting")) return 1;
    return 2;
}

int is1200dpiprint(const char* parameter) {
    if (!parameter) {
        fputs("-->invalid parameter!\n", stderr);
        return 1;
    }
    // Tested first for the same reason as in isBlankSuppress: the negated word contains the plain
    // one.
    if (strcasestr(parameter, "noDPI1200")) return 1;
    if (strcasestr(parameter, "DPI1200")) {
        // "DPI1200=False" means 600 dpi, as the word's value says.
        return option_has_false_value(parameter, "DPI1200") ? 1 : 2;
    }
    std::string def;
    GetSelectOption("DPI1200", &def);
    return !strcasecmp(def.c_str(), "True") ? 2 : 1;
}

// Enumeration fields go through header_value, which copies their 32 bits, so a value outside the
// enumeration is logged as stored.
void log_page_header2(const cups_page_header2_t* h) {
    if (!h) return;
    fprintf(stderr, "DEBUG: Duplex = %d\n", static_cast<int>(header_value(h->Duplex)));
    fprintf(stderr, "DEBUG: HWResolution = [ %d %d ]\n", h->HWResolution[0], h->HWResolution[1]);
    fprintf(stderr, "DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", h->ImagingBoundingBox[0],
            h->ImagingBoundingBox[1], h->ImagingBoundingBox[2], h->ImagingBoundingBox[3]);
    fprintf(stderr, "DEBUG: Margins = [ %d %d ]\n", h->Margins[0], h->Margins[1]);
    fprintf(stderr, "DEBUG: ManualFeed = %d\n", static_cast<int>(header_value(h->ManualFeed)));
    fprintf(stderr, "DEBUG: MediaPosition = %d\n", h->MediaPosition);
    fprintf(stderr, "DEBUG: NumCopies = %d\n", h->NumCopies);
    fprintf(stderr, "DEBUG: Orientation = %d\n", static_cast<int>(header_value(h->Orientation)));
    fprintf(stderr, "DEBUG: PageSize = [ %d %d ]\n", h->PageSize[0], h->PageSize[1]);
    fprintf(stderr, "DEBUG: cupsWidth = %d\n", h->cupsWidth);
    fprintf(stderr, "DEBUG: cupsHeight = %d\n", h->cupsHeight);
    fprintf(stderr, "DEBUG: cupsMediaType = %d\n", h->cupsMediaType);
    fprintf(stderr, "DEBUG: cupsBitsPerColor = %d\n", h->cupsBitsPerColor);
    fprintf(stderr, "DEBUG: cupsBitsPerPixel = %d\n", h->cupsBitsPerPixel);
    fprintf(stderr, "DEBUG: cupsBytesPerLine = %d\n", h->cupsBytesPerLine);
    fprintf(stderr, "DEBUG: cupsColorOrder = %d\n", static_cast<int>(header_value(h->cupsColorOrder)));
    fprintf(stderr, "DEBUG: cupsColorSpace = %d\n", static_cast<int>(header_value(h->cupsColorSpace)));
    fprintf(stderr, "DEBUG: cupsCompression = %d\n", h->cupsCompression);
}
