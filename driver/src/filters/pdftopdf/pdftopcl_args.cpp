// Page sizes, media, input-slot and resolution tables of the printer
// families, and the Ghostscript argument list for PCL XL (or bitmap)
// conversion of a PDF.
#include "pdftopcl_args.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Width x height in points; 0 orientation everywhere.
const pagesize_attributes kPageSizes[] = {
    {"Letter", 612, 792, 0},      {"Legal", 612, 1008, 0},       {"Oficio", 612, 965, 0},
    {"A3", 842, 1191, 0},         {"A4", 595, 842, 0},           {"A5", 420, 595, 0},
    {"A6", 297, 419, 0},          {"SRA3", 907, 1276, 0},        {"Env9", 279, 639, 0},
    {"Env10", 297, 684, 0},       {"EnvC5", 459, 649, 0},        {"EnvDL", 312, 624, 0},
    {"Big8K", 765, 1105, 0},      {"16K", 524, 737, 0},          {"Big16K", 553, 765, 0},
    {"32K", 369, 524, 0},         {"Big32K", 383, 553, 0},       {"ISOB5", 499, 709, 0},
    {"Folio", 612, 936, 0},       {"Folio", 595, 935, 0},        {"FanFoldGermanLegal", 612, 936, 0},
    {"Executive", 522, 756, 0},   {"A3Wide", 864, 1296, 0},      {"B4", 728, 1031, 0},
    {"B5", 516, 729, 0},          {"B6", 354, 499, 0},           {"JISB6", 363, 516, 0},
    {"Ledger", 792, 1224, 0},     {"Statement", 396, 612, 0},    {"Invoice", 396, 612, 0},
    {"Postcard", 283, 420, 0},    {"EnvMonarch", 279, 540, 0},   {"EnvC6", 323, 459, 0},
    {"ZL", 340, 652, 0},          {"DoublePostcardRotated", 419, 566, 0}, {"Yougata4", 297, 666, 0},
    {"Younaga3", 340, 666, 0},    {"Nagagata3", 348, 666, 0},    {"Yougata2", 331, 467, 0},
    {"8K", 765, 1106, 0}};

// Order matters, because find_prefix takes the first name that begins with the choice: "Card" must
// stay ahead of "Cardstock", or the choice "Card" would give "CARDSTOCK" instead of "Card Stock".
// "Thick" stands before "Thicker" for the same reason.
const mediatype_attributes kMediaTypes[] = {
    {"Plain", "Plain"},       {"Labels", "Labels"},      {"Heavy", "Heavy"},         {"Light", "Light"},
    {"Thick", "Tough"},       {"Kleenex", "TISSUE"},     {"Bond", "Bond"},           {"Recycled", "RECYCLED"},
    {"Card", "Card Stock"},   {"Glossy", "Glossy Paper"}, {"Envelope", "ENVELOPE"},  {"Transparency", "TRANSPARENCY"},
    {"Cardstock", "CARDSTOCK"}, {"Thicker", "TOUGHER"}};
// The same choice can give another name than in kMediaTypes: "Kleenex" is "Thin Paper" here and
// "TISSUE" there. "Thick" must stay ahead of "Thick1" to "Thick4", which begin with it too.
const mediatype_attributes kRMediaTypes[] = {
    {"Plain", "Plain"},       {"Labels", "Labels"},       {"Heavy", "Heavy"},         {"Light", "Light"},
    {"Thick", "Tough"},       {"Kleenex", "Thin Paper"},  {"Bond", "Bond"},           {"Recycled", "Recycled"},
    {"Card", "Card Stock"},   {"Glossy", "Glossy Paper"}, {"Envelope", "ENVELOPE"},   {"Transparency", "Transparency"},
    {"Cardstock", "CARDSTOCK"}, {"Thicker", "TOUGHER"},   {"Tough", "Tough"},         {"Tissue", "Tissue"},
    {"Cardstock", "Card Stock"}, {"Thick1", "THICK1"},    {"Thick2", "THICK2"},       {"Thick3", "THICK3"},
    {"Thick4", "THICK4"},     {"Film", "FILM"},           {"Tab", "TAB"}};
