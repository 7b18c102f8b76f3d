// Options of the PDF filter: the queue's PPD and the job's options read
// into one setting record, choice lists, and the job attribute "JobPage".
#include "pdf_options.h"

#include <limits.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "fixed_path.h"
#include "kv_common.h"

// Turns a job's option string and the queue's PPD into typed settings that the page steps can use.
// init_kovrel_option parses the string, opens the PPD and marks the job's choices in it; later
// getters share that record until release_kovrel_option frees it. A getter goes from an option
// code through the name table below to get_option_value, which prefers the marked PPD choice over
// the job's own text. get_kovrel_option_setting runs the getters once to fill a plain record.
// Custom page sizes are checked from the raw job text, and the JobPage attribute travels over IPP
// to the local scheduler.
const char* const g_options_list[option_unknown] = {
    "PageSize",        "MediaType",       "InputSlot",        "Duplex",
    "ColorModel",      "Collate",         "PrinterResolution", "PrinterFeedOrientation",
    "PrinterFeeddirection", "CoverPrint", "PrintOnFrontIn",   "PrintOnFrontOut",
    "PrintOnBackIn",   "PrintOnBackOut",  "CoverSlot",        "CoverMediaType",
    "FirstPrint",      "FirstSlot",       "FirstMediaType",   "Booklet",
    "PamphletPageSize", "PrintMode",      "LockedPinPrint",   "PinNum1",
    "PinNum2",         "PinNum3",         "PinNum4",          "PinNum5",
    "PinNum6",         "Scale",           "Poster",           "SkipBlankPage",
    "OutputPageSize",  "BookletBindEdge", "Staple",           "SetBookletSize",
    "HolePunch",       "StapleJob",       "Fold",             "Offset",
    "SepPages",        "TimePrint",       "PrintDelayHour",   "PrintDelayMin",
    "GammaCorrection", "PrinterNoMargin", "MixSize",          "OutputBins"};

// Indexed by attribution code, so the order here must match the enum that ends in
// attribution_unknown. These names are looked up as PPD attributes, not as options that a job can
// set.
const char* const g_attribution_list[attribution_unknown] = {"LongEdgeFeedSupport", "SupportKovrelBold",
                                                              "SupportPaperString", "cupsManualCopies"};

namespace {

// A PPD named by the job itself is opened only from these folders.
const char* const kSystemPpdFolders[] = {"/etc/cups/ppd", "/usr/share/cups/model", "/usr/share/ppd"};

// Values read for the setting record.
constexpr int kValueMax = 127;

// The position in this list is the id that get_option_id returns, so "Letter" is 0 and "A4" is 4.
// Inserting or reordering entries changes the ids callers receive; a new name can go at the end
// without moving the others.
const char* const kPageSizeChoices[] = {
    "Letter", "Legal", "Oficio", "A3", "A4", "A5", "A6", "SRA3", "Env9", "Env10", "EnvC5", "EnvDL", "Big8K",
    "16K", "Big16K", "32K", "Big32K", "ISOB5", "Folio", "FanFoldGermanLegal", "Executive", "A3Wide", "B4",
    "B5", "B6", "JISB6", "Ledger", "Statement", "Invoice", "Postcard", "EnvMonarch", "EnvC6", "ZL",
    "DoublePostcardRotated", "Yougata4", "Younaga3", "Nagagata3", "Yougata2", "8K"};
// Ids are positions here too: "Plain" is 0 and "Labels" is 1.
const char* const kMediaTypeChoices[] = {"Plain",    "Labels",   "Heavy",        "Light",     "Thick",   "Kleenex",
                                         "Bond",     "Recycled", "Card",         "Glossy",    "Envelope", "Transparency",
                                         "Cardstock", "Thicker", "Tough",        "Tissue",    "Thick1",  "Thick2",
                                         "Thick3",   "Thick4",   "Film",         "Tab"};
// Order fixes the slot ids in the same way, starting with "Default" as 0.
const char* const kInputSlotChoices[] = {
    "Default",     "AutoSelect",    "ManualFeed",    "Manual",       "MultiPurposeTray", "MultifunTray",
    "MultipurposeFeeder", "UpperCassette", "LowerCassette", "EnvelopeTray", "ThirdCassette", "Tray1",
    "Tray2",       "Tray3",         "Tray4",         "Tray5",        "Tray6",         "AutoFeed",
    "OptTray1",    "OptTray2",      "KTray1",        "KTray2",       "KTray3",        "KTray4",
    "Externallctin", "Externallctout", "DravoTray1", "DravoTray2",   "DravoTray3",    "DravoTray4",
    "DravoManual"};
// As list positions these give DuplexNoTumble 1 and DuplexTumble 2, the reverse of the numbers
// get_duplex_type returns. The two numberings must not be mixed.
const char* const kDuplexChoices[] = {"None", "DuplexNoTumble", "DuplexTumble"};

// Takes the array by reference so that N is deduced at compile time. A plain pointer does not
// match the parameter, so a list that has lost its length cannot be counted by mistake.
template <size_t N>
constexpr int count_of(const char* const (&)[N]) {
    return static_cast<int>(N);
}

// PIN digits are never written to the log.
bool is_secret_option(const char* name) { return name && !strncasecmp(name, "PinNum", 6); }
// Meant for log lines only: it returns either the mask or the very pointer passed in, so nothing
// is copied and the result lives as long as the value does.
const char* shown_value(const char* name, const char* value) { return is_secret_option(name) ? "****" : value; }

// Bounds of numbers read from options before any arithmetic: a time
// print delay is given as a time of hours and minutes; a scale outside
// 1% .. 1000% is no useful print.
constexpr long kMaxDelayHours = 23;
// Together with the hour bound this keeps the delay at 23 * 60 + 59 = 1439 minutes at most, so the
// sum in get_print_delay_min cannot overflow.
constexpr long kMaxDelayMinutes = 59;
constexpr float kMinScale = 0.01f;
constexpr float kMaxScale = 10.0f;

// A whole decimal number from min to max, blanks around it allowed; false
// for anything else (letters, a fraction, a number beyond long).
bool whole_number_in(const char* text, long min, long max, long* out) {
    // *out is written only on success, so a caller's default survives a refused text. For example
    // " 7 " gives 7, while "1.5" stops at the point and is refused.
    if (!text) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise make a good number look too large.
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // end == text means no digit was found, as with an empty text or letters.
    if (end == text || errno == ERANGE) return false;
    while (isspace(static_cast<unsigned char>(*end))) ++end;
    // After the trailing blanks the text must be at its end; whatever is left over makes the whole
    // value invalid instead of being ignored.
    if (*end || v < min || v > max) return false;
    *out = v;
    return true;
}

// Tests a prefix, not equality: "RGB16" begins with "RGB" and matches. Callers that tell similar
// names apart must therefore test the longer or more specific one first, or compare with strcmp.
bool begins_nocase(const char* value, const char* prefix) {
    return value && !strncasecmp(value, prefix, strlen(prefix));
}
bool begins_case(const char* value, const char* prefix) { return value && !strncmp(value, prefix, strlen(prefix)); }

// The value of an option (both sources) into a local buffer.
struct Value {
    // Starts as an empty string and holds 127 characters plus the terminator, which is why
    // kValueMax and not the array size is passed as the limit.
    char text[kValueMax + 1] = "";
    int len = 0;
    // A missing option, an empty value and one longer than kValueMax all end with len 0 and empty
    // text. Callers can thus compare c_str() without a null test, and use present() where absence
    // matters.
    Value(kovrel_option* option, int code, option_query_type type = both) {
        len = get_kovrel_option_value(option, code, text, kValueMax, type);
    }
    bool present() const { return len > 0; }
    const char* c_str() const { return text; }
};

// Counts an option as on for any value that is_false does not accept. This suits options whose
// values name a kind, such as a fold type, where no plain "True" is to be expected.
bool present_not_false(kovrel_option* option, int code) {
    Value v(option, code);
    return v.present() && !is_false(v.c_str());
}

// Stricter than present_not_false: the value must be one that is_true accepts, so an unknown word
// counts as off. The type argument can limit the lookup to the PPD or to the job.
bool value_is_true(kovrel_option* option, int code, option_query_type type = both) {
    Value v(option, code, type);
    return v.present() && is_true(v.c_str());
}

// Copies src into a field of `size` bytes; a longer value is cut and noted.
void copy_text(char* dest, size_t size, const char* src) {
    // snprintf returns the length the full text would need, so a result of size or more means the
    // text was cut. The field still ends with a terminator, and a null src leaves it empty.
    const int len = snprintf(dest, size, "%s", src ? src : "");
    if (len >= static_cast<int>(size)) fprintf(stderr, "DEBUG: option value cut to %zu bytes: %s\n", size - 1, dest);
}

// True when the file lies (after resolving links) inside a system PPD folder.
bool in_system_ppd_folder(const char* path) {
    char real[PATH_MAX];
    // realpath needs an existing file and removes links and ".." parts, so the comparison below
    // works on the real location and not on the spelling of the path.
    if (!path || !realpath(path, real)) return false;
    for (const char* folder : kSystemPpdFolders) {
        char base[PATH_MAX];
        // The folder is resolved as well, since it may itself be reached through a link and would
        // then not match the resolved file path. A folder absent on this system is skipped.
        if (!realpath(kv_fixed_path(folder).c_str(), base)) continue;
        const size_t n = strlen(base);
        // The character after the prefix must be a slash; without that test a sibling such as
        // /etc/cups/ppd-old/x.ppd would pass as lying inside /etc/cups/ppd.
        if (!strncmp(real, base, n) && real[n] == '/') return true;
    }
    return false;
}

// The order matters: the defaults are marked first and the job's options then replace them.
// Marking the defaults last would undo the job's choices, and get_option_value, which looks at
// marked choices first, would report the defaults.
void mark(kovrel_option* option) {
    ppdMarkDefaults(option->ppd);
    cupsMarkOptions(option->ppd, option->num_options, option->options);
}

}  // namespace

