// Options of the PDF filter: the queue's PPD and the job's options read
// into one setting record, choice lists, and the job attribute "JobPage".
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string>

enum kovrel_support_option {
    option_pagesize = 0,
    option_mediatype,
    option_inputslot,
    option_duplex,
    option_colormodel,
    option_collate,
    option_printerresolution,
    option_printerfeedorientation,
    option_printerfeeddirection,
    option_coverprint,
    option_coverprint_front_in,
    option_coverprint_front_out,
    option_coverprint_back_in,
    option_coverprint_back_out,
    option_coverslot,
    option_covermediatype,
    option_firstprint,
    option_firstslot,
    option_firstmediatype,
    option_booklet,
    option_pamphletpagesize,
    option_printmode,
    option_lockedpinprint,
    option_pinnum1,
    option_pinnum2,
    option_pinnum3,
    option_pinnum4,
    option_pinnum5,
    option_pinnum6,
    option_scale,
    option_poster,
    option_skipblankpage,
    option_outputpagesize,
    option_booklet_bind_edge,
    option_staple,
    option_booklet_outputpagesize,
    option_hole_punch,
    option_staple_job,
    option_fold,
    option_offset,
    option_sep_pages,
    option_time_print,
    option_print_delay_hour,
    option_print_delay_min,
    option_gamma,
    option_no_margin_print,
    option_mixsize,
    option_paper_box,
    option_unknown
};

enum kovrel_support_attribution {
    attribution_longedgefeedsupport = 0,
    attribution_supportkovrelbold,
    attribution_supportpaperstring,
    attribution_cupsmanualcopies,
    attribution_unknown
};

enum option_query_type { both = 0, get_ppd_marked_option = 1, get_cups_option = 2 };

enum kovrel_sep_pages_type { sep_pages_copies = 1, sep_pages_jobs = 2, sep_pages_ohp = 3 };

extern const char* const g_options_list[option_unknown];
extern const char* const g_attribution_list[attribution_unknown];

struct kovrel_option {
    ppd_file_t* ppd = nullptr;
    int num_options = 0;
    cups_option_t* options = nullptr;
};

struct kovrel_option_setting {
    int duplex_type;
    int colormodel;
    int collate;
    int printmode;
    float gamma;
    char pagesize[64];
    char mediatype[64];
    char inputslot[64];
    char resolution[64];
    char feed_orientation[64];
    bool is_longedgefeed;
    bool is_nomarginprint;
    bool is_cover_print;
    bool coverprint_front_in;
    bool coverprint_front_out;
    bool coverprint_back_in;
    bool coverprint_back_out;
    char cover_inputslot[64];
    char cover_mediatype[64];
    bool is_first_print;
    char first_inputslot[64];
    char first_mediatype[64];
    bool is_booklet;
    bool is_make_additional_booklet;
    bool is_make_additional_reverse;
    bool is_origin_pagesize_booklet;
    bool is_pin_print;
    char pin_code[16];
    float scale_rate;
    int poster_level;
    bool is_skip_blank_page;
    bool is_outputpagesize;
    bool is_time_print;
    int print_delay_min;
    int print_delay_hour;
    int booklet_bind_edge;
    bool is_staple_left;
    int booklet_outputpagesize;
    bool is_fold;
    int fold_type;
    bool is_hole_punch;
    bool is_staple_job;
    bool is_offset;
    int sep_pages_type;
    bool is_support_longedgefeed;
    char longedgefeed_support_pagesize[64];
    bool is_support_font_bold;
    bool is_support_paper_string_pcl;
    bool is_cups_manual_copies;
    bool is_mixsize;
    int paper_box;
};

// Set-up: parses the job options, opens the PPD (or the one the job names
// with "ppd-file-path", when it lies in a system PPD folder) and marks the
// defaults and the job options in it. nullptr without a PPD.
kovrel_option* init_kovrel_option(const char* ppd_filename, const char* options);
void release_kovrel_option(kovrel_option* option);
ppd_file_t* get_kovrel_ppd(kovrel_option* option);
const char* get_ppd_short_nickname(kovrel_option* option);
// Fills the setting record; 0, or 1 for a missing argument or PPD.
int get_kovrel_option_setting(kovrel_option* option, kovrel_option_setting* option_setting);

