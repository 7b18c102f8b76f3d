// Page operations of the PDF filter: page counts and sizes from the PDF
// library, and cutting, joining, scaling, cropping and reordering pages
// through Ghostscript, CUPS's pdftopdf and the page-scaling script.
#include "pdf_operations.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "common/ProgramPaths.h"
#include "cups_util/child_process.h"
#include "job_files.h"
#include "kv_common.h"
#include "poster_pdf.h"

namespace {

// These three paths are filled by init_pdf_attr and read by the functions below that start a child
// program, so init_pdf_attr has to succeed before any of those is called. The 512 bytes match the
// bound written into copy_path.
char g_pdfscale_path[512];
char g_gs_path[512];
char g_pdftopdf_path[512];

// Lets a caller tell two meanings of an empty result apart: with this flag false there was nothing
// to do and the input stays valid, with it true the operation failed. It is reset by op_begin and
// set by op_fail, so it speaks for the latest operation that begins with op_begin.
bool g_last_op_failed = false;
std::string g_problem;

// Starts an operation: nothing has failed yet.
void op_begin() {
    g_last_op_failed = false;
    g_problem.clear();
}
// Names what makes the document unusable, for the user.
void set_problem(const char* format, long a, long b = 0, long c = 0) {
    // The format must take its numbers as %ld, since they arrive as long. It may use fewer than
    // three, because surplus arguments to snprintf are ignored.
    char text[256];
    snprintf(text, sizeof text, format, a, b, c);
    g_problem = text;
}
// Ends an operation with a failure; removes what it wrote.
std::string op_fail(const std::string& partial = std::string()) {
    // With no argument nothing is removed, which suits failures that come before an output file
    // exists.
    if (!partial.empty()) unlink(partial.c_str());
    g_last_op_failed = true;
    // The empty string lets an operation that returns a file name end with "return
    // op_fail(output);".
    return std::string();
}

void copy_path(char* dest, const char* src) {
    // A null or empty source leaves the destination as it was. The destination must hold 512
    // bytes, and a longer path is cut to fit.
    if (src && *src) snprintf(dest, 512, "%s", src);
}

std::string fmt_double(const char* format, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string points_switch(const char* name, int v) { return std::string("-d") + name + "=" + std::to_string(v); }

// Runs a program whose output is its standard output, into `output`.
int run_into(const std::vector<std::string>& argv, const std::string& output) {
    // There is no O_CREAT, so the file must already exist; callers pass a name obtained from
    // job_temp_file. O_CLOEXEC keeps this descriptor number from staying open in an executed
    // program.
    const int fd = open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return -1;
    const int status = job_run(argv, fd);
    close(fd);
    return status;
}

// The pages with ink, as "1,3,": -1 when Ghostscript could not tell.
int inked_pages(const std::string& filename, std::string* page_range) {
    std::string report;
    if (!job_temp_file(&report)) return -1;
    // The "-o -" pair sends Ghostscript's report to standard output, which run_into directs into
    // the temporary file.
    const int status = run_into({g_gs_path, "-o", "-", "-sDEVICE=ink_cov", filename}, report);
    // A canceled job counts as a failure even after a clean exit, so its report is not read.
    if (!kv_exited_ok(status) || g_job_canceled) {
        unlink(report.c_str());
        return -1;
    }
    // Ghostscript writes "Page N" and then the page's coverage line; lines
    // about fonts may come between them and are passed over. A page has
    // ink when its coverage line holds a number other than zero.
    static const std::regex inked("[1-9][.][0-9]*|0[.][0-9]*[1-9]");
    // The line before a coverage line has to be "Page N" as a whole, with nothing but white space
    // after the number. For example, "Page 3" followed by a line holding 0.02100 adds "3,", while
    // a following line of 0.00000 values adds nothing.
    static const std::regex page_line("^Page ([0-9]+)\\s*$");
    std::ifstream in(report);
    std::string line, previous;
    while (std::getline(in, line)) {
        // Skipping before previous is updated keeps "Page N" remembered across font lines, so the
        // coverage line after them is still matched to its page.
        if (line.find("font") != std::string::npos) continue;
        std::smatch m;
        // Pages are appended, so the caller must pass an empty string. If it is still empty after
        // a return of 0, no page was found to have ink, and callers have to check for that
        // separately.
        if (std::regex_search(line, inked) && std::regex_match(previous, m, page_line)) *page_range += m[1].str() + ",";
        previous = line;
    }
    unlink(report.c_str());
    return 0;
}

// How a child ended, as report_wait_status (written by job_run) counts it:
// 0 for a clean exit, else the exit code or the signal number.
int child_result(int status) {
    if (kv_exited_ok(status)) return 0;
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    // The -1 keeps the result nonzero for a status that did not count as a clean exit but carries
    // exit code 0. Otherwise an exit code of 2 gives 2, and a child ended by SIGTERM gives 15 on
    // the line above.
    return WEXITSTATUS(status) ? WEXITSTATUS(status) : -1;
}

// A blank page of the given size, or "" after a failure.
std::string blank_page(int width, int height) {
    std::string name;
    return get_empty_pdf(width, height, &name) == 0 ? name : std::string();
}

}  // namespace

bool pdf_op_failed() { return g_last_op_failed; }
// The reference is to the shared string, so the text must be used or copied before the next
// operation or read_pdf_attr clears it.
const std::string& pdf_problem() { return g_problem; }

// Sets up the program paths and returns a zeroed record, which the caller gives back through
// release_pdf_attr. The record describes no document until read_pdf_attr has filled it.
pdf_attributes* init_pdf_attr(const char* pdfscale_path, const char* gs_path) {
    auto* attr = static_cast<pdf_attributes*>(calloc(1, sizeof(pdf_attributes)));
    if (!attr) {
        fprintf(stderr, "DEBUG: Unable to request memory with error code %d.\n", errno);
        return nullptr;
    }
    copy_path(g_pdfscale_path, pdfscale_path);
    copy_path(g_gs_path, gs_path);
    copy_path(g_pdftopdf_path, kovrel::programPath(kovrel::Program::CupsPdftopdf).c_str());
    // All three programs are checked here, whichever the job will need, so a missing one shows at
    // the start and not halfway through the page operations.
    if (!is_access(g_pdfscale_path) || !is_access(g_gs_path) || !is_access(g_pdftopdf_path)) {
        release_pdf_attr(attr);
        return nullptr;
    }
    return attr;
}

// Refills the record from a PDF and returns its page count, or -1. It can be called again on the
// same record after an operation has changed the pages. The input name must not point into the
// record's own input_filename, because the record is cleared before the name is copied.
int read_pdf_attr(pdf_attributes* pdf_attr, const char* input_pdf) {
    g_problem.clear();
    if (!pdf_attr) {
        fputs("DEBUG: The memory of inputting param is not correct.\n", stderr);
        return -1;
    }
    // The old list has to be freed before the memset, which wipes the pointer to it. This relies
    // on the record having started out zeroed, as init_pdf_attr makes it, so that the first call
    // frees a null pointer.
    free(pdf_attr->page_attr_list);
    memset(pdf_attr, 0, sizeof *pdf_attr);
    // From here on an early return leaves the record without a page list, and
    // is_legal_pdf_attributes then rejects it.
    if (!input_pdf || !*input_pdf) return -1;
    snprintf(pdf_attr->input_filename, sizeof pdf_attr->input_filename, "%s", input_pdf);
    // Count and sizes in one reading of the file.
    page_attributes* list = nullptr;
    const int pages = KOVREL_GetPDFPages(input_pdf, &list);
    fprintf(stderr, "DEBUG: pdfium total pages: %d\n", pages > 0 ? pages : 0);
    // Some results that are not positive name a limit the document exceeds; those get a text for
    // the user. Other failures leave pdf_problem empty.
    if (pages <= 0) {
        if (pages == KOVREL_PDF_TREE_TOO_DEEP)
            set_problem("The pages of the PDF job are nested deeper than %ld levels.", KOVREL_PDF_MAX_TREE_DEPTH);
        else if (pages == KOVREL_PDF_TOO_MANY_PAGES)
            set_problem("The PDF job has more than %ld pages.", KOVREL_PDF_MAX_PAGES);
        else if (pages == KOVREL_PDF_PAGE_TOO_LARGE)
            set_problem("A page of the PDF job is larger than %ld points.", KOVREL_PDF_MAX_COORDINATE);
        if (!g_problem.empty()) fprintf(stderr, "DEBUG: %s\n", g_problem.c_str());
        fputs("DEBUG: Illegal number of pages.\n", stderr);
        return -1;
    }
    // The record takes over the list, which is released with free on the next reading or in
    // release_pdf_attr. List and count must both be set before get_diff_count, which walks them.
    pdf_attr->page_attr_list = list;
    pdf_attr->num_pages = pages;
    const int diff = get_diff_count(pdf_attr);
    // The count starts at 1 for the first page, so a value above 1 means at least one change of
    // size. Otherwise diff_count and is_mixed_size keep the zero from the memset.
    if (diff > 1) {
        pdf_attr->diff_count = diff;
        pdf_attr->is_mixed_size = true;
        fprintf(stderr, "DEBUG: Diff count: %d\n", diff);
    }
    fprintf(stderr, "DEBUG: File %s total page %d\n", input_pdf, pages);
    return pages;
}

// Points the record at another file while keeping the page count and sizes already read. This
// holds only if the new file has the same pages in the same order and sizes; after any other
// change read_pdf_attr is needed.
int update_pdf_attr_filename(pdf_attributes* pdf_attr, const char* input_pdf) {
    if (!pdf_attr || !input_pdf) return -1;
    snprintf(pdf_attr->input_filename, sizeof pdf_attr->input_filename, "%s", input_pdf);
    fprintf(stderr, "DEBUG: PDF page info has not changed, only need to update the input pdf file name: %s.\n",
            input_pdf);
    return 0;
}

void release_pdf_attr(pdf_attributes* pdf_attr) {
    if (!pdf_attr) return;
    free(pdf_attr->page_attr_list);
    free(pdf_attr);
}

namespace {

// A record is usable when it has a file name, a page list and at least one page. The accessors
// below go through this check, so a null record or one left by a failed reading yields 0, false or
// null from them.
bool is_legal_pdf_attributes(pdf_attributes* a) {
    if (!a) {
        fputs("DEBUG: Illegal pdf_attributes(null)\n", stderr);
        return false;
    }
    if (!a->input_filename[0]) {
        fputs("DEBUG: Illegal pdf_attributes(input_filename).\n", stderr);
        return false;
    }
    if (!a->page_attr_list) {
        fputs("DEBUG: Illegal pdf_attributes(page_attr_list)\n", stderr);
        return false;
    }
    if (a->num_pages < 1) {
        fputs("DEBUG: Illegal pdf_attributes(num_pages)\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

int get_pdf_pages(pdf_attributes* pdf_attr) { return is_legal_pdf_attributes(pdf_attr) ? pdf_attr->num_pages : 0; }

bool is_mixed_size_pdf(pdf_attributes* pdf_attr) {
    return is_legal_pdf_attributes(pdf_attr) && pdf_attr->is_mixed_size;
}

// The index counts from 0, while split_pdf counts pages from 1, so page p is index p - 1. The
// pointer leads into the record's own list and is lost when the record is read again or released.
page_attributes* get_page_attr(pdf_attributes* pdf_attr, int index) {
    if (!is_legal_pdf_attributes(pdf_attr) || index < 0 || index >= pdf_attr->num_pages) return nullptr;
    return &pdf_attr->page_attr_list[index];
}

// Compares the page at index i with the one before it. A page turned by 90 degrees counts as the
// same size: 595 x 842 followed by 842 x 595 gives false. Index 0 has no predecessor and also
// gives false.
bool is_diff_page(pdf_attributes* pdf_attr, int i) {
    if (!pdf_attr || !pdf_attr->page_attr_list || i <= 0 || i >= pdf_attr->num_pages) return false;
    const page_attributes& a = pdf_attr->page_attr_list[i - 1];
    const page_attributes& b = pdf_attr->page_attr_list[i];
    if (a.width == b.width && a.height == b.height) return false;
    return !(b.width == a.height && b.height == a.width);
}

// Counts runs of equally sized pages, not distinct sizes. Pages of 595 x 842, 842 x 1191 and 595 x
// 842 again give 3, as the size changes twice.
int get_diff_count(pdf_attributes* pdf_attr) {
    if (!pdf_attr) return -1;
    int count = 1;
    for (int i = 1; i < pdf_attr->num_pages; ++i)
        if (is_diff_page(pdf_attr, i)) ++count;
    return count;
}

// When a signal interrupts the wait, the child is sent SIGTERM and waited for again, so it is
// still reaped and does not stay a zombie. Returns the child's pid, or -1 when waitpid fails for
// another reason; the reported status is then 0.
int wait_process(int pid, int* wait_status) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) kill(pid, SIGTERM);
    if (wait_status) *wait_status = status;
    return r;
}

// Joins the files in the order given; a name may appear several times, which is how callers repeat
// one blank page. Returns 0, the child's exit code or signal number, or -1 when it could not be
// run, wrote nothing usable or the job was canceled. The output file is removed on each of these
// failures.
int combine_pdf(const std::string& output_pdf, const std::vector<std::string>& input_pdfs) {
    std::vector<std::string> argv = {g_gs_path, "-o", output_pdf, "-q", "-dBATCH", "-dPARANOIDSAFER", "-dNOPAUSE",
                                     "-dNOINTERPOLATE", "-dNOMEDIAATTRS", "-sDEVICE=pdfwrite", "-f"};
    argv.insert(argv.end(), input_pdfs.begin(), input_pdfs.end());
    const int status = job_run(argv);
    if (status < 0) {
        fputs("ERROR: Combine pdf program execute failed.\n", stderr);
        unlink(output_pdf.c_str());
        return -1;
    }
    int result = child_result(status);
    // A clean exit is not enough: an output that is_empty does not accept would otherwise be
    // passed on as the joined document.
    if (result == 0 && is_empty(output_pdf.c_str()) != 0) result = -1;
    if (result != 0 || g_job_canceled) {
        unlink(output_pdf.c_str());
        return result != 0 ? result : -1;
    }
    return 0;
}

// Extracts the pages from start_page to end_page, counted from 1 and both included, into a new
// temporary file. After a failed run the file is removed but *output_file still holds its name, so
// callers must go by the return value.
int split_pdf(int start_page, int end_page, const std::string& input_file, std::string* output_file) {
    if (input_file.empty() || !output_file || is_empty(input_file.c_str()) != 0) return -1;
    if (!job_temp_file(output_file)) return -1;
    fprintf(stderr, "DEBUG: Split page range: %d-%d.\n", start_page, end_page);
    const int status = job_run({g_gs_path, "-o", *output_file, "-q", "-dBATCH", "-dNOPAUSE",
                                "-dFirstPage=" + std::to_string(start_page), "-dLastPage=" + std::to_string(end_page),
                                "-sDEVICE=pdfwrite", "-f", input_file});
    if (status < 0) fputs("DEBUG: Unable to split pdf.\n", stderr);
    if (!job_step_ok(status, *output_file)) {
        if (status >= 0) fputs("DEBUG: Output split pdf is incorrect.\n", stderr);
        unlink(output_file->c_str());
        return -1;
    }
    return 0;
}

int get_empty_pdf(int width, int height, std::string* empty_page_file) {
    if (!empty_page_file) return -1;
    if (!job_temp_file(empty_page_file)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return -1;
    }
    // No input file is named, so nothing is drawn, and pdfwrite closes with a single blank page of
    // the device size. The width and height are in points, and -dFIXEDMEDIA holds the page to
    // them.
    const int status = job_run({g_gs_path, "-o", *empty_page_file, "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                "-dFIXEDMEDIA", "-dPDFFitPage", points_switch("DEVICEWIDTHPOINTS", width),
                                points_switch("DEVICEHEIGHTPOINTS", height)});
    if (status < 0) fputs("DEBUG: Unable to create empty page.\n", stderr);
    if (!job_step_ok(status, *empty_page_file)) {
        if (status >= 0) fputs("DEBUG: Output empty page pdf is incorrect.\n", stderr);
        unlink(empty_page_file->c_str());
        return -1;
    }
    return 0;
}

int set_crop_pdf(const std::string& input_filename, const std::string& output_filename, double top, double bottom,
                 double left, double right, double width, double height) {
    if (input_filename.empty() || output_filename.empty()) return -1;
    char box[160];
    snprintf(box, sizeof box, "%.1f %.1f %.1f %.1f", top, bottom, left, right);
    // The pdfmark with /PAGES sets the crop box for the document's pages as a whole. It must stand
    // before -f, which ends the PostScript given by -c, so that it takes effect before the input
    // file is processed.
    const int status =
        job_run({g_gs_path, "-q", "-dNOPAUSE", "-dBATCH", "-o", output_filename,
                 fmt_double("-dDEVICEWIDTHPOINTS=%.1f", width), fmt_double("-dDEVICEHEIGHTPOINTS=%.1f", height),
                 "-dFIXEDMEDIA", "-sDEVICE=pdfwrite", "-c", std::string("[/CropBox [") + box + "]", "-c",
                 "/PAGES pdfmark", "-f", input_filename});
    if (status < 0) {
        fputs("DEBUG: Unable to execute crop program.\n", stderr);
        return -1;
    }
    if (!job_step_ok(status, output_filename)) {
        fputs("DEBUG: Output crop pdf file is incorrect.\n", stderr);
        unlink(output_filename.c_str());
        return -1;
    }
    return 0;
}

// Rewrites the document with its crop boxes as the page sizes and moves *filename to the new file,
// so "job" becomes "job_use_cropbox.pdf". On failure *filename is unchanged and the caller can go
// on with the old document.
int use_cropbox_pdf(std::string* filename) {
    if (!filename || filename->empty()) return -1;
    const std::string output = *filename + "_use_cropbox.pdf";
    const int status = job_run(
        {g_gs_path, "-q", "-dNOPAUSE", "-dBATCH", "-o", output, "-dUseCropBox", "-sDEVICE=pdfwrite", "-f", *filename});
    if (!job_step_ok(status, output)) {
        unlink(output.c_str());
        return -1;
    }
    *filename = output;
    return 0;
}

char** create_strings(int strings_len, int string_len) {
    if (strings_len <= 0 || string_len <= 0) {
        fputs("DEBUG: Input param is incorrect.\n", stderr);
        return nullptr;
    }
    auto** strings = static_cast<char**>(calloc(static_cast<size_t>(strings_len), sizeof(char*)));
    if (!strings) return nullptr;
    fprintf(stderr, "DEBUG: Strings(%p) malloc success.\n", static_cast<void*>(strings));
    for (int i = 0; i < strings_len; ++i) {
        // The memory is zeroed, so each entry starts as an empty string with room for string_len -
        // 1 characters.
        strings[i] = static_cast<char*>(calloc(static_cast<size_t>(string_len), 1));
        if (!strings[i]) {
            // Only the first i entries exist at this point, so that count is passed to release
            // them together with the array.
            free_strings(strings, i);
            return nullptr;
        }
        fprintf(stderr, "DEBUG: Strings[%d](%p) malloc success.\n", i, static_cast<void*>(strings[i]));
    }
    return strings;
}

// The count must be the one given to create_strings: a smaller one leaks the remaining entries, a
// larger one reads past the array.
void free_strings(char** strings, int strings_len) {
    if (!strings || strings_len < 0) {
        fputs("DEBUG: Input param is incorrect, unable to free.\n", stderr);
        return;
    }
    for (int i = 0; i < strings_len; ++i) {
        fprintf(stderr, "DEBUG: Strings[%d](%p) free success.\n", i, static_cast<void*>(strings[i]));
        free(strings[i]);
    }
    fprintf(stderr, "DEBUG: Strings(%p) free success.\n", static_cast<void*>(strings));
    free(strings);
}

bool is_renderable_pdf(const std::string& filename) {
    if (filename.empty() || is_empty(filename.c_str()) != 0) return false;
    // The nullpage device makes Ghostscript interpret the pages without producing output, so its
    // exit status alone is the answer.
    const int status =
        job_run({g_gs_path, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "-f", filename});
    // A canceled job also yields false, so the result does not by itself prove that the document
    // is damaged.
    if (kv_exited_ok(status) && !g_job_canceled) return true;
    fprintf(stderr, "DEBUG: Ghostscript cannot render the pages of %s.\n", filename.c_str());
    return false;
}

// Fills page_range with the pages that have ink, in the form "1,3,", not with the blank ones. It
// returns -1 both when the check fails and when no page has ink.
int get_blank_page_range(const std::string& filename, std::string* page_range) {
    if (filename.empty() || !page_range) {
        fputs("ERROR: Input parameters are not legal.\n", stderr);
        return -1;
    }
    page_range->clear();
    if (inked_pages(filename, page_range) != 0) {
        fputs("ERROR: Failed to execute program.\n", stderr);
        return -1;
    }
    return page_range->empty() ? -1 : 0;
}

// Drops blank pages by having pdftopdf keep the inked ones. *filename moves to the new file on
// success; otherwise it stays as it was, and pdf_op_failed tells a failure from a document that
// needed no change.
void delete_blank_page(std::string* filename) {
    op_begin();
    if (!filename || filename->empty()) return;
    std::string range;
    if (inked_pages(*filename, &range) != 0) {
        fputs("ERROR: Failed to execute program.\n", stderr);
        op_fail();
        return;
    }
    // A document without any ink is left as it is.
    if (range.empty()) return;
    fprintf(stderr, "DEBUG: pagerange: %s %d\n", range.c_str(), static_cast<int>(range.size()));
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to creat temp file.\n", stderr);
        op_fail();
        return;
    }
    // Landscape, duplex and booklet are switched off explicitly so that this run just selects
    // pages. With ink on pages 1 and 3 of three, the string ends in "page-ranges=1,3,".
    const std::string options = "nolandscape Duplex=None Booklet=False page-ranges=" + range;
    fprintf(stderr, "skip blank: %s \"1\" \"user\" \"%s\" \"1\" \"%s\" %s > %s\n", g_pdftopdf_path, filename->c_str(),
            options.c_str(), filename->c_str(), output.c_str());
    // CUPS filters take job id, user, title, copies, options and file in this order and write to
    // standard output, hence run_into. The copy count is 1, so this run does not multiply the
    // pages.
    const int status = run_into({g_pdftopdf_path, "1", "user", *filename, "1", options, *filename}, output);
    if (!job_step_ok(status, output)) {
        fprintf(stderr, "ERROR: Failed to execute pdftopdf, reason of error is %s\n", kv_describe_status(status).c_str());
        op_fail(output);
        return;
    }
    *filename = output;
}

namespace {

// Runs the page-scaling script with one of its two forms.
std::string run_pdfscale(const std::string& filename, const std::string& output, const std::string& mode,
                         const std::string& value, const char* bad_output_line) {
    // The callers have already run op_begin, so a failure reported from here belongs to their
    // operation.
    if (filename.empty() || is_empty(filename.c_str()) != 0) {
        fputs("DEBUG: Input pdf file is incorrect.\n", stderr);
        return op_fail();
    }
    const std::string bash = kovrel::programPath(kovrel::Program::Bash);
    const int status = job_run({bash, g_pdfscale_path, mode, value, filename, output}, -1, g_pdfscale_path);
    if (status < 0) {
        fputs("DEBUG: Unable to execute pdf_scale.sh program.\n", stderr);
        return op_fail(output);
    }
    if (!job_step_ok(status, output)) {
        fputs(bad_output_line, stderr);
        return op_fail(output);
    }
    return output;
}

}  // namespace

std::string get_scale_pdf(const std::string& filename, double scale_val) {
    op_begin();
    // The factor is passed with six decimals, so 0.5 reaches the script as "0.500000". The result
    // is a new file beside the input, which is left in place.
    return run_pdfscale(filename, filename + ".pdf", "-s", fmt_double("%f", scale_val),
                        "DEBUG: Output scale pdf file is incorrect.\n");
}

std::string get_resize_pdf(const std::string& filename, int width, int height) {
    op_begin();
    const std::string output = filename + "_resize.pdf";
    fprintf(stderr, "%s %s\n", filename.c_str(), output.c_str());
    // The mode's value is a single argument containing spaces, such as "custom pts 595 842". The
    // arguments go to job_run as a list, so it needs no quoting and must not be split up.
    return run_pdfscale(filename, output, "-r",
                        "custom pts " + std::to_string(width) + " " + std::to_string(height),
                        "DEBUG: Output resize pdf file is incorrect.\n");
}

// Has pdftopdf fit the pages to a page size. On success the new name is both returned and stored
// in *filename; on failure *filename keeps the old one. An empty page size is not an error: the
// pages are then fitted without naming a size.
std::string set_output_pagesize(std::string* filename, const std::string& pagesize_val) {
    op_begin();
    if (!filename || filename->empty()) return std::string();
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to creat temp file.\n", stderr);
        return op_fail();
    }
    std::string options;
    if (!pagesize_val.empty())
        options = "PageSize=" + pagesize_val + " fit-to-page";
    else {
        fputs("DEBUG: Option pagesize is invalid.\n", stderr);
        options = "fit-to-page";
    }
    fprintf(stderr, "output size cmd: %s \"1\" \"user\" \"%s\" \"1\" \"%s\" %s > %s\n", g_pdftopdf_path,
            filename->c_str(), options.c_str(), filename->c_str(), output.c_str());
    const int status = run_into({g_pdftopdf_path, "1", "user", *filename, "1", options, *filename}, output);
    if (!job_step_ok(status, output)) {
        fprintf(stderr, "ERROR: Failed to execute pdftopdf, reason of error is %s\n", kv_describe_status(status).c_str());
        return op_fail(output);
    }
    *filename = output;
    return output;
}

// Makes a booklet, reverses the page order, or does both in one pdftopdf run. With neither
// requested it returns an empty string without a failure, and the caller keeps its document.
std::string get_booklet_reverse_pdf(const std::string& filename, bool is_booklet, bool is_reverse,
                                    const std::string& pagesize_val, bool* finished_reverse) {
    op_begin();
    if (filename.empty()) return std::string();
    // Cleared before the work, so a failed run cannot leave an earlier true behind. It becomes
    // true only once a reversed output has passed its checks, which tells the caller that the
    // order is already reversed.
    if (finished_reverse) *finished_reverse = false;
    std::string options;
    if (is_booklet) {
        options = "Booklet=True";
        if (!pagesize_val.empty())
            options += " PageSize=" + pagesize_val;
        else
            fputs("DEBUG: Option pagesize is invalid.\n", stderr);
        if (!is_reverse) fputs("DEBUG: No need to make additional booklet reverse.\n", stderr);
    } else {
        fputs("DEBUG: No need to make additional booklet.\n", stderr);
        if (!is_reverse) {
            fputs("DEBUG: No need to make additional booklet reverse.\n", stderr);
            fputs("DEBUG: No need to execute pdftopdf.\n", stderr);
            return std::string();
        }
    }
    // Added after the booklet part, so both requests with page size A4 give "Booklet=True
    // PageSize=A4 Duplex=None OutputOrder=Reverse". Reversal alone leaves a leading space, as
    // options is empty until here.
    if (is_reverse) options += " Duplex=None OutputOrder=Reverse";
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return op_fail();
    }
    const int status =
        run_into({g_pdftopdf_path, "1", "pdftopcl", "do manual booklet or reverse", "1", options, filename}, output);
    if (status < 0) fputs("ERROR: pdftopdf execute failed.\n", stderr);
    if (status < 0 || child_result(status) != 0 || !job_step_ok(status, output))
        return op_fail(output);
    if (finished_reverse && is_reverse) *finished_reverse = true;
    return output;
}