// Returns a record the caller must hand to release_kovrel_option, or null when no PPD could be
// opened. The named PPD is tried first; the job's "ppd-file-path" is looked at only after that
// fails. A returned record has a PPD whose choices are already marked.
kovrel_option* init_kovrel_option(const char* ppd_filename, const char* options) {
    auto* option = new kovrel_option;
    // The parsed list is allocated by CUPS and stays with the record; it is needed after marking
    // too, because some getters look at the job's own text.
    option->num_options = cupsParseOptions(options, 0, &option->options);
    if (option->num_options > 0) {
        fputs("DEBUG: Parse option result:\n", stderr);
        for (int i = 0; i < option->num_options; ++i)
            fprintf(stderr, "DEBUG: Option <%s>=<%s>.\n", option->options[i].name,
                    shown_value(option->options[i].name, option->options[i].value));
    }
    option->ppd = ppd_filename ? ppdOpenFile(ppd_filename) : nullptr;
    if (option->ppd) {
        mark(option);
        return option;
    }
    fputs("DEBUG: Unable to open ppd file, the possible reason is that there is no PPD in the environment variable.\n",
          stderr);
    const char* path = cupsGetOption("ppd-file-path", option->num_options, option->options);
    if (path) {
        // The path comes from the job, so the folder test has to come before the file is opened. A
        // path outside the folders leaves ppd null and ends in the failure branch below.
        if (in_system_ppd_folder(path)) option->ppd = ppdOpenFile(path);
        if (option->ppd) {
            fputs("DEBUG: Load PPD by command line.\n", stderr);
            mark(option);
            return option;
        }
        fputs("DEBUG: Unable to open PPD file, pdftopcl will read the print options in the command line.\n", stderr);
    } else {
        fputs("DEBUG: PPD path does not exist in the command line(argv[5]).\n", stderr);
    }
    // Frees the parsed options as well as the record; ppd is null here, which
    // release_kovrel_option accepts.
    release_kovrel_option(option);
    return nullptr;
}

// Ends the life of everything borrowed from the record, including the PPD handle from
// get_kovrel_ppd and the string from get_ppd_short_nickname. Null is accepted.
void release_kovrel_option(kovrel_option* option) {
    if (!option) return;
    if (option->num_options > 0) cupsFreeOptions(option->num_options, option->options);
    if (option->ppd) ppdClose(option->ppd);
    delete option;
}

ppd_file_t* get_kovrel_ppd(kovrel_option* option) {
    if (!option) {
        fputs("DEBUG: Null pointer error.\n", stderr);
        return nullptr;
    }
    // The handle still belongs to the option record: callers must not close it, or
    // release_kovrel_option would close it a second time.
    return option->ppd;
}