// "Plain" and "Thick1" come before "Plain+" and "Thick1+", so the shorter choice finds its own
// entry. A bare "Thick" gives "Heavy", from "Thick1".
const mediatype_attributes kLp5938MediaTypes[] = {
    {"Plain", "Plain"},      {"Plain+", "Mid Weight"}, {"Thick1", "Heavy"},        {"Thick1+", "Heavy1P"},
    {"Thick2", "Extra Heavy"}, {"Thick3", "Heavy3"},   {"Thick4", "Heavy4"},       {"Film", "Transparency"},
    {"Postcard", "Card Stock"}, {"Envelope", "Envelope"}, {"Labels", "Labels"},    {"Tab", "Light"}};
// There is no plain "Plain" here; that choice reaches "Plain1" by its prefix and gives "Plain".
// The comparison is case-sensitive: "PostCard" is found and "Postcard" is not, the reverse of
// kLp5938MediaTypes.
const mediatype_attributes kLp4682MediaTypes[] = {
    {"Thin", "Light"},       {"Recycled", "Recycled"}, {"Plain1", "Plain"},        {"Plain2", "Mid Weight"},
    {"Thick1", "Heavy"},     {"Thick2", "Extra Heavy"}, {"Thick3", "Heavy3"},      {"Envelope", "Envelope"},
    {"PostCard", "Card Stock"}, {"Labels", "Labels"}};
// "Cardstock" and "Thicker" find nothing here, since "Card" and "Thick" are shorter than the
// choice and so cannot begin with it.
const mediatype_attributes kVeskMediaTypes[] = {
    {"Plain", "Plain"},     {"Labels", "Labels"},     {"Heavy", "Heavy"},   {"Light", "Light"},
    {"Thick", "Tough"},     {"Kleenex", "Thin Paper"}, {"Bond", "Bond"},    {"Recycled", "Recycled"},
    {"Card", "Card Stock"}, {"Glossy", "Glossy Paper"}};
const mediatype_attributes kLp3751MediaTypes[] = {
    {"Thin", "Light"},        {"Plain1", "Plain"},      {"Plain2", "Mid Weight"}, {"Thick1", "Heavy"},
    {"Thick2", "Extra Heavy"}, {"Thick3", "Heavy3"},    {"Envelope", "Envelope"}, {"PostCard", "Card Stock"},
    {"Glosslab", "Gloss Lab"}, {"Mattelab", "Matte Lab"}, {"Film", "Transparency"}};

// Several names may share one position: "Tray1" and "MultiPurposeTray" are both 3, "Tray2" and
// "AutoFeed" both 4.
const inputslot_attributes kInputSlots[] = {
    {"Default", 0},      {"Default1", 0},      {"AutoSelect", 1},         {"ManualFeed", 2},   {"Manual", 2},
    {"MultiPurposeTray", 3}, {"MultifunTray", 3}, {"MultipurposeFeeder", 3}, {"UpperCassette", 4},
    {"LowerCassette", 5}, {"EnvelopeTray", 6},  {"ThirdCassette", 7},      {"Tray1", 3},        {"Tray2", 4},
    {"Tray3", 7},        {"Tray4", 10},        {"Tray5", 11},             {"Tray6", 6},        {"AutoFeed", 4},
    {"OptTray1", 9},     {"OptTray2", 10}};
// The tray numbers differ from kInputSlots: "Tray1" is 4 instead of 3, and "Tray2" is 9 instead of
// 4. "Tray4" and "Tray5" share position 11.
const inputslot_attributes kRInputSlots[] = {
    {"Default", 0},      {"Default1", 0},      {"AutoSelect", 1},         {"ManualFeed", 2},   {"Manual", 2},
    {"MultiPurposeTray", 3}, {"MultifunTray", 3}, {"MultipurposeFeeder", 3}, {"UpperCassette", 4},
    {"LowerCassette", 5}, {"EnvelopeTray", 6},  {"ThirdCassette", 7},      {"Tray1", 4},        {"Tray2", 9},
    {"Tray3", 10},       {"Tray4", 11},        {"Tray5", 11},             {"Tray6", 6},        {"KTray1", 4},
    {"KTray2", 5},       {"KTray3", 6},        {"KTray4", 7},             {"Externallctin", 8}, {"Externallctout", 9}};
const inputslot_attributes kVelmarInputSlots[] = {{"AutoSelect", 1}, {"Tray1", 8}, {"Tray2", 10},
                                                  {"Tray3", 6},      {"Tray4", 7}, {"MultipurposeFeeder", 3},
                                                  {"Externallctin", 11}};
const inputslot_attributes kLp4682InputSlots[] = {
    {"AutoSelect", 1}, {"Standard", 8}, {"MultiPurposeTray", 3}, {"Tray1", 9}, {"Tray2", 10}};
