// kovrel-pdftopdf under a real CUPS scheduler: PDF jobs printed with lp to
// a queue whose printer gets PDF and to one whose PDF goes on to the raster
// filter, the job attribute "JobPage" read back with ipptool, and a job
// cancelled in the middle of a page operation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>

#include "support/filter_runner.h"
#include "support/filter_scheduler.h"
#include "support/gdi_fixture.h"
#include "support/pdf_docs.h"
#include "support/pdftopdf_fixture.h"
#include "support/stream_parser.h"
#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using namespace driver_test;
using kovrel_testing::CupsdFixture;
using kovrel_testing::SocketPrinter;

namespace {

// The lines of a scheduler log that begin with `level` (as "E [") and hold
// `part` and `more`.
std::vector<std::string> log_lines(const std::string& log, const std::string& level, const std::string& part,
                                   const std::string& more = "") {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, level.size(), level) == 0 && line.find(part) != std::string::npos &&
            line.find(more) != std::string::npos)
            found.push_back(line);
    return found;
}

// One scheduler for the whole program: its fixed-path root has the real
// tools, except that Ghostscript's ink-coverage run (blank-page removal)
// hangs, so that a job can be cancelled in the middle of it.
class PdfScheduler : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cupsd = new CupsdFixture;
        s_docs = new kovrel_testing::TempDir("driver-pdfdocs");
        const std::string root = add_print_filters(*s_cupsd);
        ASSERT_FALSE(root.empty());
        const std::string gs = root + "/usr/bin/gs";
        unlink(gs.c_str());
        kovrel_testing::writeFile(gs, "#!/bin/sh\ncase \"$*\" in *ink_cov*) exec sleep 120;; esac\nexec /usr/bin/gs \"$@\"\n");
        chmod(gs.c_str(), 0755);
        std::string error;
        ASSERT_TRUE(s_cupsd->start(&error)) << error;
        // The scheduler reads the documents as another user.
        chmod(s_docs->path().c_str(), 0755);
        s_pdf = make_a4_pdf(s_docs->file("three.pdf"), 3);
        chmod(s_pdf.c_str(), 0644);
    }
    static void TearDownTestSuite() {
        delete s_cupsd;
        delete s_docs;
    }

    // Prints and returns the job number.
    int print(const std::string& queue, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {"lp", "-d", queue};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(s_pdf);
        std::string out;
        EXPECT_EQ(s_cupsd->run(argv, &out), 0) << out;
        return CupsdFixture::jobIdFrom(out);
    }
    // An attribute of the job as ipptool reads it (the value after its type),
    // or ipptool's whole output when the attribute is absent.
    std::string job_attr(int job, const std::string& name) {
        const std::string test = s_docs->file("job-attribute.test");
        kovrel_testing::writeFile(test,
                                  "{\n NAME \"" + name + "\"\n OPERATION Get-Job-Attributes\n"
                                  " GROUP operation-attributes-tag\n"
                                  " ATTR charset attributes-charset utf-8\n"
                                  " ATTR naturalLanguage attributes-natural-language en\n"
                                  " ATTR uri job-uri $uri\n"
                                  " ATTR name requesting-user-name $user\n"
                                  " ATTR keyword requested-attributes all\n"
                                  " STATUS successful-ok\n DISPLAY " + name + "\n}\n");
        std::string out;
        const std::string uri = "ipp://127.0.0.1:" + std::to_string(s_cupsd->port()) + "/jobs/" + std::to_string(job);
        kovrel_testing::runProgram({"ipptool", "-T", "20", "-t", uri, test}, &out);
        std::smatch m;
        const std::regex value(name + " \\([^)]*\\) = ([^\\n]*)");
        return std::regex_search(out, m, value) ? m[1].str() : out;
    }
    std::string job_page(int job) { return job_attr(job, "JobPage"); }
    // Waits until the job is in `state` ("processing-stopped", "completed" ...).
    ::testing::AssertionResult wait_job_state(int job, const std::string& state, int timeoutMs) {
        return kovrel_testing::waitForState("job " + std::to_string(job) + " " + state,
                                            [&] { return job_attr(job, "job-state") == state; }, timeoutMs, 100);
    }

    static CupsdFixture* s_cupsd;
    static kovrel_testing::TempDir* s_docs;
    static std::string s_pdf;
};

CupsdFixture* PdfScheduler::s_cupsd = nullptr;
kovrel_testing::TempDir* PdfScheduler::s_docs = nullptr;
std::string PdfScheduler::s_pdf;