// Points into the open PPD, so the text must be copied if it has to outlive the option record.
// Null means there is no record or no PPD.
const char* get_ppd_short_nickname(kovrel_option* option) {
    ppd_file_t* ppd = get_kovrel_ppd(option);
    return ppd ? ppd->shortnickname : nullptr;
}

bool is_option_selected(ppd_file_t* ppd, int num_options, cups_option_t* options, const char* option_name,
                        const char* option_value) {
    // An empty job option list gives false before the PPD is consulted, so a choice marked by
    // default does not count as selected for a job that passes no options at all.
    if (!options || num_options == 0 || !option_name || !*option_name || !option_value || !*option_value)
        return false;
    if (ppd && ppdIsMarked(ppd, option_name, option_value)) return true;
    const char* v = cupsGetOption(option_name, num_options, options);
    // The fallback on the job's text compares only as many characters as option_value has,
    // ignoring case, so "true" and "TrueColor" both match "True".
    return v && !strncasecmp(v, option_value, strlen(option_value));
}

// Copies the value and returns its length, or 0 with an empty buffer when there is none. The
// buffer needs option_value_max_len + 1 bytes, because the limit leaves out the terminator.
// Passing a null PPD or an empty option list switches off that source, which is how
// get_kovrel_option_value limits a query.
int get_option_value(ppd_file_t* ppd, int num_options, cups_option_t* options, const char* option_name,
                     char* option_value, int option_value_max_len) {
    if (!option_value || option_value_max_len < 0) return 0;
    option_value[0] = '\0';
    if (!option_name) return 0;
    const char* value = nullptr;
    const char* source = nullptr;
    if (ppd) {
        // A marked choice wins over the job's text. mark() has already applied the job's options
        // to the PPD, so this also yields the job's choice wherever the PPD knows it.
        if (ppd_choice_t* choice = ppdFindMarkedChoice(ppd, option_name)) {
            value = choice->choice;
            source = "marked";
        }
    }
    if (!value && options && num_options > 0) {
        value = cupsGetOption(option_name, num_options, options);
        source = "not mark";
    }
    if (!value) return 0;
    const int len = static_cast<int>(strlen(value));
    // A value that is too long is refused whole and reported as absent, not shortened: a cut
    // choice name could match a different choice.
    if (len > option_value_max_len) {
        fprintf(stderr, "DEBUG: Length of temp buffer is too long to copy to dest buffer. %d %d\n", len,
                option_value_max_len);
        return 0;
    }
    // The extra byte is the terminator; the length test above guarantees room for it.
    memcpy(option_value, value, static_cast<size_t>(len) + 1);
    fprintf(stderr, "DEBUG: Get option value: %s %s (%s).\n", option_name, shown_value(option_name, value), source);
    return len;
}

// Follows the contract of get_option_value, but reads a fixed PPD attribute, which marking does
// not affect. The buffer is left untouched when an argument is invalid, so callers should test the
// returned length before reading it.
int get_attr_value(ppd_file_t* ppd, const char* attr_name, char* attr_value, int attr_value_max_len) {
    if (!ppd || !attr_name || !attr_value || attr_value_max_len < 0) return 0;
    attr_value[0] = '\0';
    ppd_attr_t* attr = ppdFindAttr(ppd, attr_name, nullptr);
    if (!attr || !attr->value || !*attr->value) return 0;
    const int len = static_cast<int>(strlen(attr->value));
    if (len > attr_value_max_len) {
        fputs("DEBUG: Length of temp buffer is too long to copy to dest buffer.\n", stderr);
        return 0;
    }
    memcpy(attr_value, attr->value, static_cast<size_t>(len) + 1);
    return len;
}

// Asks whether the PPD offers the option at all, whatever is marked. That lets
// get_kovrel_option_setting tell "collate off" from "no collate option".
bool is_ppd_find_option(ppd_file_t* ppd, const char* option_name) {
    return ppd && option_name && ppdFindOption(ppd, option_name) != nullptr;
}

bool get_ppd_pagesize(ppd_file_t* ppd, const char* pagesize_choice, float* width, float* height) {
    if (!ppd || !pagesize_choice || !*pagesize_choice) return false;
    // PPD sizes are in points, and the PPD's length is handed out as the height. On failure the
    // outputs keep their old values, and either pointer may be null.
    ppd_size_t* size = ppdPageSize(ppd, pagesize_choice);
    if (!size) return false;
    if (width) *width = size->width;
    if (height) *height = size->length;
    return true;
}

namespace {

// The units of a custom page size and their points, as CUPS reads them.
struct SizeUnit {
    const char* name;
    double points;
};
// Each factor converts one unit to points at 72 per inch: 1 cm is 72 / 2.54, about 28.35 points,
// and 10 cm about 283.5.
const SizeUnit kSizeUnits[] = {{"", 1.0},          {"pt", 1.0},         {"in", 72.0},         {"ft", 864.0},
                               {"cm", 72.0 / 2.54}, {"mm", 72.0 / 25.4}, {"m", 72.0 / 0.0254}};

// How far (in points) a custom size may lie beyond the PPD's limits, which
// are whole points: a size given in mm or inches lands a fraction off.
constexpr double kSizeLimitSlack = 1.0;
// At most this much of the job's page size text is shown in a message.
constexpr size_t kShownSizeMax = 64;

// One number of a custom size as CUPS reads it: an optional sign, digits with
// an optional fraction, an optional exponent. *p moves past it.
bool read_size_number(const char** p, double* value) {
    // s scans ahead to find where the number ends, and *p moves only on success, so a refused text
    // leaves the caller's position unchanged.
    const char* s = *p;
    const char* start = s;
    const bool negative = *s == '-';
    // The sign is stepped over and applied at the end, because std::from_chars does not accept a
    // leading plus.
    if (*s == '+' || *s == '-') start = ++s;
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); ++s) ++digits;
    if (*s == '.')
        for (++s; isdigit(static_cast<unsigned char>(*s)); ++s) ++digits;
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers and a
    // lone "." is not.
    if (digits == 0) return false;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        if (*e == '+' || *e == '-') ++e;
        // The exponent is taken only when a digit follows. "1e3" is read as 1000, but in "5e" the
        // number ends after the 5 and the "e" is left for the caller to judge as a unit.
        if (isdigit(static_cast<unsigned char>(*e)))
            for (s = e; isdigit(static_cast<unsigned char>(*s));) ++s;
    }
    // Read in the C locale's way whatever the filter's locale; a number too
    // large for a double is refused.
    double v = 0;
    // Parses exactly the range found by the scan. r.ptr must equal s, so a disagreement between
    // the two about where the number ends is refused and not half read.
    const std::from_chars_result r = std::from_chars(start, s, v);
    if (r.ec != std::errc() || r.ptr != s || !std::isfinite(v)) return false;
    *value = negative ? -v : v;
    *p = s;
    return true;
}