// "Tray2" is 5 and "Tray3" is 7 here, while the DravoTray names use 17 to 20, numbers that no
// other entry of this table has.
const inputslot_attributes kVeskInputSlots[] = {
    {"Default", 0},      {"Default1", 0},      {"AutoSelect", 1},         {"ManualFeed", 2},   {"Manual", 2},
    {"MultiPurposeTray", 3}, {"MultifunTray", 3}, {"MultipurposeFeeder", 3}, {"UpperCassette", 4},
    {"LowerCassette", 5}, {"EnvelopeTray", 6},  {"ThirdCassette", 7},      {"Tray1", 4},        {"Tray2", 5},
    {"Tray3", 7},        {"Tray4", 10},        {"Tray5", 11},             {"Tray6", 6},        {"DravoTray1", 17},
    {"DravoTray2", 18},  {"DravoTray3", 19},   {"DravoTray4", 20},        {"DravoManual", 21}};
const inputslot_attributes kLp3751InputSlots[] = {{"AutoSelect", 1}, {"Standard", 8}, {"MultiPurposeTray", 3}};

// Both choices hold the same four resolution numbers, so Ghostscript gets the same -r for either;
// only the last column tells them apart, and get_pdftopcl_argv does not read it.
const resolution_attributes kResolutions[] = {{"600x600dpi", 600, 600, 300, 300, 0},
                                              {"1200x1200dpi", 600, 600, 300, 300, 1}};
// "1200x1200dpi" really doubles the resolution here, while "2400x600dpi" keeps the numbers of
// "600x600dpi" and differs only in the last column.
const resolution_attributes kRResolutions[] = {{"600x600dpi", 600, 600, 300, 300, 0},
                                               {"1200x1200dpi", 1200, 1200, 600, 600, 1},
                                               {"2400x600dpi", 600, 600, 300, 300, 2}};
const resolution_attributes kVeskResolutions[] = {{"600x600dpi", 600, 600, 300, 300, 0},
                                                  {"1200x1200dpi", 1200, 1200, 600, 600, 1}};
const resolution_attributes kDravoResolutions[] = {{"600x600dpi", 600, 600, 300, 300, 0},
                                                   {"1200x1200dpi", 1200, 1200, 600, 600, 1}};

// First entry whose name begins with the choice.
template <typename T, size_t N>
const T* find_prefix(const T (&table)[N], const char* choice) {
    // An empty choice has length 0, and strncmp over 0 characters reports equality, so without
    // this test it would select the first entry of the table.
    if (!choice || !*choice) return nullptr;
    // Only the length of the choice is compared. The table name may be longer ("Env" finds
    // "Env9"), but a choice longer than the name fails: "A4Extra" does not find "A4".
    const size_t n = strlen(choice);
    for (const T& entry : table)
        if (!strncmp(entry.choice, choice, n)) return &entry;
    // No entry is substituted for an unknown choice; callers must expect nullptr.
    return nullptr;
}

// Compares whole names, so the result does not depend on which longer names stand earlier in the
// table. The name must not be null.
const pagesize_attributes* find_exact_name(const char* name) {
    for (const pagesize_attributes& entry : kPageSizes)
        if (!strcmp(entry.choice, name)) return &entry;
    return nullptr;
}

// Works the other way round from find_prefix: here the tested text may be the longer one, so
// "A4Extra" begins with "A4". A null text gives false, but the prefix must not be null.
bool begins(const char* s, const char* prefix) { return s && !strncmp(s, prefix, strlen(prefix)); }

}  // namespace

