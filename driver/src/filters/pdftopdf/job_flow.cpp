// The job flow of kovrel-pdftopdf: job and printer records and the
// filter's main, which runs the page operations over the job's PDF.
#include "job_flow.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ProgramPaths.h"
#include "copy_hints.h"
#include "cups_util/temp_file.h"
#include "fixed_path.h"
#include "job_files.h"
#include "kv_common.h"
#include "pdf_operations.h"
#include "pdf_options.h"
#include "pdftopcl_args.h"

namespace {

constexpr int kCopyPiece = 8192;
// The model whose scheduler reads the job's page count as "JobPage".
constexpr const char* kPageCountModel = "Kovrel T5947 Series";
// The sizes a booklet is scaled up for before it is printed in its own size.
constexpr double kBookletPreScale = 1.045;

void copy_text(char* dest, const char* src) { snprintf(dest, 512, "%s", src ? src : ""); }

// A job id or copy count from the command line: a whole number from 0 to
// INT_MAX, else 0 (as an unreadable one always was).
int count_argument(const char* text) {
    if (!text) return 0;
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    return end != text && errno != ERANGE && v >= 0 && v <= INT_MAX ? static_cast<int>(v) : 0;
}

void on_sigterm(int) { g_job_canceled = 1; }

}  // namespace

kovrel_job* init_kovrel_job(const char* job_id, const char* job_user, const char* job_title, const char* job_copies) {
    auto* job = static_cast<kovrel_job*>(calloc(1, sizeof(kovrel_job)));
    if (!job) return nullptr;
    job->job_id = count_argument(job_id);
    copy_text(job->job_user, job_user);
    copy_text(job->job_title, job_title);
    if (gethostname(job->job_owner, sizeof job->job_owner - 1) != 0) copy_text(job->job_owner, "unknown user");
    job->job_owner[sizeof job->job_owner - 1] = '\0';
    job->job_copies = count_argument(job_copies);
    clear_up_str(job->job_owner);
    clear_up_str(job->job_user);
    clear_up_str(job->job_title);
    return job;
}

void release_kovrel_job(kovrel_job* job) { free(job); }
void release_kovrel_printer(kovrel_printer* printer) { free(printer); }

kovrel_printer* init_kovrel_printer(int argc, char** argv, const char* shortnickname) {
    if (argc == 0 || !argv) return nullptr;
    auto* printer = static_cast<kovrel_printer*>(calloc(1, sizeof(kovrel_printer)));
    if (!printer) return nullptr;
    printer->project = project_unknown;
    printer->model_series = model_unknown;
    printer->toner_series = toner_unknown;
    copy_text(printer->printer_name, argv[0]);

    const char* uri = get_device_uri();
    if (!uri || !*uri) {
        fputs("ERROR: Unable to get device uri.\n", stderr);
    } else {
        copy_text(printer->device_uri, uri);
        printer->is_localhost = strstr(printer->device_uri, "socket://127.0.0.1") != nullptr;
    }

    int len = sizeof printer->device_id;
    const int idStatus = query_1284_device_id(printer->device_id, &len, false);
    const kovrel_product_properties* row =
        idStatus != 0 && shortnickname && *shortnickname
            ? query_kovrel_product_properties_by_shortnickname(shortnickname)
            : query_kovrel_product_properties_by_1284(printer->device_id);
    if (!row) {
        fputs("DEBUG: Unable to search for product attributes.\n", stderr);
        release_kovrel_printer(printer);
        return nullptr;
    }
    printer->project = row->project;
    printer->model_series = row->model_series;
    printer->toner_series = row->toner_series;
    printer->internal_capabilities_enable = row->internal_capabilities_enable;
    fprintf(stderr, "Product properties:\nProject:%s\nModel series:%s\nToner series:%s\n",
            project_to_string(printer->project), model_to_string(printer->model_series),
            toner_to_string(printer->toner_series));
    printer->xor_value = is_need_xor(printer->internal_capabilities_enable) ? g_kovrel_xor_value : 0;
    return printer;
}