// The job's page size text for a message: control characters (which would
// end the status line) shown as '?', a long text cut.
std::string shown_size(const char* value) {
    std::string text(value);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // The limit counts bytes, so the shown text has at most 64 of them plus the three dots.
    if (text.size() > kShownSizeMax) text = text.substr(0, kShownSizeMax) + "...";
    return text;
}

// Accepts the bare word as well as "Custom." with anything after it, but not a name like
// "CustomA4". A match says only that a custom size was asked for; a bare "Custom" matches here and
// is then refused by read_custom_pagesize.
bool is_custom_size_name(const std::string& name) {
    return !strcasecmp(name.c_str(), "Custom") || !strncasecmp(name.c_str(), "Custom.", 7);
}

// The custom size the job asks for, or "" when it asks for none: its
// PageSize, or without one an entry of its media list (CUPS marks either as
// the PPD's custom size).
std::string requested_custom_size(kovrel_option* option) {
    if (!option) return std::string();
    // A PageSize in the job settles the question alone: if it names a standard size, the media
    // list is not searched, even if it holds a custom entry.
    if (const char* size = cupsGetOption("PageSize", option->num_options, option->options))
        return is_custom_size_name(size) ? size : std::string();
    const char* media = cupsGetOption("media", option->num_options, option->options);
    // The media list is split at commas and its first custom entry wins, so "Tray1,Custom.10x15cm"
    // gives "Custom.10x15cm". A missing list reads as empty text and gives no entry.
    std::istringstream entries(media ? media : "");
    for (std::string entry; std::getline(entries, entry, ',');)
        if (is_custom_size_name(entry)) return entry;
    return std::string();
}

std::string points(double v) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros, so messages show 612 and 595.276.
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// Converts "Custom.<w>x<h><unit>" to points. "Custom.8.5x11in" reads 8.5, steps over the x, reads
// 11, finds the unit "in" and gives 612 x 792. Zero and negative sizes pass here, so a caller must
// test the range as check_custom_pagesize does. The outputs are written only on success and may be
// null.
bool read_custom_pagesize(const char* value, double* width, double* height) {
    if (!value || strncmp(value, "Custom.", 7) != 0) return false;
    const char* p = value + 7;
    double w = 0, h = 0;
    // Short-circuiting keeps the steps in order: p stands on the separator only after the first
    // number was read. The digit scan stops at the x, so "0x10" is a width of 0 and a height of
    // 10, not a hexadecimal number.
    if (!read_size_number(&p, &w) || *p++ != 'x' || !read_size_number(&p, &h)) return false;
    for (const SizeUnit& unit : kSizeUnits) {
        // All the remaining text must equal a unit name, ignoring case. Trailing characters are
        // therefore refused, and the order of the unit table does not matter.
        if (strcasecmp(p, unit.name) != 0) continue;
        w *= unit.points;
        h *= unit.points;
        // Two finite numbers can still overflow when scaled: 1e308 in feet, times 864, is beyond a
        // double.
        if (!std::isfinite(w) || !std::isfinite(h)) return false;
        if (width) *width = w;
        if (height) *height = h;
        return true;
    }
    return false;
}

// Returns 0 when the job asks for no custom size or for one the PPD allows, and -1 with a sentence
// for the user otherwise. The reason is left alone on 0 and may be null. A null option is handled
// too, since requested_custom_size then returns an empty text and the function ends before
// option->ppd is used.
int check_custom_pagesize(kovrel_option* option, std::string* reason) {
    const std::string requested = requested_custom_size(option);
    if (requested.empty()) return 0;
    const char* value = requested.c_str();
    const std::string shown = shown_size(value);
    std::string why;
    double width = 0, height = 0;
    // Filled only by a successful ppdPageSizeLimits call in the third test, so the comparison with
    // the limits has to stay after it in the chain.
    ppd_size_t minimum, maximum;
    if (!read_custom_pagesize(value, &width, &height)) {
        why = "The page size \"" + shown +
              "\" cannot be read: a custom size is Custom.<width>x<height> with an optional unit pt, in, ft, cm, mm "
              "or m.";
    } else if (!(width > 0) || !(height > 0)) {
        why = "The custom page size \"" + shown + "\" needs a width and a height above 0.";
    } else if (!option->ppd || !ppdPageSizeLimits(option->ppd, &minimum, &maximum)) {
        why = "The printer takes no custom page size (\"" + shown + "\").";
    } else if (width < minimum.width - kSizeLimitSlack || height < minimum.length - kSizeLimitSlack ||
               width > maximum.width + kSizeLimitSlack || height > maximum.length + kSizeLimitSlack) {
        // The slack decides narrow cases: a width of 216 mm is 612.28 points and still passes a
        // limit of 612, while 217 mm is 615.12 points and is refused here.
        why = "The custom page size \"" + shown + "\" (" + points(width) + " x " + points(height) +
              " points) is outside the printer's limits of " + points(minimum.width) + " x " +
              points(minimum.length) + " to " + points(maximum.width) + " x " + points(maximum.length) + " points.";
    } else {
        return 0;
    }
    if (reason) *reason = why;
    return -1;
}

namespace {

// Builds the part both job requests share: the job's URI and, if given, the user's name. Both
// belong to the operation group, so callers add job attributes after this returns. The request
// goes to the caller, who passes it on to cupsDoRequest.
ipp_t* job_request(ipp_op_t op, int jobId, const char* userName) {
    char uri[256];
    snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", jobId);
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    if (userName)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, userName);
    return request;
}

}  // namespace