// The result points into a static table: it stays valid for the whole run and must not be freed.
// "Folio" is listed twice, and by name the first entry wins, 612 x 936.
const pagesize_attributes* get_kovrel_pagesize_attr(const char* choice) { return find_prefix(kPageSizes, choice); }
const mediatype_attributes* get_kovrel_mediatype_attr(const char* c) { return find_prefix(kMediaTypes, c); }
const mediatype_attributes* get_kovrel_r_mediatype_attr(const char* c) { return find_prefix(kRMediaTypes, c); }
const mediatype_attributes* get_kovrel_lp5938_mediatype_attr(const char* c) { return find_prefix(kLp5938MediaTypes, c); }
const mediatype_attributes* get_kovrel_lp4682_mediatype_attr(const char* c) { return find_prefix(kLp4682MediaTypes, c); }
const mediatype_attributes* get_kovrel_vesk_mediatype_attr(const char* c) { return find_prefix(kVeskMediaTypes, c); }
const mediatype_attributes* get_kovrel_lp3751_mediatype_attr(const char* c) { return find_prefix(kLp3751MediaTypes, c); }
// The lookup must match the printer family, because one choice means different positions: "Tray1"
// is 3 here, 4 in the r and vesk lookups, 8 for velmar and 9 for lp4682, and lp3751 has no such
// entry.
const inputslot_attributes* get_kovrel_inputslot_attr(const char* c) { return find_prefix(kInputSlots, c); }
const inputslot_attributes* get_kovrel_r_inputslot_attr(const char* c) { return find_prefix(kRInputSlots, c); }
const inputslot_attributes* get_kovrel_velmar_inputslot_attr(const char* c) { return find_prefix(kVelmarInputSlots, c); }
const inputslot_attributes* get_kovrel_lp4682_inputslot_attr(const char* c) { return find_prefix(kLp4682InputSlots, c); }
const inputslot_attributes* get_kovrel_vesk_inputslot_attr(const char* c) { return find_prefix(kVeskInputSlots, c); }
const inputslot_attributes* get_kovrel_lp3751_inputslot_attr(const char* c) { return find_prefix(kLp3751InputSlots, c); }
const resolution_attributes* get_kovrel_resolution_attr(const char* c) { return find_prefix(kResolutions, c); }
const resolution_attributes* get_kovrel_r_resolution_attr(const char* c) { return find_prefix(kRResolutions, c); }
const resolution_attributes* get_kovrel_vesk_resolution_attr(const char* c) { return find_prefix(kVeskResolutions, c); }
const resolution_attributes* get_kovrel_dravo_resolution_attr(const char* c) { return find_prefix(kDravoResolutions, c); }

// Gives the sheet that holds two pages of the chosen size side by side: two A5 widths are 2 x 420
// = 840, close to the A4 height of 842, and two Big16K widths are 1106, against 1105 for Big8K.
// Another size, or null, gives nullptr.
const pagesize_attributes* get_kovrel_pamphlet_pagesize_attr(const char* choice) {
    if (begins(choice, "A5")) return find_exact_name("A4");
    if (begins(choice, "A4")) return find_exact_name("A3");
    if (begins(choice, "Big16K")) return find_exact_name("Big8K");
    return nullptr;
}

// Finds a page size by its dimensions in points, allowing small rounding differences: 597 x 845 is
// off by 2 and 3 and gives A4. With several candidates the table order decides, so 765 x 1106
// gives "Big8K", which stands before "8K".
const pagesize_attributes* get_kovrel_pagesize_attr_by_attr(int width, int height, int orientation) {
    if (width == 0 || height == 0) return nullptr;
    for (const pagesize_attributes& entry : kPageSizes) {
        // A nonzero orientation swaps the table's sides, not the caller's: 842 x 595 matches A4
        // only with orientation set.
        const int w = orientation ? entry.height : entry.width;
        const int h = orientation ? entry.width : entry.height;
        // Big16K accepts a width up to 14 points off, so 540 x 765 still matches its 553 x 765.
        // With orientation set, the wider tolerance falls on the swapped side, 765.
        const int widthTolerance = begins(entry.choice, "Big16K") ? 14 : 5;
        if (abs(w - width) <= widthTolerance && abs(h - height) <= 5) return &entry;
    }
    return nullptr;
}

// Returns a context that the caller owns and gives back to release_kovrel_pdftopcl_context, or
// nullptr for an unknown handler type, an empty path, or a failed allocation or pipe.
kovrel_pdftopcl_context* init_kovrel_pdftopcl_context(pdf_handler_type handler_type, const char* handler_path) {
    if (handler_type == pdf_handler_unknown || !handler_path || !*handler_path) return nullptr;
    // Zeroed memory is relied on: the argument count starts at 0, flags are off and the attribute
    // pointers are null, which get_pdftopcl_argv takes as "leave this switch out".
    auto* ctx = static_cast<kovrel_pdftopcl_context*>(calloc(1, sizeof(kovrel_pdftopcl_context)));
    if (!ctx) return nullptr;
    ctx->handler.type = handler_type;
    // Not 0, because kill and waitpid read process id 0 as the caller's process group.
    ctx->handler.pid = -1;
    ctx->handler.is_wait = false;
    if (pipe(ctx->handler.pipe) != 0) {
        fprintf(stderr, "ERROR: Unable to create pipe with error %d.\n", errno);
        free(ctx);
        return nullptr;
    }
    // A path longer than the field is cut to fit and still ends in a zero byte.
    snprintf(ctx->handler.path, sizeof ctx->handler.path, "%s", handler_path);
    ctx->job_copies = 1;
    return ctx;
}