void get_make_model(const char* printer_name, char* make_model, int size) {
    if (!printer_name || !make_model || size <= 0) {
        fputs("DEBUG: Input param is incorrect.\n", stderr);
        return;
    }
    make_model[0] = '\0';
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (cups_dest_t* dest = cupsGetDest(printer_name, nullptr, count, dests)) {
        const char* value = cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
        snprintf(make_model, static_cast<size_t>(size), "%s", value ? value : "");
    }
    cupsFreeDests(count, dests);
    fprintf(stderr, "DEBUG: printer-make-and-model: %s\n", make_model);
}

int xor_string(int xor_value, unsigned char* data, int data_len) {
    const unsigned char key = static_cast<unsigned char>(xor_value & 0xFF);
    if (key != 0 && data)
        for (int i = 0; i < data_len; ++i) data[i] ^= key;
    return xor_value;
}

namespace {

// Everything the flow owns, released on every way out.
struct Flow {
    char** argv = nullptr;
    kovrel_option* option = nullptr;
    kovrel_printer* printer = nullptr;
    kovrel_job* job = nullptr;
    pdf_attributes* attr = nullptr;
    kovrel_option_setting setting{};
    kovrel_model_series series = model_unknown;
    int jobId = 0;
    const pagesize_attributes* firstSize = nullptr;  // of the first page
    std::string copyHints;                           // of CUPS's pdftopdf in the job's PDF
    std::string tempfile;
    std::string current;

    ~Flow() {
        release_kovrel_option(option);
        release_kovrel_printer(printer);
        release_kovrel_job(job);
        release_pdf_attr(attr);
        // The job's folder holds the copy and every intermediate file.
        job_dir_remove();
    }

    // Ends the job with failure: the reason for the user (what is wrong
    // with the document when that is known), then the exit line.
    int fail(const char* reason) {
        if (g_job_canceled) return canceled();
        if (reason && !pdf_problem().empty()) reason = pdf_problem().c_str();
        if (reason) fprintf(stderr, "ERROR: %s\n", reason);
        fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) exited with status %d!\n", getpid(), argv[0], 1);
        return 1;
    }
    int canceled() {
        fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) canceled, files removed.\n", getpid(), argv[0]);
        return 1;
    }
    // After an operation: a failed one, or one whose pages Ghostscript
    // cannot render, ends the job; a result becomes the current file.
    bool take(const std::string& result, bool* failed) {
        if (g_job_canceled || (result.empty() && pdf_op_failed()) || (!result.empty() && !is_renderable_pdf(result))) {
            *failed = true;
            return false;
        }
        if (result.empty()) return false;
        current = result;
        return true;
    }
    bool reread() { return read_pdf_attr(attr, current.c_str()) > 0; }
};

// Copies one descriptor into another in pieces; false on a read or write
// error (plain reads: an error is told apart from the end of the data).
bool copy_fd(int in, int out) {
    char buf[kCopyPiece];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR && !g_job_canceled) continue;
        if (n < 0 || g_job_canceled) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR && !g_job_canceled) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// A size in points as text: at most two decimals, no trailing zeros.
