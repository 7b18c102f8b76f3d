// rastertokovrel under a real CUPS scheduler: PDF jobs printed with lp to
// a queue whose PPD names the filter, page order of manual duplex and
// collated copies, and a job cancelled in the middle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/filter_runner.h"
#include "support/gdi_fixture.h"
#include "support/stream_parser.h"
#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using namespace driver_test;
using kovrel_testing::CupsdFixture;
using kovrel_testing::SocketPrinter;

namespace {

// A document of `pages` A4 pages, each with its number and gray areas.
std::string make_pdf(const std::string& dir, int pages) {
    const std::string ps = dir + "/doc" + std::to_string(pages) + ".ps";
    const std::string pdf = dir + "/doc" + std::to_string(pages) + ".pdf";
    kovrel_testing::writeFile(ps, "%!PS\n/Helvetica findfont 48 scalefont setfont\n1 1 " + std::to_string(pages) +
                                      " {\n /n exch def 72 700 moveto (Page ) show n 3 string cvs show\n"
                                      " 0.5 setgray 72 400 200 200 rectfill 0 setgray\n"
                                      " newpath 400 500 80 0 360 arc 0.8 setgray fill showpage\n} for\n");
    std::string log;
    EXPECT_EQ(kovrel_testing::runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                          "-sPAPERSIZE=a4", "-sOutputFile=" + pdf, ps},
                                         &log),
              0)
        << log;
    // The scheduler reads the file as another user.
    chmod(dir.c_str(), 0755);
    chmod(pdf.c_str(), 0644);
    return pdf;
}

std::vector<int> page_numbers(const std::string& job) {
    const ParsedStream s = parse_stream(std::vector<uint8_t>(job.begin(), job.end()), 2);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.errors[0]);
    std::vector<int> order;
    for (const Page& p : s.pages) {
        order.push_back(p.pageNum);
        EXPECT_FALSE(p.bands.empty());
    }
    return order;
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        m_cupsd.addFilter("rastertokovrel", kovrel_testing::programPath("rastertokovrel"));
        m_cupsd.setFilterEnv("KOVREL_FILTER_NO_WAIT", "1");
        std::string error;
        ASSERT_TRUE(m_cupsd.start(&error)) << error;
    }
    // Prints and returns the job number.
    int print(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"lp"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(m_cupsd.run(argv, &out), 0) << out;
        return CupsdFixture::jobIdFrom(out);
    }
    CupsdFixture m_cupsd;
    kovrel_testing::TempDir m_docs{"driver-docs"};
};

// Manual duplex and collated copies of a 3-page PDF, through pdftopdf,
// the filter's own gstoraster run and the socket backend.
TEST_F(Scheduler, ManualDuplexAndCollatePageOrder) {
    SocketPrinter printer;
    std::string out;
    ASSERT_TRUE(m_cupsd.addQueue("kz", ppd_path("kovrel-z.ppd"), printer.uri(), &out)) << out;
    const std::string pdf = make_pdf(m_docs.path(), 3);

    struct Case {
        std::vector<std::string> options;
        std::vector<int> order;
        int copiesField;
    };
    const Case cases[] = {
        {{"-o", "sides=two-sided-long-edge"}, {1, 3, 4, 2}, 1},
        {{"-n", "2", "-o", "Collate=True"}, {1, 2, 3, 1, 2, 3}, 1},
        {{"-n", "2", "-o", "Collate=True", "-o", "sides=two-sided-long-edge"}, {1, 3, 1, 3, 4, 2, 4, 2}, 1},
        {{"-n", "2"}, {1, 2, 3}, 2},
    };
    size_t done = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-d", "kz"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(pdf);
        const int job = print(args);
        ASSERT_GT(job, 0);
        ASSERT_TRUE(printer.waitForJobs(++done, 120000)) << m_cupsd.errorLog();
        const std::string data = printer.jobs().back();
        EXPECT_EQ(page_numbers(data), c.order) << c.options.back();
        const ParsedStream s = parse_stream(std::vector<uint8_t>(data.begin(), data.end()), 2);
        for (const Page& p : s.pages) EXPECT_EQ(p.copies, c.copiesField);
        const bool duplex = c.order.size() % 2 == 0 && c.order != std::vector<int>{1, 2, 3, 1, 2, 3};
        EXPECT_EQ(s.find_frame(0x1B) >= 0, duplex);
    }
    ASSERT_TRUE(m_cupsd.waitForIdle("kz", 30000));
    const std::string log = m_cupsd.errorLog();
    EXPECT_NE(log.find("FINAL_CONTENT_TYPE=application/vnd.cups-pdf"), std::string::npos);
    EXPECT_NE(log.find("Turn the printed pages over and put them back into the tray"), std::string::npos);
    EXPECT_EQ(log.find("Job stopped due to filter errors"), std::string::npos);
    EXPECT_TRUE(files_in(m_cupsd.tempDir()).empty());
}

// A job cancelled while the filter writes to a printer that takes no data:
// the filter ends and leaves no temporary file behind.
TEST_F(Scheduler, CancelInTheMiddle) {
    SocketPrinter busy(true);
    std::string out;
    ASSERT_TRUE(m_cupsd.addQueue("kbusy", ppd_path("kovrel-z.ppd"), busy.uri(), &out)) << out;
    const std::string pdf = make_pdf(m_docs.path(), 12);
    const int job = print({"-d", "kbusy", pdf});
    ASSERT_GT(job, 0);
    const std::string tag = "[Job " + std::to_string(job) + "] PAGE: 1 ";
    ASSERT_TRUE(m_cupsd.waitForLog(tag, 120000)) << m_cupsd.errorLog();
    ASSERT_EQ(m_cupsd.run({"cancel", "kbusy-" + std::to_string(job)}, &out), 0) << out;
    ASSERT_TRUE(m_cupsd.waitForIdle("kbusy", 60000)) << m_cupsd.errorLog();

    // The filter process has ended: its exit is in the log.
    const std::string log = m_cupsd.errorLog();
    const std::regex started("\\[Job " + std::to_string(job) + "\\] Started filter [^ ]*rastertokovrel \\(PID ([0-9]+)\\)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, started)) << log;
    const std::string pid = m[1];
    ASSERT_TRUE(m_cupsd.waitForLog("PID " + pid + " (", 30000));
    EXPECT_NE(access(("/proc/" + pid).c_str(), F_OK), 0) << "the filter still runs";
    EXPECT_EQ(log.find("[Job " + std::to_string(job) + "] PAGE: 12 "), std::string::npos) << "the job was not cut";
    std::string status;
    m_cupsd.run({"lpstat", "-W", "completed", "-o", "kbusy"}, &status);
    EXPECT_NE(status.find("kbusy-" + std::to_string(job)), std::string::npos) << status;
    EXPECT_TRUE(files_in(m_cupsd.tempDir()).empty()) << files_in(m_cupsd.tempDir()).front();
}

}  // namespace