// Frees the argument copies, closes the pipe and frees the context; null is accepted. It does not
// wait for the handler process, and the attribute records are left alone.
void release_kovrel_pdftopcl_context(kovrel_pdftopcl_context* ctx) {
    if (!ctx) return;
    for (int i = 0; i < ctx->handler.argc; ++i) free(ctx->handler.argv[i]);
    // An end that was closed earlier must have been set to 0 or a negative value. Otherwise its
    // number is closed again here, and by then it may belong to another open file.
    if (ctx->handler.pipe[0] > 0) close(ctx->handler.pipe[0]);
    if (ctx->handler.pipe[1] > 0) close(ctx->handler.pipe[1]);
    free(ctx);
}

namespace {

// Appends one argument while the list has room (one entry stays empty).
void add_arg(kovrel_pdf_handler& h, const char* arg) {
    // The reserved entry holds the null pointer that ends an argument list for the exec calls.
    // kHandlerMaxArgs must exceed the longest list built below, since arguments beyond it are
    // dropped without a message and the input file comes last.
    if (h.argc >= kHandlerMaxArgs - 1) return;
    h.argv[h.argc] = strdup(arg);
    // If strdup fails, the count stays, so the next argument reuses the slot and release frees
    // only real copies.
    if (h.argv[h.argc]) ++h.argc;
    h.argv[h.argc] = nullptr;
}

// Formats into a 256-byte buffer, so a longer argument would be cut; the values passed below are
// integers and short table names.
template <typename... Args>
void add_argf(kovrel_pdf_handler& h, const char* format, Args... args) {
    char buf[256];
    snprintf(buf, sizeof buf, format, args...);
    add_arg(h, buf);
}

}  // namespace

