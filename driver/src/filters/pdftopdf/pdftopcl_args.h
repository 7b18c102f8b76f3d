// Page sizes, media, input-slot and resolution tables of the printer
// families, and the Ghostscript argument list for PCL XL (or bitmap)
// conversion of a PDF.
#pragma once

struct pagesize_attributes {
    char choice[32];
    int width;
    int height;
    int orientation;
};

struct mediatype_attributes {
    char choice[32];
    char mediatype_name[32];
};

struct inputslot_attributes {
    char choice[32];
    int media_position;
};

struct resolution_attributes {
    char choice[32];
    int res_x;
    int res_y;
    int image_mode_res_x;
    int image_mode_res_y;
    int image_mode_bit;
};

enum pdf_handler_type { pdf_handler_type_gs = 0, pdf_handler_type_pdfium = 1, pdf_handler_unknown = 2 };

constexpr int kHandlerMaxArgs = 100;

struct kovrel_pdf_handler {
    pdf_handler_type type;
    int pid;
    int pipe[2];
    bool is_wait;
    char path[512];
    int argc;
    // Terminated by an empty entry: at most kHandlerMaxArgs - 1 arguments.
    char* argv[kHandlerMaxArgs];
};

struct kovrel_pdftopcl_context {
    kovrel_pdf_handler handler;
    bool is_font_bold;
    bool is_manual_copies;
    bool is_support_collate;
    bool is_collate;
    int job_copies;
    bool is_vesk_model;
    bool is_dravo_model;
    bool is_pelgo_model;
    bool is_4682_model;
    bool is_5938_model;
    bool is_commentdata;
    bool is_image_mode;
    int colormodel;
    bool is_origin_pagesize_booklet;
    bool is_booklet;
    const pagesize_attributes* pagesize_attr;
    bool is_output_pagesize;
    const inputslot_attributes* inputslot_attr;
    const mediatype_attributes* mediatype_attr;
    const resolution_attributes* res_attr;
    int duplex_type;
    bool is_cover_print;
    bool is_first_print;
    const inputslot_attributes* cover_first_inputslot_attr;
    const mediatype_attributes* cover_first_mediatype_attr;
    bool is_booklet_reverse;
    int cover_first_print_pages;
    int redblack_type;
    char iccprofile_dir[512];
    bool is_longedgefeed;
    int longedgefeed_type;
    float gamma;
};

// Lookups: the first entry whose name begins with the choice (case as
// written); nullptr for a missing or empty choice or no match.
const pagesize_attributes* get_kovrel_pagesize_attr(const char* choice);
const mediatype_attributes* get_kovrel_mediatype_attr(const char* choice);
const mediatype_attributes* get_kovrel_r_mediatype_attr(const char* choice);
const mediatype_attributes* get_kovrel_lp5938_mediatype_attr(const char* choice);
const mediatype_attributes* get_kovrel_lp4682_mediatype_attr(const char* choice);
const mediatype_attributes* get_kovrel_vesk_mediatype_attr(const char* choice);
const mediatype_attributes* get_kovrel_lp3751_mediatype_attr(const char* choice);
const inputslot_attributes* get_kovrel_inputslot_attr(const char* choice);
const inputslot_attributes* get_kovrel_r_inputslot_attr(const char* choice);
const inputslot_attributes* get_kovrel_velmar_inputslot_attr(const char* choice);
const inputslot_attributes* get_kovrel_lp4682_inputslot_attr(const char* choice);
const inputslot_attributes* get_kovrel_vesk_inputslot_attr(const char* choice);
const inputslot_attributes* get_kovrel_lp3751_inputslot_attr(const char* choice);
const resolution_attributes* get_kovrel_resolution_attr(const char* choice);
const resolution_attributes* get_kovrel_r_resolution_attr(const char* choice);
const resolution_attributes* get_kovrel_vesk_resolution_attr(const char* choice);
const resolution_attributes* get_kovrel_dravo_resolution_attr(const char* choice);
// The sheet a booklet of that page size is printed on (A5 -> A4, A4 -> A3,
// Big16K -> Big8K).
const pagesize_attributes* get_kovrel_pamphlet_pagesize_attr(const char* choice);
// The page size entry of a page of that size (turned when orientation is
// not 0), with a tolerance of 5 points (14 in width for Big16K).
const pagesize_attributes* get_kovrel_pagesize_attr_by_attr(int width, int height, int orientation);

kovrel_pdftopcl_context* init_kovrel_pdftopcl_context(pdf_handler_type handler_type, const char* handler_path);
void release_kovrel_pdftopcl_context(kovrel_pdftopcl_context* ctx);
// Appends Ghostscript's arguments for the context to the handler's list.
void get_pdftopcl_argv(kovrel_pdftopcl_context* ctx, const char* input_filename);