// A 3-page job reaches the printer as a valid PDF of 3 pages; "JobPage"
// holds the first page's orientation, or the page count for the model that
// reads it so.
TEST_F(PdfScheduler, PdfReachesThePrinterAndJobPageIsSet) {
    struct Case {
        const char* queue;
        const char* ppd;
        const char* jobPage;
    };
    const Case cases[] = {{"kpdf", "kovrel-pdf-only.ppd", "0"}, {"kt5947", "kovrel-pdf-t5947.ppd", "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queue);
        SocketPrinter printer;
        std::string out;
        // The T5947 queue's PPD sends its output on to the raster filter;
        // the PDF-only one gives it to the printer.
        ASSERT_TRUE(s_cupsd->addQueue(c.queue, ppd_path(c.ppd), printer.uri(), &out)) << out;
        const int job = print(c.queue);
        ASSERT_GT(job, 0);
        ASSERT_TRUE(printer.waitForJobs(1, 120000)) << s_cupsd->errorLog();
        ASSERT_TRUE(s_cupsd->waitForIdle(c.queue, 60000));
        const std::string data = printer.jobs().back();
        if (std::string(c.queue) == "kpdf") {
            const std::string received = s_docs->file("received.pdf");
            kovrel_testing::writeFile(received, data);
            std::string report;
            EXPECT_TRUE(qpdf_check(received, &report)) << report;
            EXPECT_EQ(pdf_page_texts(received), (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
        } else {
            // The whole road: the raster filter's command stream, 3 pages.
            const ParsedStream s = parse_stream(std::vector<uint8_t>(data.begin(), data.end()), 2);
            EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.errors[0]);
            EXPECT_EQ(s.pages.size(), 3u);
        }
        EXPECT_EQ(job_page(job), c.jobPage);
    }
    const std::string log = s_cupsd->errorLog();
    EXPECT_NE(log.find("] Start kovrel-pdftopdf."), std::string::npos);
    EXPECT_EQ(log.find("Job stopped due to filter errors"), std::string::npos);
    EXPECT_TRUE(files_in(s_cupsd->tempDir()).empty());
}

// A job in a custom output page size reaches the printer with pages of
// that size; one whose custom size cannot be read is stopped by the filter
// and the printer gets nothing.
TEST_F(PdfScheduler, CustomOutputPageSize) {
    SocketPrinter printer;
    std::string out;
    ASSERT_TRUE(s_cupsd->addQueue("kcustom", ppd_path("kovrel-pdf-only.ppd"), printer.uri(), &out)) << out;
    int job = print("kcustom", {"-o", "OutputPageSize=True", "-o", "PageSize=Custom.420x595"});
    ASSERT_GT(job, 0);
    ASSERT_TRUE(printer.waitForJobs(1, 120000)) << s_cupsd->errorLog();
    ASSERT_TRUE(s_cupsd->waitForIdle("kcustom", 60000));
    const std::string received = s_docs->file("custom.pdf");
    kovrel_testing::writeFile(received, printer.jobs().back());
    std::string report;
    EXPECT_TRUE(qpdf_check(received, &report)) << report;
    EXPECT_EQ(pdf_page_texts(received), (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
    EXPECT_EQ(pdf_page_sizes(received), std::vector<PageSize>(3, kA5));

    SocketPrinter second;
    ASSERT_TRUE(s_cupsd->addQueue("kcustombad", ppd_path("kovrel-pdf-only.ppd"), second.uri(), &out)) << out;
    job = print("kcustombad", {"-o", "OutputPageSize=True", "-o", "PageSize=Custom"});
    ASSERT_GT(job, 0);
    const std::string tag = "[Job " + std::to_string(job) + "] ";
    ASSERT_TRUE(s_cupsd->waitForLog(tag + "[kovrel] PID", 120000)) << s_cupsd->errorLog();
    const std::string log = s_cupsd->errorLog();
    EXPECT_NE(log.find(tag + "Option pagesize is invalid."), std::string::npos) << log;
    EXPECT_NE(log.find(") exited with status 1!"), std::string::npos) << log;
    s_cupsd->run({"cancel", "-a", "kcustombad"});
    EXPECT_EQ(second.connections(), 0u) << "nothing of the failed job was printed";
}

// A job whose custom page size cannot be printed ends in kovrel-pdftopdf:
// its ERROR line names the size, the scheduler stops the job for filter
// errors, the printer gets nothing and no file is left. The raster filter
// behind it (the scheduler starts the whole chain at once) is given an empty
// job: no Ghostscript error, no other error of the job. A readable custom
// size prints through both filters.
TEST_F(PdfScheduler, UnprintableCustomPageSizeEndsInThePdfFilter) {
    SocketPrinter printer;
    std::string out;
    ASSERT_TRUE(s_cupsd->addQueue("ksize", ppd_path("kovrel-pdf-7746.ppd"), printer.uri(), &out)) << out;
    const std::pair<std::string, std::string> jobs[] = {
        {"PageSize", "Custom.abcxdef"}, {"PageSize", "Custom.0x0"}, {"media", "Custom.abcxdef"}};
    for (const auto& [option, size] : jobs) {
        SCOPED_TRACE(option + "=" + size);
        const int job = print("ksize", {"-o", option + "=" + size});
        ASSERT_GT(job, 0);
        const std::string tag = "[Job " + std::to_string(job) + "] ";
        ASSERT_TRUE(s_cupsd->waitForLog(tag + "Job stopped due to filter errors", 120000)) << s_cupsd->errorLog();
        ASSERT_TRUE(wait_job_state(job, "processing-stopped", 60000)) << job_attr(job, "job-state");
        const std::vector<std::string> errors = log_lines(s_cupsd->errorLog(), "E [", tag);
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.front().find("\\\"" + size + "\\\""), std::string::npos) << errors.front();
        for (const std::string& line : errors)
            EXPECT_TRUE(line.find(size) != std::string::npos || line.find("No pages found!") != std::string::npos ||
                        line.find("Job stopped due to filter errors") != std::string::npos)
                << line;
        EXPECT_EQ(log_lines(s_cupsd->errorLog(), "D [", tag + "[kovrel] PID ").size(), 1u);
        EXPECT_FALSE(log_lines(s_cupsd->errorLog(), "D [", tag + "[kovrel] PID ", ") exited with status 1!").empty());
        s_cupsd->run({"cancel", "ksize-" + std::to_string(job)});
    }
    EXPECT_EQ(printer.connections(), 0u) << "nothing of the failed jobs was printed";
    EXPECT_TRUE(files_in(s_cupsd->tempDir()).empty());

    const int job = print("ksize", {"-o", "PageSize=Custom.420x595"});
    ASSERT_GT(job, 0);
    ASSERT_TRUE(printer.waitForJobs(1, 120000)) << s_cupsd->errorLog();
    ASSERT_TRUE(s_cupsd->waitForIdle("ksize", 60000));
    const std::string data = printer.jobs().back();
    const ParsedStream stream = parse_stream(std::vector<uint8_t>(data.begin(), data.end()), 2);
    EXPECT_TRUE(stream.ok()) << (stream.ok() ? "" : stream.errors[0]);
    EXPECT_EQ(stream.pages.size(), 3u);
    EXPECT_EQ(job_attr(job, "job-state"), "completed");
}

// A job cancelled while a page operation runs: the filter stops its child,
// removes its folder and ends.
TEST_F(PdfScheduler, CancelInTheMiddle) {
    SocketPrinter printer;
    std::string out;
    ASSERT_TRUE(s_cupsd->addQueue("kcancel", ppd_path("kovrel-pdf-only.ppd"), printer.uri(), &out)) << out;
    const int job = print("kcancel", {"-o", "SkipBlankPage=True"});
    ASSERT_GT(job, 0);
    // The filter's own line: its Ghostscript run has started.
    const std::string tag = "[Job " + std::to_string(job) + "] Started filter " + s_cupsd->root() + "/kvroot/usr/bin/gs (PID ";
    ASSERT_TRUE(s_cupsd->waitForLog(tag, 120000)) << s_cupsd->errorLog();
    EXPECT_FALSE(files_in(s_cupsd->tempDir()).empty()) << "the job's folder exists while it runs";
    ASSERT_EQ(s_cupsd->run({"cancel", "kcancel-" + std::to_string(job)}, &out), 0) << out;
    ASSERT_TRUE(s_cupsd->waitForIdle("kcancel", 60000)) << s_cupsd->errorLog();
    ASSERT_TRUE(s_cupsd->waitForLog("[Job " + std::to_string(job) + "] [kovrel] PID", 30000))
        << s_cupsd->errorLog();
    const std::string log = s_cupsd->errorLog();
    EXPECT_NE(log.find("canceled, files removed"), std::string::npos) << log;
    EXPECT_TRUE(files_in(s_cupsd->tempDir()).empty()) << files_in(s_cupsd->tempDir()).front();
    EXPECT_EQ(printer.connections(), 0u) << "nothing of the cancelled job was printed";
}

}  // namespace
