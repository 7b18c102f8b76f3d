// Page operations of the PDF filter: page counts and sizes from the PDF
// library, and cutting, joining, scaling, cropping and reordering pages
// through Ghostscript, CUPS's pdftopdf and the page-scaling script.
#pragma once

#include <string>
#include <vector>

#include "common/pdf/kovrel_pdf.h"

struct pdf_attributes {
    int num_pages;
    page_attributes* page_attr_list;
    bool is_mixed_size;
    int diff_count;
    char input_filename[512];
};

// The page-scaling script (moved under $KOVREL_ROOT by kv_fixed_path). The
// outside programs come from the program table (common/ProgramPaths.h).
constexpr const char* kPdfScalePath = "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh";

// Attributes.
pdf_attributes* init_pdf_attr(const char* pdfscale_path, const char* gs_path);
int read_pdf_attr(pdf_attributes* pdf_attr, const char* input_pdf);
int update_pdf_attr_filename(pdf_attributes* pdf_attr, const char* input_pdf);
void release_pdf_attr(pdf_attributes* pdf_attr);
int get_pdf_pages(pdf_attributes* pdf_attr);
bool is_mixed_size_pdf(pdf_attributes* pdf_attr);
page_attributes* get_page_attr(pdf_attributes* pdf_attr, int index);
bool is_diff_page(pdf_attributes* pdf_attr, int page_index);
int get_diff_count(pdf_attributes* pdf_attr);

// Building blocks. Each that writes a file succeeds only when its program
// exited 0 and left a non-empty file; a failure leaves no output behind.
int combine_pdf(const std::string& output_pdf, const std::vector<std::string>& input_pdfs);
int split_pdf(int start_page, int end_page, const std::string& input_file, std::string* output_file);
int get_empty_pdf(int width, int height, std::string* empty_page_file);
int set_crop_pdf(const std::string& input_filename, const std::string& output_filename, double top, double bottom,
                 double left, double right, double width, double height);
int use_cropbox_pdf(std::string* filename);
char** create_strings(int strings_len, int string_len);
void free_strings(char** strings, int strings_len);
int wait_process(int pid, int* wait_status);
int get_blank_page_range(const std::string& filename, std::string* page_range);
// True when Ghostscript renders every page of the file (a page of zero size,
// for one, it cannot render).
bool is_renderable_pdf(const std::string& filename);

// Operations: each returns the name of a new file, or "" when it did
// nothing or failed; pdf_op_failed() tells the two apart.
bool pdf_op_failed();
// What made the last operation or read_pdf_attr fail when it was the
// document itself (a bound it goes beyond), for the user; else "".
const std::string& pdf_problem();
void delete_blank_page(std::string* filename);
std::string get_scale_pdf(const std::string& filename, double scale_val);
std::string get_resize_pdf(const std::string& filename, int width, int height);
std::string get_mixed_duplex_pdf(pdf_attributes* pdf_attr);
std::string get_cover_pdf(pdf_attributes* pdf_attr, bool is_front_in, bool is_front_out, bool is_back_in,
                          bool is_back_out);
std::string get_poster_pdf(pdf_attributes* pdf_attr, int level);
std::string set_output_pagesize(std::string* filename, const std::string& pagesize_val);
std::string add_empty_page_to_booklet(pdf_attributes* pdf_attr);
std::string get_booklet_reverse_pdf(const std::string& filename, bool is_booklet, bool is_reverse,
                                    const std::string& pagesize_val, bool* finished_reverse);