// Builds the Ghostscript command line from the context, which must be filled in first. Switches
// come first, then PostScript snippets, then the file. It appends at the current count without
// resetting it, so call it once per context.
void get_pdftopcl_argv(kovrel_pdftopcl_context* ctx, const char* input_filename) {
    if (!ctx || !ctx->handler.path[0] || !input_filename || !*input_filename) {
        fputs("ERROR; Unable to construct switch for ctx.\n", stderr);
        return;
    }
    // For another handler type the list stays as it was, without a message.
    if (ctx->handler.type != pdf_handler_type_gs) return;
    kovrel_pdf_handler& h = ctx->handler;
    // The path becomes argument 0. With "-o -" the converted data goes to standard output, so
    // "-sstdout=%stderr" is needed to keep text printed by PostScript code out of that stream. The
    // cast gives the list's elements one common type, which the loop needs.
    for (const char* fixed : {static_cast<const char*>(h.path), "-q", "-o", "-", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                              "-dPARANOIDSAFER", "-dNOINTERPOLATE", "-dNOMEDIAATTRS", "-sstdout=%stderr"})
        add_arg(h, fixed);
    if (ctx->is_vesk_model) add_arg(h, "-dKVQJ");
    if (ctx->is_commentdata) add_arg(h, "-dCOMMENTDATA");
    if (ctx->is_font_bold) add_arg(h, "-sKVFONTBOLD=font_bd");
    // Copies are Ghostscript's business only outside manual copies and image mode, and with
    // collate support. For 3 copies, a vesk model gets -dNumCopies=3 whether collated or not.
    // Other models get it only uncollated; when collated, the device is told to ignore copy
    // counts.
    if (!ctx->is_manual_copies && ctx->is_support_collate && !ctx->is_image_mode) {
        if (ctx->is_vesk_model)
            add_argf(h, "-dNumCopies=%d", ctx->job_copies);
        else if (ctx->is_collate)
            add_arg(h, "-d.IgnoreNumCopies=true");
        else
            add_argf(h, "-dNumCopies=%d", ctx->job_copies);
    }
    // A colormodel of 2 or more means gray or mono output; 0 and 1 mean colour.
    if (ctx->is_image_mode)
        add_arg(h, ctx->colormodel > 1 ? "-sDEVICE=bmpgray" : "-sDEVICE=bmp16m");
    else
        add_arg(h, ctx->colormodel > 1 ? "-sDEVICE=pxlmono" : "-sDEVICE=pxlcolor");
    if (ctx->pagesize_attr) {
        add_argf(h, "-dDEVICEWIDTHPOINTS=%d", ctx->pagesize_attr->width);
        add_argf(h, "-dDEVICEHEIGHTPOINTS=%d", ctx->pagesize_attr->height);
        // -dFIXEDMEDIA keeps the document from changing the page size set just above, and
        // -dPDFFitPage scales its pages to that size, so both depend on pagesize_attr being set.
        if (ctx->is_origin_pagesize_booklet) {
            add_arg(h, "-dFIXEDMEDIA");
            add_arg(h, "-dPDFFitPage");
        }
    }
    if (ctx->res_attr) {
        if (ctx->is_image_mode)
            add_argf(h, "-r%dx%d", ctx->res_attr->image_mode_res_x, ctx->res_attr->image_mode_res_y);
        else
            add_argf(h, "-r%dx%d", ctx->res_attr->res_x, ctx->res_attr->res_y);
    }
    // Type 1 adds tumble, which turns the back side for binding on the short edge; type 2 is plain
    // long-edge duplex. Another value adds no switch.
    if (ctx->duplex_type == 1) {
        add_arg(h, "-dDuplex");
        add_arg(h, "-dTumble");
    } else if (ctx->duplex_type == 2) {
        add_arg(h, "-dDuplex");
    }
    // Cover and first-page printing share these switches, and a page count below 1 turns them off.
    // Tray and media type are each optional. The reverse flag has no effect outside this block.
    if ((ctx->is_cover_print || ctx->is_first_print) && ctx->cover_first_print_pages >= 1) {
        if (ctx->cover_first_inputslot_attr)
            add_argf(h, "-sKVCOVERSOURCE=%d", ctx->cover_first_inputslot_attr->media_position);
        if (ctx->cover_first_mediatype_attr)
            add_argf(h, "-sKVCOVERTYPE=%s", ctx->cover_first_mediatype_attr->mediatype_name);
        add_argf(h, "-sKVBOOKLETPAGES=%d", ctx->cover_first_print_pages);
        if (ctx->is_booklet_reverse) add_arg(h, "-sKVBOOKLETREVERSE=true");
    }
    // Types 0 to 3 name a printer kind; 4 or another value adds no switch and only writes a debug
    // line.
    switch (ctx->redblack_type) {
        case 0: add_arg(h, "-sKVPRINTER=cmyk"); break;
        case 1: add_arg(h, "-sKVPRINTER=wr"); break;
        case 2: add_arg(h, "-sKVPRINTER=wr_a3"); break;
        case 3: add_arg(h, "-sKVPRINTER=harnel2.1"); break;
        default: fputs("DEBUG: No need to set redblack device.\n", stderr); break;
    }
    // "-c" makes Ghostscript run the next argument as PostScript before it opens the file. For
    // "Tray1" of kInputSlots that is "<</MediaPosition 3>>setpagedevice".
    if (ctx->inputslot_attr) {
        add_arg(h, "-c");
        add_argf(h, "<</MediaPosition %d>>setpagedevice", ctx->inputslot_attr->media_position);
    }
    // The name goes into a PostScript string unescaped, so table names must not contain
    // parentheses or backslashes. Spaces, as in "Card Stock", are fine.
    if (ctx->mediatype_attr) {
        add_arg(h, "-c");
        add_argf(h, "<</MediaType (%s)>>setpagedevice", ctx->mediatype_attr->mediatype_name);
    }
    // Shifts the page sideways, by 3 points for Big16K and 7 for A4; other sizes and image mode
    // get no shift.
    if (ctx->is_origin_pagesize_booklet && ctx->pagesize_attr && !ctx->is_image_mode) {
        if (begins(ctx->pagesize_attr->choice, "Big16K")) {
            add_arg(h, "-c");
            add_arg(h, "<</PageOffset [3 0]>> setpagedevice");
        } else if (begins(ctx->pagesize_attr->choice, "A4")) {
            add_arg(h, "-c");
            add_arg(h, "<</PageOffset [7 0]>> setpagedevice");
        }
    }
    // "-f" ends the text after "-c"; without it the file name would be read as more PostScript. It
    // must therefore follow the snippets, directly before the input file.
    add_arg(h, "-f");
    add_arg(h, input_filename);
}