void setJobAttr(int jobId, const char* userName, int Jobpage) {
    // Without a name from the caller the current CUPS user is sent, because the scheduler decides
    // by the requesting user whether the job may be changed.
    ipp_t* request = job_request(IPP_OP_SET_JOB_ATTRIBUTES, jobId, userName ? userName : cupsUser());
    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "JobPage", Jobpage);
    // cupsDoRequest frees the request whether or not it succeeds, so only the response is deleted
    // below. Deleting the request as well would free it twice.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // IPP status codes below 0x400 are the successful ones; client and server errors start there.
    if (cupsLastError() < 0x400)
        perror("DEBUG: cupsDoRequest success\n");
    else
        fprintf(stderr, "DEBUG: Failed to do request with error (%s).\n", cupsLastErrorString());
    ippDelete(response);
}

// *JobPage changes only when the scheduler returns the attribute. A failed request or a job
// without it leaves the old value and gives no return code, so the caller should set a default
// before the call.
void getJobAttr(int jobId, int* JobPage) {
    char uri[256];
    snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", jobId);
    fprintf(stderr, "DEBUG: jobURI:%s\n", uri);
    ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, jobId, cupsUser());
    // Limits the reply to the one attribute needed instead of the job's full description.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "JobPage");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (cupsLastError() < 0x400) {
        ipp_attribute_t* attr = ippFindAttribute(response, "JobPage", IPP_TAG_INTEGER);
        if (attr) {
            if (JobPage) *JobPage = ippGetInteger(attr, 0);
        } else {
            perror("DEBUG: job-state=unknown\n");
        }
    } else {
        fprintf(stderr, "DEBUG: Failed to do request with error (%s).\n", cupsLastErrorString());
    }
    ippDelete(response);
}

// The range test guards the table lookup for each getter that works by code; an invalid code gives
// null, which the callers here treat as "no such option".
const char* get_kovrel_support_option_name(int code) {
    if (code < 0 || code >= option_unknown) {
        fprintf(stderr, "DEBUG: Unsupport option %d.\n", code);
        return nullptr;
    }
    return g_options_list[code];
}

const char* get_kovrel_support_attribution_name(int code) {
    if (code < 0 || code >= attribution_unknown) {
        fprintf(stderr, "DEBUG: Unsupport attribution %d.\n", code);
        return nullptr;
    }
    return g_attribution_list[code];
}

int get_kovrel_option_value(kovrel_option* option, int option_code, char* opt_value, int opt_value_max_len,
                            option_query_type query_type) {
    // Cleared before the code is checked, so callers get an empty string and not old buffer
    // contents even for an unknown code or a null record.
    if (opt_value && opt_value_max_len >= 0) opt_value[0] = '\0';
    const char* name = get_kovrel_support_option_name(option_code);
    if (!name || !option) return 0;
    // The query type works by leaving out a source: the marked query passes no job options, the
    // job query passes no PPD, and the default passes both so that the marked choice is tried
    // first.
    switch (query_type) {
        case get_ppd_marked_option:
            return get_option_value(option->ppd, 0, nullptr, name, opt_value, opt_value_max_len);
        case get_cups_option:
            return get_option_value(nullptr, option->num_options, option->options, name, opt_value,
                                    opt_value_max_len);
        default:
            return get_option_value(option->ppd, option->num_options, option->options, name, opt_value,
                                    opt_value_max_len);
    }
}

bool is_ppd_find_kovrel_support_option(kovrel_option* option, int code) {
    const char* name = get_kovrel_support_option_name(code);
    return option && name && is_ppd_find_option(option->ppd, name);
}

// Looks for the choice "True" through is_option_selected and so needs at least one job option.
// value_is_true has no such condition and leaves the accepted words to is_true, so the two are not
// interchangeable.
bool is_kovrel_option_selected(kovrel_option* option, int code) {
    const char* name = get_kovrel_support_option_name(code);
    return option && name && is_option_selected(option->ppd, option->num_options, option->options, name, "True");
}

// Returns the length, or 0 with an empty buffer. max_len leaves out the terminator, so the buffer
// needs one byte more. get_mediatype, get_inputslot and get_duplex keep the same contract.
int get_pagesize(kovrel_option* option, char* value, int max_len) {
    return get_kovrel_option_value(option, option_pagesize, value, max_len, both);
}
int get_mediatype(kovrel_option* option, char* value, int max_len) {
    return get_kovrel_option_value(option, option_mediatype, value, max_len, both);
}
int get_inputslot(kovrel_option* option, char* value, int max_len) {
    return get_kovrel_option_value(option, option_inputslot, value, max_len, both);
}
int get_duplex(kovrel_option* option, char* value, int max_len) {
    return get_kovrel_option_value(option, option_duplex, value, max_len, both);
}

// Returns 2 for DuplexNoTumble, 1 for DuplexTumble and 0 for one-sided. A plain true value names
// no edge and is taken as 2.
int get_duplex_type(kovrel_option* option) {
    Value v(option, option_duplex);
    if (begins_nocase(v.c_str(), "DuplexNoTumble") || is_true(v.c_str())) return 2;
    if (begins_nocase(v.c_str(), "DuplexTumble")) return 1;
    return 0;
}

// Accepts the same values as get_duplex_type, so it is true exactly when that returns 1 or 2. A
// new duplex name has to be added in both.
bool is_duplex(kovrel_option* option) {
    Value v(option, option_duplex);
    return begins_nocase(v.c_str(), "DuplexNoTumble") || begins_nocase(v.c_str(), "DuplexTumble") ||
           is_true(v.c_str());
}

// Returns 0 for colour, 1 for red and black and 2 for gray. A missing or unknown value also gives
// 0, so colour is the default.
int get_colormodel(kovrel_option* option) {
    Value v(option, option_colormodel);
    const char* s = v.c_str();
    if (begins_nocase(s, "Color") || begins_nocase(s, "RGB") || begins_nocase(s, "PrinterSetting")) return 0;
    if (begins_nocase(s, "RedBlack")) return 1;
    if (begins_case(s, "Gray") || begins_nocase(s, "Grayscale")) return 2;
    return 0;
}

bool is_collate(kovrel_option* option) { return value_is_true(option, option_collate, get_ppd_marked_option); }
// Not the opposite of is_collate: when the PPD has no marked Collate choice, both return false.
// Both read the PPD's marking only, not the job's raw text.
bool is_no_collate(kovrel_option* option) {
    Value v(option, option_collate, get_ppd_marked_option);
    return v.present() && is_false(v.c_str());
}

int get_resolution(kovrel_option* option, char* value, int max_len) {
    return get_kovrel_option_value(option, option_printerresolution, value, max_len, both);
}