// Option access by code.
int get_kovrel_option_value(kovrel_option* option, int option_code, char* opt_value, int opt_value_max_len,
                            option_query_type query_type);
const char* get_kovrel_support_option_name(int code);
const char* get_kovrel_support_attribution_name(int code);
bool is_ppd_find_kovrel_support_option(kovrel_option* option, int code);
bool is_kovrel_option_selected(kovrel_option* option, int code);

// CUPS access.
bool is_option_selected(ppd_file_t* ppd, int num_options, cups_option_t* options, const char* option_name,
                        const char* option_value);
int get_option_value(ppd_file_t* ppd, int num_options, cups_option_t* options, const char* option_name,
                     char* option_value, int option_value_max_len);
int get_attr_value(ppd_file_t* ppd, const char* attr_name, char* attr_value, int attr_value_max_len);
bool is_ppd_find_option(ppd_file_t* ppd, const char* option_name);
bool get_ppd_pagesize(ppd_file_t* ppd, const char* pagesize_choice, float* width, float* height);
// A custom page size as CUPS writes it, "Custom.<width>x<height>" with an
// optional unit pt, in, ft, cm, mm or m (any case; points without one), in
// points. False when the text is not of that form or a number is not finite.
bool read_custom_pagesize(const char* value, double* width, double* height);
// The custom size the job asks for ("Custom" or "Custom.<size>", any case)
// in its PageSize or, without a PageSize, in its media list: 0 when it asks
// for none, or for one of positive size within the PPD's custom size limits;
// -1 when the size cannot be printed, with the reason for the user (naming
// the size) in *reason.
int check_custom_pagesize(kovrel_option* option, std::string* reason);
void setJobAttr(int jobId, const char* userName, int Jobpage);
void getJobAttr(int jobId, int* JobPage);

// Single queries.
int get_pagesize(kovrel_option* option, char* value, int max_len);
int get_mediatype(kovrel_option* option, char* value, int max_len);
int get_inputslot(kovrel_option* option, char* value, int max_len);
int get_duplex(kovrel_option* option, char* value, int max_len);
int get_duplex_type(kovrel_option* option);
bool is_duplex(kovrel_option* option);
int get_colormodel(kovrel_option* option);
bool is_collate(kovrel_option* option);
bool is_no_collate(kovrel_option* option);
int get_resolution(kovrel_option* option, char* value, int max_len);
int get_feedorientation(kovrel_option* option, char* value, int max_len);
bool is_cover_print(kovrel_option* option);
bool is_first_print(kovrel_option* option);
bool is_booklet(kovrel_option* option);
bool is_make_additional_booklet(kovrel_option* option);
bool is_make_additional_reverse(kovrel_option* option);
bool is_origin_pagesize_booklet(kovrel_option* option);
bool is_image_mode(kovrel_option* option);
bool is_pin_print(kovrel_option* option);
// The PIN of PinNum1..6 into pin (at least 7 bytes); 0, or -1 when refused.
int get_pin_code(kovrel_option* option, char* pin, int max_len);
float get_scaleling_rate(kovrel_option* option);
int get_poster_level(kovrel_option* option);
bool is_skip_blank_page(kovrel_option* option);
bool is_output_pagesize(kovrel_option* option);
int get_booklet_bind_edge(kovrel_option* option);
bool is_staple_left(kovrel_option* option);
int get_booklet_output_pagesize(kovrel_option* option);
bool is_hole_punch(kovrel_option* option);
bool is_staple_job(kovrel_option* option);
bool is_fold(kovrel_option* option);
int get_fold_type(kovrel_option* option);
bool is_offset(kovrel_option* option);
int get_sep_pages_type(kovrel_option* option);
bool is_time_print(kovrel_option* option);
int get_print_delay_min(kovrel_option* option);
float get_gamma(kovrel_option* option);
bool is_no_margin_print(kovrel_option* option);
bool is_mixsize(kovrel_option* option);
int get_paper_box(kovrel_option* option);
bool is_font_bold(kovrel_option* option);
bool is_manual_copies(kovrel_option* option);

// Choice lists of PageSize/OutputPageSize, MediaType, InputSlot, Duplex.
const char* const* get_option_choice_list(int code, int* size);
int get_option_id(const char* option_choice, int code);

// The red-black kind of the printer, 0 to 4.
int get_redblack_printer_type(kovrel_option* option);