// A booklet sheet carries four pages, so the document is filled up at its end to a multiple of
// four. An empty result with pdf_op_failed false means that the input already fits or the record
// is not usable.
std::string add_empty_page_to_booklet(pdf_attributes* pdf_attr) {
    op_begin();
    const int count = get_pdf_pages(pdf_attr);
    if (count <= 0) return std::string();
    if (count % 4 == 0) {
        fputs("DEBUG: No need to add empty page for booklet.\n", stderr);
        return std::string();
    }
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return op_fail();
    }
    const page_attributes* last = get_page_attr(pdf_attr, count - 1);
    const std::string blank = blank_page(last->width, last->height);
    if (blank.empty()) return op_fail(output);
    std::vector<std::string> parts = {pdf_attr->input_filename};
    // Multiples of four have returned above, so this adds one to three blanks: 6 pages get 4 - 2 =
    // 2 and become 8. The same blank file, sized like the last page, is listed repeatedly.
    parts.insert(parts.end(), 4 - count % 4, blank);
    if (combine_pdf(output, parts) != 0) return op_fail(output);
    return output;
}

// Gives each run of equally sized pages an even number of pages, so that in duplex printing a new
// size starts on a new sheet and not on the back of the previous one.
std::string get_mixed_duplex_pdf(pdf_attributes* pdf_attr) {
    op_begin();
    if (!is_mixed_size_pdf(pdf_attr)) {
        fputs("DEBUG: Input pdf is not mixed pdf.\n", stderr);
        return std::string();
    }
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return op_fail();
    }
    std::vector<std::string> parts;
    const int n = pdf_attr->num_pages;
    int first = 1;
    // Here page counts from 1, so is_diff_page(pdf_attr, page) compares the following page with
    // this one. With three pages of one size and two of another, the loop cuts 1-3 and 4-5; the
    // first run is odd and gets a blank, giving 6 pages in all.
    for (int page = 1; page <= n; ++page) {
        // A run ends before a page of another size and at the end.
        if (page < n && !is_diff_page(pdf_attr, page)) continue;
        std::string part;
        if (split_pdf(first, page, pdf_attr->input_filename, &part) != 0) return op_fail(output);
        parts.push_back(part);
        if ((page - first + 1) % 2 == 1) {
            // The blank takes the size of the run's last page, so it does not bring in another
            // change of size.
            const page_attributes* last = get_page_attr(pdf_attr, page - 1);
            const std::string blank = blank_page(last->width, last->height);
            if (blank.empty()) return op_fail(output);
            parts.push_back(blank);
        }
        first = page + 1;
    }
    if (combine_pdf(output, parts) != 0) return op_fail(output);
    return output;
}