int get_feedorientation(kovrel_option* option, char* value, int max_len) {
    // PrinterFeeddirection takes precedence; PrinterFeedOrientation is read only when the first
    // gives no value. The second call clears the buffer again before filling it.
    const int n = get_kovrel_option_value(option, option_printerfeeddirection, value, max_len, both);
    if (n > 0) return n;
    return get_kovrel_option_value(option, option_printerfeedorientation, value, max_len, both);
}

bool is_cover_print(kovrel_option* option) { return value_is_true(option, option_coverprint); }
bool is_first_print(kovrel_option* option) { return value_is_true(option, option_firstprint); }
bool is_booklet(kovrel_option* option) { return is_kovrel_option_selected(option, option_booklet); }

// True when the booklet comes from the PPD's marking while the job's own options hold no Booklet
// value, as with a queue default. A job that names Booklet itself, with either value, gives false.
bool is_make_additional_booklet(kovrel_option* option) {
    Value job(option, option_booklet, get_cups_option);
    return !job.present() && value_is_true(option, option_booklet, get_ppd_marked_option);
}

// Needs a booklet together with one of the listed folds. These are prefix tests, so "BiFoldNPages"
// and "BiFoldCopies" both count as "BiFold".
bool is_make_additional_reverse(kovrel_option* option) {
    if (!value_is_true(option, option_booklet)) return false;
    Value fold(option, option_fold);
    const char* s = fold.c_str();
    return begins_nocase(s, "OnlyFold") || begins_nocase(s, "BiFold") || begins_nocase(s, "SaddleStitch") ||
           begins_nocase(s, "TriFold") || begins_nocase(s, "ZFold");
}

bool is_origin_pagesize_booklet(kovrel_option* option) {
    return is_booklet(option) && value_is_true(option, option_pamphletpagesize);
}

bool is_image_mode(kovrel_option* option) {
    Value v(option, option_printmode);
    return begins_nocase(v.c_str(), "ImageMode");
}

bool is_pin_print(kovrel_option* option) { return is_kovrel_option_selected(option, option_lockedpinprint); }

// Joins the marked PinNum choices into one string and skips positions without a value: 1, 2,
// nothing, 4 gives "124". Returns 0 even when no digit was set, with pin left empty, and -1 with
// pin cleared for a number outside 0 to 9 or a buffer that is too small.
int get_pin_code(kovrel_option* option, char* pin, int max_len) {
    if (!pin || max_len <= 0) return -1;
    pin[0] = '\0';
    int n = 0;
    // Relies on the six PinNum codes being consecutive in the enum, in the order of the digits.
    for (int code = option_pinnum1; code <= option_pinnum6; ++code) {
        Value v(option, code, get_ppd_marked_option);
        if (!v.present()) continue;
        const long digit = strtol(v.c_str(), nullptr, 10);
        // n + 1 keeps a byte for the terminator: six digits fit when max_len is 7, while with 6
        // the sixth digit fails.
        if (digit < 0 || digit > 9 || n + 1 >= max_len) {
            pin[0] = '\0';
            return -1;
        }
        pin[n++] = v.c_str()[0];
        pin[n] = '\0';
    }
    return 0;
}

// 0 means "do not scale" and is also returned for a rate of exactly 1. So 0.5 gives 0.5, while
// 1.0, -2 and unreadable text give 0; 12 gives 0 too, but with a log line because it lies beyond
// the bounds.
float get_scaleling_rate(kovrel_option* option) {
    Value v(option, option_scale);
    if (!v.present()) return 0;
    const float rate = strtof(v.c_str(), nullptr);
    if (rate > 0 && !(rate >= kMinScale && rate <= kMaxScale)) {
        fprintf(stderr, "DEBUG: Scale %s is outside %g to %g; the pages are not scaled.\n", v.c_str(),
                static_cast<double>(kMinScale), static_cast<double>(kMaxScale));
        return 0;
    }
    return rate > 0 && rate != 1.0f ? rate : 0;
}

// Only levels 2 to 4 count; anything else gives 0, meaning no poster.
int get_poster_level(kovrel_option* option) {
    Value v(option, option_poster);
    if (!v.present()) return 0;
    const long level = strtol(v.c_str(), nullptr, 10);
    return level >= 2 && level <= 4 ? static_cast<int>(level) : 0;
}

bool is_skip_blank_page(kovrel_option* option) { return value_is_true(option, option_skipblankpage); }
bool is_output_pagesize(kovrel_option* option) { return value_is_true(option, option_outputpagesize); }

// Returns 1 for Left, 2 for Right and 0 for no usable value. The comparison is exact, including
// case.
int get_booklet_bind_edge(kovrel_option* option) {
    Value v(option, option_booklet_bind_edge);
    if (!strcmp(v.c_str(), "Left")) return 1;
    if (!strcmp(v.c_str(), "Right")) return 2;
    return 0;
}

// Reads the Staple option, while is_staple_job reads StapleJob; the two are set independently.
bool is_staple_left(kovrel_option* option) {
    Value v(option, option_staple);
    return !strcmp(v.c_str(), "UpperLeft");
}

// Returns 1 for A3, 2 for A4 and 0 for every other value. These are codes of their own, not ids
// from the page size list.
int get_booklet_output_pagesize(kovrel_option* option) {
    Value v(option, option_booklet_outputpagesize);
    if (!strcmp(v.c_str(), "A3")) return 1;
    if (!strcmp(v.c_str(), "A4")) return 2;
    return 0;
}

bool is_hole_punch(kovrel_option* option) { return present_not_false(option, option_hole_punch); }
bool is_staple_job(kovrel_option* option) { return present_not_false(option, option_staple_job); }
bool is_fold(kovrel_option* option) { return present_not_false(option, option_fold); }

// The NPages and Copies variants share a number because only the kind of fold is reported. Names
// are matched exactly, so a fold such as "OnlyFold" gives 0 here although
// is_make_additional_reverse recognises it.
int get_fold_type(kovrel_option* option) {
    Value v(option, option_fold);
    const char* s = v.c_str();
    if (!strcmp(s, "BiFoldNPages") || !strcmp(s, "BiFoldCopies")) return 1;
    if (!strcmp(s, "TriFoldNPages") || !strcmp(s, "TriFoldCopies")) return 2;
    if (!strcmp(s, "ZFold")) return 3;
    if (!strcmp(s, "SaddleStitch")) return 4;
    return 0;
}

bool is_offset(kovrel_option* option) { return present_not_false(option, option_offset); }