std::string points_text(float v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The page size as CUPS's pdftopdf takes it: a custom size carries its width
// and height in points ("Custom.595x842"), since "Custom" alone makes pages
// of zero size. False when the custom size cannot be read.
bool pdftopdf_pagesize(ppd_file_t* ppd, const char* choice, std::string* value) {
    value->assign(choice ? choice : "");
    if (strcasecmp(value->c_str(), "Custom") != 0 && strncasecmp(value->c_str(), "Custom.", 7) != 0) return true;
    float width = 0, height = 0;
    if (!get_ppd_pagesize(ppd, value->c_str(), &width, &height) || !(width > 0) || !(height > 0) ||
        !std::isfinite(width) || !std::isfinite(height)) {
        fputs("DEBUG: Option pagesize is invalid.\n", stderr);
        return false;
    }
    *value = "Custom." + points_text(width) + "x" + points_text(height);
    return true;
}

bool is_blank_page_series(kovrel_model_series s) {
    return s == model_7746 || s == model_6384 || s == model_9357 || s == model_3751 || s == model_8365;
}

// What a stage gives when the job goes on; any other value is the exit code.
constexpr int kGoOn = -1;

// Standard error unbuffered, a broken pipe an error, and SIGTERM without
// SA_RESTART: a blocked read, write or wait returns at once.
void install_signal_handlers() {
    setvbuf(stderr, nullptr, _IONBF, 0);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = on_sigterm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
}

// The options of the PPD and the job, the printer's product row and the job
// record.
int set_up_job(Flow& flow, int argc, char** argv) {
    flow.option = init_kovrel_option(getenv("PPD"), argv[5]);
    if (!flow.option) return flow.fail("Unable to open the PPD file of the queue.");
    // A custom page size that cannot be printed ends the job here, before
    // anything is read or written, instead of in a later filter.
    std::string sizeError;
    if (check_custom_pagesize(flow.option, &sizeError) != 0) {
        fputs("DEBUG: Option pagesize is invalid.\n", stderr);
        return flow.fail(sizeError.c_str());
    }
    flow.printer = init_kovrel_printer(argc, argv, get_ppd_short_nickname(flow.option));
    if (!flow.printer) {
        fputs("ERROR: Printer not initialized.\n", stderr);
        return flow.fail(nullptr);
    }
    flow.job = init_kovrel_job(argv[1], argv[2], argv[3], argv[4]);
    flow.series = flow.printer->model_series;
    if (get_kovrel_option_setting(flow.option, &flow.setting) != 0)
        return flow.fail("Unable to read the print options.");
    return kGoOn;
}

// Copies the job's PDF (standard input or the named file) into the job's
// own folder; an empty job ends here with success and no output.
int copy_input(Flow& flow, int argc, char** argv) {
    const int in = argc == 6 ? 0 : open(argv[6], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fputs(argc == 6 ? "DEBUG: Unable to open stdin.\n" : "DEBUG: Unable to open data file.\n", stderr);
        return flow.fail("Unable to open the print file.");
    }
    if (!job_dir_create()) {
        if (in > 0) close(in);
        return flow.fail("Unable to create a private temporary folder for the job.");
    }
    // TMPDIR now names the job's folder: the copy is made there.
    const int copyFd = kv_temp_fd(&flow.tempfile);
    if (copyFd < 0) {
        if (in > 0) close(in);
        fputs("DEBUG: Unable to create tempfile for copying data file.\n", stderr);
        return flow.fail("Unable to create a temporary file for the job.");
    }
    const bool copied = copy_fd(in, copyFd);
    if (in > 0) close(in);
    if (close(copyFd) != 0 || !copied) return flow.fail("Unable to read the print file.");

    const int empty = is_empty(flow.tempfile.c_str());
    if (empty == 1) return 0;
    if (empty != 0) return flow.fail("Unable to read the copy of the print file.");
    fprintf(stderr, "DEBUG: Current filename: %s\n", flow.tempfile.c_str());
    flow.copyHints = read_copy_hints(flow.tempfile);
    return kGoOn;
}

// The page operations' programs, the removal of blank pages, the page
// attributes, the first page's size entry and its orientation (stored as
// the job's "JobPage").
int read_pages(Flow& flow) {
    flow.attr = init_pdf_attr(kv_fixed_path(kPdfScalePath).c_str(),
                              kovrel::programPath(kovrel::Program::Ghostscript).c_str());
    if (!flow.attr) return flow.fail("The programs for the page operations are missing.");

    if (flow.setting.is_skip_blank_page) {
        const std::string before = flow.tempfile;
        delete_blank_page(&flow.tempfile);
        if (pdf_op_failed() || g_job_canceled || (flow.tempfile != before && !is_renderable_pdf(flow.tempfile)))
            return flow.fail("Unable to remove the blank pages.");
    }
    if (read_pdf_attr(flow.attr, flow.tempfile.c_str()) <= 0) return flow.fail("Unable to read the pages of the PDF job.");

    flow.jobId = count_argument(flow.argv[1]);
    if (const page_attributes* first = get_page_attr(flow.attr, 0)) {
        flow.firstSize = get_kovrel_pagesize_attr_by_attr(first->width, first->height, first->orientation);
        setJobAttr(flow.jobId, flow.argv[2], first->orientation);
    }
    flow.current = flow.tempfile;
    return kGoOn;
}

// Booklet pre-scaling, mixed-size duplex and booklet covers (not for the
// model_5310 series).
int booklet_steps(Flow& flow) {
    if (flow.series == model_5310) return kGoOn;
    bool failed = false;
    const pagesize_attributes* firstSize = flow.firstSize;
    const bool preScale = is_origin_pagesize_booklet(flow.option) && !is_mixed_size_pdf(flow.attr) && firstSize &&
                          (!strncmp(firstSize->choice, "A4", 2) || !strncmp(firstSize->choice, "A5", 2) ||
                           !strncmp(firstSize->choice, "Big16K", 6));
    if (preScale && flow.take(get_scale_pdf(flow.tempfile, kBookletPreScale), &failed) &&
        update_pdf_attr_filename(flow.attr, flow.current.c_str()) < 0)
        return flow.fail("Unable to scale the booklet.");
    if (failed) return flow.fail("Unable to scale the booklet.");

    if (flow.setting.duplex_type != 0 && flow.take(get_mixed_duplex_pdf(flow.attr), &failed) && !flow.reread())
        return flow.fail("Unable to read the pages of the mixed-size duplex job.");
    if (failed) return flow.fail("Unable to arrange the mixed-size duplex job.");

    if (flow.setting.is_booklet && flow.setting.is_cover_print &&
        flow.take(get_cover_pdf(flow.attr, flow.setting.coverprint_front_in, flow.setting.coverprint_front_out,
                                flow.setting.coverprint_back_in, flow.setting.coverprint_back_out),
                  &failed) &&
        !flow.reread())
        return flow.fail("Unable to read the pages of the booklet with covers.");
    if (failed) return flow.fail("Unable to add the booklet covers.");
    return kGoOn;
}

// Poster, output page size and scaling.
int size_steps(Flow& flow) {
    bool failed = false;
    if (flow.take(get_poster_pdf(flow.attr, flow.setting.poster_level), &failed) && !flow.reread())
        return flow.fail("Unable to read the pages of the poster.");
    if (failed) return flow.fail("Unable to make the poster.");

    float width = 0, height = 0;
    if (flow.setting.is_outputpagesize &&
        get_ppd_pagesize(get_kovrel_ppd(flow.option), flow.setting.pagesize, &width, &height)) {
        fprintf(stderr, "DEBUG: output pagesize: %d %d\n", static_cast<int>(width), static_cast<int>(height));
        std::string size;
        if (!pdftopdf_pagesize(get_kovrel_ppd(flow.option), flow.setting.pagesize, &size))
            return flow.fail("Unable to read the custom output page size.");
        std::string name = flow.current;
        // The pages change size: later steps read the new sizes.
        if (flow.take(set_output_pagesize(&name, size), &failed) && !flow.reread())
            return flow.fail("Unable to read the pages in the output page size.");
        if (failed) return flow.fail("Unable to fit the pages to the output page size.");
    }

    if (flow.setting.scale_rate > 0 && flow.setting.scale_rate != 1.0f &&
        flow.take(get_scale_pdf(flow.current, flow.setting.scale_rate), &failed) &&
        update_pdf_attr_filename(flow.attr, flow.current.c_str()) < 0)
        return flow.fail("Unable to scale the pages.");
    if (failed) return flow.fail("Unable to scale the pages.");
    return kGoOn;
}

// The page count (the "JobPage" of one model), and a blank last page for
// duplex copies of an odd page count on the series that need it.
int page_count_steps(Flow& flow) {
    const int pageCount = get_pdf_pages(flow.attr);
    const ppd_file_t* ppd = get_kovrel_ppd(flow.option);
    if (ppd && ppd->modelname && strstr(ppd->modelname, kPageCountModel)) setJobAttr(flow.jobId, flow.argv[2], pageCount);

    if (flow.job && pageCount != 0 && is_blank_page_series(flow.series) && flow.job->job_copies != 1 &&
        is_odd(pageCount) && is_duplex(flow.option)) {
        std::string withBlank, blank;
        if (!job_temp_file(&withBlank)) {
            fputs("DEBUG: Unable to create tmpfile.\n", stderr);
            return flow.fail("Unable to add a blank page for duplex copies.");
        }
        const page_attributes* last = get_page_attr(flow.attr, pageCount - 1);
        if (!last || get_empty_pdf(last->width, last->height, &blank) != 0 ||
            combine_pdf(withBlank, {flow.current, blank}) != 0 || !is_renderable_pdf(withBlank))
            return flow.fail("Unable to add a blank page for duplex copies.");
        flow.current = withBlank;
    }
    return kGoOn;
}

// The booklet's last passes: reversal for a staple on the right edge, and
// the booklet pass of the model_9086 series.
int booklet_order_steps(Flow& flow) {
    bool failed = false;
    if (flow.series != model_5310 && flow.setting.booklet_bind_edge == 2) {
        fputs("DEBUG: Need to reverse, because of right booklet staple.\n", stderr);
        if (!flow.reread()) return flow.fail("Unable to read the pages of the booklet.");
        flow.take(add_empty_page_to_booklet(flow.attr), &failed);
        if (!failed) flow.take(get_booklet_reverse_pdf(flow.current, false, true, "", nullptr), &failed);
        if (failed) return flow.fail("Unable to reverse the booklet for the right edge.");
    }

    if (flow.series == model_9086) {
        std::string size;
        if (flow.setting.is_make_additional_booklet &&
            !pdftopdf_pagesize(get_kovrel_ppd(flow.option), flow.setting.pagesize, &size))
            return flow.fail("Unable to read the custom page size of the booklet.");
        flow.take(get_booklet_reverse_pdf(flow.current, flow.setting.is_make_additional_booklet, false, size, nullptr),
                  &failed);
        if (failed) return flow.fail("Unable to make the booklet.");
    }
    return kGoOn;
}

// The copy hints back into a document a page operation wrote anew, then the
// finished document to standard output.
int send_output(Flow& flow) {
    // A page operation wrote the document anew without the copy hints of
    // CUPS's pdftopdf: without them the printer would get one copy.
    if (!flow.copyHints.empty() && read_copy_hints(flow.current) != flow.copyHints) {
        const std::string withHints = write_copy_hints(flow.current, flow.copyHints);
        if (withHints.empty()) return flow.fail("Unable to keep the number of copies.");
        flow.current = withHints;
    }

    fprintf(stderr, "DEBUG: Output file %s in %s.\n", flow.current.c_str(), flow.argv[0]);
    const int outFd = open(flow.current.c_str(), O_RDONLY | O_CLOEXEC);
    if (outFd < 0) {
        const int e = errno;
        fprintf(stderr, "DEBUG: Failed to open cups temp file with error %d(%s)\n", e, strerror(e));
        return flow.fail("Unable to open the finished job.");
    }
    const bool sent = copy_fd(outFd, 1);
    close(outFd);
    if (!sent) return flow.fail("Unable to write the job to the printer.");
    fprintf(stderr, "DEBUG: [kovrel] PID %d (%s) exited with no errors.\n", getpid(), flow.argv[0]);
    return 0;
}

}  // namespace

int pdftopdf_main(int argc, char** argv) {
    install_signal_handlers();
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "Usage: %s job user title copies options [file]\n", argv[0]);
        return 1;
    }
    fputs("DEBUG: Start kovrel-pdftopdf.\n", stderr);
    Flow flow;
    flow.argv = argv;
    // Each stage works on the file the stages before it left.
    if (const int code = set_up_job(flow, argc, argv); code != kGoOn) return code;
    if (const int code = copy_input(flow, argc, argv); code != kGoOn) return code;
    if (const int code = read_pages(flow); code != kGoOn) return code;
    if (const int code = booklet_steps(flow); code != kGoOn) return code;
    if (const int code = size_steps(flow); code != kGoOn) return code;
    if (const int code = page_count_steps(flow); code != kGoOn) return code;
    if (const int code = booklet_order_steps(flow); code != kGoOn) return code;
    return send_output(flow);
}