// Arranges the document for a cover whose four sides can each be printed or left blank, and pads
// it to a multiple of four pages. The output order is front outside, front inside, body, fill
// pages, back inside, back outside.
std::string get_cover_pdf(pdf_attributes* pdf_attr, bool is_front_in, bool is_front_out, bool is_back_in,
                          bool is_back_out) {
    op_begin();
    const int n = get_pdf_pages(pdf_attr);
    if (n <= 0) return std::string();
    fprintf(stderr, "DEBUG: Start/End empty page: %d %d\n", 1, n);
    fprintf(stderr, "DEBUG: Front/Back cover: %d %d %d %d\n", is_front_in, is_front_out, is_back_in, is_back_out);
    const bool all = is_front_in && is_front_out && is_back_in && is_back_out;
    // With all sides printed and a multiple of four pages nothing has to be inserted, so the empty
    // result means that the input can be used as it is.
    if (all && n % 4 == 0) return std::string();

    const page_attributes* firstPage = get_page_attr(pdf_attr, 0);
    const page_attributes* lastPage = get_page_attr(pdf_attr, n - 1);
    // With both back sides printed the body ends at page n - 2, which is index n - 3, and its fill
    // pages take that size. Documents of one or two pages have no such page and use the last one.
    const page_attributes* fillPage = n > 2 ? get_page_attr(pdf_attr, n - 3) : lastPage;
    const std::string blankFirst = blank_page(firstPage->width, firstPage->height);
    const std::string blankLast = blank_page(lastPage->width, lastPage->height);
    const std::string blankFill = blank_page(fillPage->width, fillPage->height);
    if (blankFirst.empty() || blankLast.empty() || blankFill.empty()) return op_fail();

    const std::string input = pdf_attr->input_filename;
    std::vector<std::string> parts;
    // Once a split has failed, the later ones are skipped and the parts list is no longer
    // complete. The check after both branches must therefore come before the parts are joined.
    bool ok = true;
    auto pages = [&](int from, int to) {
        std::string part;
        if (ok && split_pdf(from, to, input, &part) == 0) {
            fprintf(stderr, "DEBUG: split page file: %s.\n", part.c_str());
            parts.push_back(part);
        } else {
            ok = false;
        }
    };
    // Multiples of four have returned above, so one to three blanks are added. They go at the end
    // of a short document, but before the last two pages of a longer one so that those stay on the
    // back cover: 6 pages become 1-4, two blanks, 5-6.
    if (all) {
        if (n <= 4) {
            pages(1, n);
            parts.insert(parts.end(), 4 - n % 4, blankFirst);
        } else {
            if (n - 2 >= 1) pages(1, n - 2);
            parts.insert(parts.end(), 4 - n % 4, blankLast);
            pages(n - 1, n);
        }
    } else {
        // Front sides take pages from the front, back sides from the end;
        // a side not printed, or with no page left, gets a blank page.
        int front = 1, back = n;
        // Each printed side uses up one page, moving front or back toward the other; front > back
        // means that none is left. The order of the calls therefore decides which page lands on
        // which side.
        auto side = [&](bool printed, bool fromFront, const std::string& blank) {
            if (!printed || front > back) return blank;
            const int pageNo = fromFront ? front++ : back--;
            std::string part;
            if (ok && split_pdf(pageNo, pageNo, input, &part) != 0) ok = false;
            return part;
        };
        parts.push_back(side(is_front_out, true, blankFirst));
        parts.push_back(side(is_front_in, true, blankFirst));
        // The outside of the back cover is served first because it takes the last page, and the
        // inside then takes the one before. They are appended in the opposite order below, after
        // the body.
        const std::string backOut = side(is_back_out, false, blankLast);
        const std::string backIn = side(is_back_in, false, blankLast);
        const int body = back - front + 1;
        fprintf(stderr, "DEBUG: Remain page:%d\n", body > 0 ? body : 0);
        if (body > 0) pages(front, back);
        // The four cover sides count whether printed or blank. Take 5 pages with only the front
        // inside unprinted: page 1, a blank, pages 2-3 as body, 4 and 5 on the back. The total is
        // 4 + 2 = 6, so two fill pages make it 8.
        const int total = 4 + (body > 0 ? body : 0);
        // The outer remainder turns a fill of 4 into 0 when the total is already a multiple of
        // four.
        parts.insert(parts.end(), (4 - total % 4) % 4, blankFill);
        parts.push_back(backIn);
        parts.push_back(backOut);
    }
    if (!ok) return op_fail();
    fprintf(stderr, "DEBUG: Cover print process temp files: %d\n", static_cast<int>(parts.size()));
    std::string all_names;
    for (size_t i = 0; i < parts.size(); ++i) {
        fprintf(stderr, "DEBUG: %d %s\n", static_cast<int>(i), parts[i].c_str());
        all_names += parts[i] + " ";
    }
    fprintf(stderr, "DEBUG: debug cover files %s\n", all_names.c_str());
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return op_fail();
    }
    if (combine_pdf(output, parts) != 0) return op_fail(output);
    return output;
}