int get_sep_pages_type(kovrel_option* option) {
    Value v(option, option_sep_pages);
    if (!strcmp(v.c_str(), "Copies")) return sep_pages_copies;
    if (!strcmp(v.c_str(), "Jobs")) return sep_pages_jobs;
    if (!strcmp(v.c_str(), "OHP")) return sep_pages_ohp;
    return 0;
}

bool is_time_print(kovrel_option* option) { return present_not_false(option, option_time_print); }

// Returns the delay in minutes, with 0 meaning none. Both options must be present and in range:
// "1" and "30" give 90, while "24" and "0" are refused with a log line.
int get_print_delay_min(kovrel_option* option) {
    Value hours(option, option_print_delay_hour);
    Value minutes(option, option_print_delay_min);
    if (!hours.present() || !minutes.present()) return 0;
    long h = 0, m = 0;
    if (!whole_number_in(hours.c_str(), 0, kMaxDelayHours, &h) ||
        !whole_number_in(minutes.c_str(), 0, kMaxDelayMinutes, &m)) {
        fprintf(stderr, "DEBUG: Print delay %s h %s min is not 0 to %ld hours and 0 to %ld minutes; no delay.\n",
                hours.c_str(), minutes.c_str(), kMaxDelayHours, kMaxDelayMinutes);
        return 0;
    }
    const long total = h * 60 + m;
    // A delay of 0 hours and 0 minutes becomes 1 minute, because a result of 0 would tell the
    // caller that no delay was asked for.
    return total == 0 ? 1 : static_cast<int>(total);
}

float get_gamma(kovrel_option* option) {
    Value v(option, option_gamma);
    const float gamma = v.present() ? strtof(v.c_str(), nullptr) : 0;
    // The test gamma > 0 also rejects NaN, and isfinite rejects infinity; 0 stands for "no gamma
    // correction given".
    return gamma > 0 && std::isfinite(gamma) ? gamma : 0;
}

bool is_no_margin_print(kovrel_option* option) { return value_is_true(option, option_no_margin_print); }

bool is_mixsize(kovrel_option* option) {
    Value v(option, option_mixsize);
    return begins_nocase(v.c_str(), "Mixed");
}

int get_paper_box(kovrel_option* option) {
    Value v(option, option_paper_box);
    const char* s = v.c_str();
    if (begins_nocase(s, "Bin1")) return 1;
    if (begins_nocase(s, "Bin2")) return 2;
    if (begins_nocase(s, "Bin3")) return 3;
    return 0;
}

namespace {

// Reads the PPD only; the job cannot change the answer. The length test must come before is_true,
// because get_attr_value leaves the buffer unset when there is no PPD.
bool attribute_is_true(kovrel_option* option, int code) {
    char value[kValueMax + 1];
    const char* name = get_kovrel_support_attribution_name(code);
    return option && name && get_attr_value(option->ppd, name, value, kValueMax) > 0 && is_true(value);
}

}  // namespace

bool is_font_bold(kovrel_option* option) { return attribute_is_true(option, attribution_supportkovrelbold); }
// Uses the flag the PPD library keeps in the opened file, whereas is_cups_manual_copies in the
// setting record comes from the cupsManualCopies attribute. The two can differ.
bool is_manual_copies(kovrel_option* option) { return option && option->ppd && option->ppd->manual_copies == 1; }