// Spreads each page over level x level sheets, for levels 2 to 4. Other levels, 0 among them, and
// an unusable record return an empty string without marking a failure.
std::string get_poster_pdf(pdf_attributes* pdf_attr, int level) {
    op_begin();
    if (level == 0) return std::string();
    const int n = get_pdf_pages(pdf_attr);
    if (n <= 0 || level < 2 || level > 4) return std::string();
    // Every sheet costs paper and time: a job may print only so many.
    const long sheets = static_cast<long>(n) * level * level;
    if (sheets > kMaxPosterSheets) {
        set_problem("A poster of %ld pages at %ld x %ld sheets a page would print more than 10000 sheets.", n, level,
                    level);
        static_assert(kMaxPosterSheets == 10000, "the text names the bound");
        fprintf(stderr, "DEBUG: %s\n", g_problem.c_str());
        // No output file exists yet, so none is passed for removal. The text set above stays
        // available through pdf_problem until the next operation begins.
        return op_fail();
    }
    std::string output;
    if (!job_temp_file(&output)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return op_fail();
    }
    // A successful return from the writer is not taken as enough; the file must also pass the
    // is_empty check before its name is returned.
    if (!write_poster_pdf(pdf_attr->input_filename, n, level, output) || is_empty(output.c_str()) != 0) {
        fputs("DEBUG: Poster pdf: .\n", stderr);
        return op_fail(output);
    }
    fprintf(stderr, "DEBUG: Poster pdf: %s.\n", output.c_str());
    return output;
}