// Returns 0 when the record was filled and 1 when the record, the option or its PPD is missing. In
// those cases *s is not touched, so the caller must check the result before using it.
int get_kovrel_option_setting(kovrel_option* option, kovrel_option_setting* s) {
    if (!s) return 1;
    if (!option) {
        fputs("DEBUG: Null pointer error.\n", stderr);
        return 1;
    }
    if (!option->ppd) return 1;
    // Fields that are set only under a condition, such as the long edge feed size and the PIN,
    // rely on this to read as false or empty. It also means the record must stay plain data,
    // without members like std::string.
    memset(s, 0, sizeof *s);
    // One buffer serves all the text options in turn. Each getter empties it first, so an absent
    // option cannot pick up the previous value, but each value must be copied out before the next
    // call.
    char value[kValueMax + 1];

    get_pagesize(option, value, kValueMax);
    copy_text(s->pagesize, sizeof s->pagesize, value);
    s->is_outputpagesize = is_output_pagesize(option);
    get_mediatype(option, value, kValueMax);
    copy_text(s->mediatype, sizeof s->mediatype, value);
    get_inputslot(option, value, kValueMax);
    copy_text(s->inputslot, sizeof s->inputslot, value);
    s->duplex_type = get_duplex_type(option);
    s->colormodel = get_colormodel(option);
    // 2 means the PPD has no Collate option, 0 that collating is on, and 1 that the option exists
    // but is not on.
    s->collate = !is_ppd_find_option(option->ppd, "Collate") ? 2 : (is_collate(option) ? 0 : 1);
    get_resolution(option, value, kValueMax);
    copy_text(s->resolution, sizeof s->resolution, value);
    get_feedorientation(option, value, kValueMax);
    copy_text(s->feed_orientation, sizeof s->feed_orientation, value);
    // Derived from the field filled just above, so it has to stay after that copy.
    s->is_longedgefeed = !strcmp(s->feed_orientation, "LongEdgeFeed");
    s->is_nomarginprint = is_no_margin_print(option);
    s->is_cover_print = is_cover_print(option);
    s->coverprint_front_in = is_kovrel_option_selected(option, option_coverprint_front_in);
    s->coverprint_front_out = is_kovrel_option_selected(option, option_coverprint_front_out);
    s->coverprint_back_in = is_kovrel_option_selected(option, option_coverprint_back_in);
    s->coverprint_back_out = is_kovrel_option_selected(option, option_coverprint_back_out);
    get_kovrel_option_value(option, option_coverslot, value, kValueMax, both);
    copy_text(s->cover_inputslot, sizeof s->cover_inputslot, value);
    get_kovrel_option_value(option, option_covermediatype, value, kValueMax, both);
    copy_text(s->cover_mediatype, sizeof s->cover_mediatype, value);
    s->is_first_print = is_first_print(option);
    get_kovrel_option_value(option, option_firstslot, value, kValueMax, both);
    copy_text(s->first_inputslot, sizeof s->first_inputslot, value);
    get_kovrel_option_value(option, option_firstmediatype, value, kValueMax, both);
    copy_text(s->first_mediatype, sizeof s->first_mediatype, value);
    s->is_booklet = is_booklet(option);
    s->is_make_additional_booklet = is_make_additional_booklet(option);
    s->is_make_additional_reverse = is_make_additional_reverse(option);
    s->is_origin_pagesize_booklet = is_origin_pagesize_booklet(option);
    s->printmode = is_image_mode(option) ? 1 : 0;
    s->scale_rate = get_scaleling_rate(option);
    s->is_time_print = is_time_print(option);
    s->print_delay_min = get_print_delay_min(option);
    s->gamma = get_gamma(option);
    s->is_fold = is_fold(option);
    s->fold_type = get_fold_type(option);
    s->is_hole_punch = is_hole_punch(option);
    s->is_staple_job = is_staple_job(option);
    s->is_offset = is_offset(option);
    s->sep_pages_type = get_sep_pages_type(option);
    s->is_mixsize = is_mixsize(option);
    s->paper_box = get_paper_box(option);
    // The attribute counts only when its value begins with A4 or A5; otherwise support stays false
    // and the size stays empty from the memset.
    if (get_attr_value(option->ppd, g_attribution_list[attribution_longedgefeedsupport], value, kValueMax) > 0 &&
        (begins_nocase(value, "A4") || begins_nocase(value, "A5"))) {
        s->is_support_longedgefeed = true;
        copy_text(s->longedgefeed_support_pagesize, sizeof s->longedgefeed_support_pagesize, value);
    }
    s->is_support_font_bold = attribute_is_true(option, attribution_supportkovrelbold);
    s->is_support_paper_string_pcl = attribute_is_true(option, attribution_supportpaperstring);
    s->is_cups_manual_copies = attribute_is_true(option, attribution_cupsmanualcopies);
    // The PIN is fetched only when PIN printing is selected. If get_pin_code refuses the digits,
    // PIN printing is reported as off and pin_code is left empty.
    s->is_pin_print = is_pin_print(option) && get_pin_code(option, s->pin_code, sizeof s->pin_code) == 0;
    s->poster_level = get_poster_level(option);
    s->is_skip_blank_page = is_skip_blank_page(option);
    s->booklet_bind_edge = get_booklet_bind_edge(option);
    s->is_staple_left = is_staple_left(option);
    s->booklet_outputpagesize = get_booklet_output_pagesize(option);

    fprintf(stderr, "DEBUG: Kovrel option setting pagesize: %s\n", s->pagesize);
    fprintf(stderr, "DEBUG: Kovrel option setting mediatype: %s\n", s->mediatype);
    fprintf(stderr, "DEBUG: Kovrel option setting inputslot: %s\n", s->inputslot);
    fprintf(stderr, "DEBUG: Kovrel option setting duplex: %d\n", s->duplex_type);
    fprintf(stderr, "DEBUG: Kovrel option setting colormodel: %d\n", s->colormodel);
    fprintf(stderr, "DEBUG: Kovrel option setting collate: %d\n", s->collate);
    fprintf(stderr, "DEBUG: Kovrel option setting resolution: %s\n", s->resolution);
    fprintf(stderr, "DEBUG: Kovrel option setting feed_orientation: %s\n", s->feed_orientation);
    return 0;
}

// Hands out a pointer to a static table that the caller must not free. An option without a list
// gives null and a size of 0; size itself may be null.
const char* const* get_option_choice_list(int code, int* size) {
    if (size) *size = 0;
    const char* name = get_kovrel_support_option_name(code);
    if (!name) return nullptr;
    const char* const* list = nullptr;
    int n = 0;
    switch (code) {
        case option_pagesize:
        // The output page size uses the same names as the page size, so an id means the same paper
        // for both options.
        case option_outputpagesize:
            list = kPageSizeChoices;
            n = count_of(kPageSizeChoices);
            break;
        case option_mediatype:
            list = kMediaTypeChoices;
            n = count_of(kMediaTypeChoices);
            break;
        case option_inputslot:
            list = kInputSlotChoices;
            n = count_of(kInputSlotChoices);
            break;
        case option_duplex:
            list = kDuplexChoices;
            n = count_of(kDuplexChoices);
            break;
        default:
            fprintf(stderr, "DEBUG: There is no choice list about option %s.\n", name);
            return nullptr;
    }
    if (size) *size = n;
    return list;
}

// Returns the position of the choice in its list, ignoring case: "a4" as a page size gives 4. The
// result is -1 for a null choice, an unknown name or an option without a list, so it must be
// tested before it is used as an index.
int get_option_id(const char* option_choice, int code) {
    int size = 0;
    const char* const* list = get_option_choice_list(code, &size);
    for (int i = 0; option_choice && list && i < size; ++i)
        if (!strcasecmp(list[i], option_choice)) return i;
    fprintf(stderr, "DEBUG: Can not match option id(%s).\n", option_choice ? option_choice : "");
    return -1;
}

// Sorts the connected printer into types 0 to 4, with 4 as the answer for anything not recognised.
// The device's own id is preferred; the PPD's nickname serves only when the query fails, and that
// path cannot return 0.
int get_redblack_printer_type(kovrel_option* option) {
    char id[512];
    int len = 511;
    if (query_1284_device_id(id, &len, false) != 0) {
        const char* nick = get_ppd_short_nickname(option);
        if (!nick || !*nick) return 4;
        // The nickname must match as a whole, ignoring case, unlike the id, which is searched for
        // model names anywhere in it.
        if (!strcasecmp(nick, "RX6152QN_WR Series PCL")) return 1;
        if (!strcasecmp(nick, "RV9372QN_WR Series PCL")) return 2;
        if (!strcasecmp(nick, "RX6152QN Series PCL") || !strcasecmp(nick, "RX6163QN Series PCL")) return 3;
        return 4;
    }
    // Type 0 needs both the model name and the second marker; the model name alone falls through
    // to the tests below.
    if (strstr(id, "RX6147QN") && strstr(id, "LP_0236")) return 0;
    if (strstr(id, "RX6152QN_WR")) return 1;
    if (strstr(id, "RV9372QN_WR")) return 2;
    if (strstr(id, "LP_030C")) return 3;
    // Must stay before the next test: the shorter model name is contained in this longer one, so
    // with the order swapped these printers would be given type 3 instead of 4.
    if (strstr(id, "RX6163QN Plus")) return 4;
    if (strstr(id, "RX6163QN")) return 3;
    return 4;
}
