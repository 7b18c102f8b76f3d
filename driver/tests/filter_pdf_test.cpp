// PDF jobs: rasterised by CUPS's gstoraster (run by the filter with an
// argument vector), then coded for each dialect; the JBIG pages are decoded
// by jbigkit (libjbig and its jbgtopbm program) and compared with the
// reference halftone of the same raster.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "support/flow_fixture.h"
#include "support/jbig_reference.h"
#include "support/page_decode.h"
#include "testing/Waits.h"

using namespace driver_test;

namespace {

const char* const kGstoraster = "/usr/lib/cups/filter/gstoraster";
const char* const kPdfType = "application/vnd.cups-pdf";

// A two-page A4 document with text, gray areas, a circle and a thick line.
const char* const kPostScript = R"(%!PS
/Helvetica findfont 48 scalefont setfont
1 1 2 {
  /n exch def
  72 700 moveto (Page ) show n 3 string cvs show
  0.5 setgray 72 400 200 200 rectfill
  0 setgray 300 100 moveto 500 300 n 40 mul add lineto 10 setlinewidth stroke
  newpath 400 500 80 0 360 arc 0.8 setgray fill
  showpage
} for
)";

class PdfJobs : public FlowTest {
protected:
    static void SetUpTestSuite() {
        s_dir = new kovrel_testing::TempDir("driver-pdf");
        const std::string ps = s_dir->file("doc.ps");
        kovrel_testing::writeFile(ps, kPostScript);
        s_pdf = s_dir->file("doc.pdf");
        std::string log;
        ASSERT_EQ(kovrel_testing::runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                              "-sPAPERSIZE=a4", "-sOutputFile=" + s_pdf, ps},
                                             &log),
                  0)
            << log;
        // The reference raster: gstoraster itself, with the same PPD page
        // set-up as every test queue.
        s_raster = s_dir->file("doc.ras");
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"PPD", ppd_path("kovrel-z.ppd")},
                                                   {"TMPDIR", s_dir->path()}};
        const FilterResult r = run_filter({kGstoraster, "1", "tester", "doc", "1", "", s_pdf}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        kovrel_testing::writeFile(s_raster, std::string(r.out.begin(), r.out.end()));
        s_pages = new std::vector<RasterPage>(read_raster(s_raster));
    }
    static void TearDownTestSuite() {
        delete s_pages;
        delete s_dir;
    }
    void SetUp() override {
        FlowTest::SetUp();
        const std::string filterDir = m_root + "/usr/lib/cups/filter";
        ASSERT_EQ(system(("mkdir -p '" + filterDir + "'").c_str()), 0);
    }
    void use_real_gstoraster() {
        ASSERT_EQ(symlink(kGstoraster, (m_root + "/usr/lib/cups/filter/gstoraster").c_str()), 0);
    }
    // A stand-in that records its arguments (NUL-separated) and answers with
    // a prepared raster, or fails, or hangs, as the environment says.
    void use_fake_gstoraster() {
        const std::string dir = m_root + "/usr/lib/cups/filter";
        kovrel_testing::writeFile(dir + "/gstoraster",
                                  "#!/bin/sh\n"
                                  "dir=$(dirname \"$0\")\n"
                                  "printf '%s\\0' \"$0\" \"$@\" > \"$dir/args\"\n"
                                  "[ -n \"$FAKE_EXIT\" ] && exit \"$FAKE_EXIT\"\n"
                                  "[ -n \"$FAKE_SLEEP\" ] && exec sleep \"$FAKE_SLEEP\"\n"
                                  "if [ -n \"$FAKE_TWO_PARTS\" ]; then\n"
                                  "  cat \"$dir/part1.ras\"\n"
                                  "  n=0; while [ ! -e \"$dir/go\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                                  "  cat \"$dir/part2.ras\"\n"
                                  "  exit \"${FAKE_EXIT_AFTER:-0}\"\n"
                                  "fi\n"
                                  "cat \"$dir/page.ras\"\n");
        chmod((dir + "/gstoraster").c_str(), 0755);
        write_raster(dir + "/page.ras", {gray_page(144, 144, 600, 3)});
        // A two-page raster cut behind its first page.
        const std::vector<RasterPage> pages = {gray_page(144, 144, 600, 3), gray_page(144, 144, 600, 4)};
        const std::vector<uint8_t> first = raster_bytes({pages[0]}), both = raster_bytes(pages);
        kovrel_testing::writeFile(dir + "/part1.ras", std::string(first.begin(), first.end()));
        kovrel_testing::writeFile(dir + "/part2.ras", std::string(both.begin() + static_cast<long>(first.size()), both.end()));
    }
    std::vector<std::string> fake_args() const {
        const std::string text = kovrel_testing::readFile(m_root + "/usr/lib/cups/filter/args");
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\0') {
                args.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

    static kovrel_testing::TempDir* s_dir;
    static std::string s_pdf;
    static std::string s_raster;
    static std::vector<RasterPage>* s_pages;
};

kovrel_testing::TempDir* PdfJobs::s_dir = nullptr;
std::string PdfJobs::s_pdf;
std::string PdfJobs::s_raster;
std::vector<RasterPage>* PdfJobs::s_pages = nullptr;

// Each dialect: the PDF through gstoraster at 600 dpi, the stream's frames,
// checksums and page records, and pixel-exact JBIG pages.
TEST_F(PdfJobs, EachDialectDecodesToTheReferenceHalftone) {
    use_real_gstoraster();
    ASSERT_EQ(s_pages->size(), 2u);
    struct Case {
        const char* ppd;
        int platform;
        uint32_t width, height;
        bool fromStdin;
    };
    const Case cases[] = {{"kovrel-c.ppd", 1, 4800, 6780, true},
                          {"kovrel-z.ppd", 2, 4736, 6784, false},
                          {"kovrel-m.ppd", 3, 4736, 6784, false}};
    const std::string pdf = kovrel_testing::readFile(s_pdf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd);
        const FilterResult r =
            c.fromStdin ? run_filter(filter_args(program(), ""), env(c.ppd, kPdfType), std::vector<uint8_t>(pdf.begin(), pdf.end()))
                        : run_filter(filter_args(program(), "", s_pdf), env(c.ppd, kPdfType));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.has("PAGE: 2 1\n"));
        const ParsedStream s = parse_stream(r.out, c.platform);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(s.pages.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const RasterPage& rp = (*s_pages)[i];
            EXPECT_EQ(rp.header.HWResolution[0], 600u);
            const std::vector<uint8_t> expected = dither_1bit(
                crop_page(rp.pixels, rp.header.cupsBytesPerLine, rp.header.cupsHeight, c.width, c.height), c.width,
                c.height);
            const Page& pg = s.pages[i];
            std::vector<uint8_t> bits;
            if (c.platform == 1) {
                EXPECT_EQ(pg.pageNum, i + 1);
                EXPECT_EQ(pg.compressedBytes, pg.jbig.size());
                // The real jbigkit program decodes platform C pages.
                bits = decode_with_jbgtopbm(m_dir.path(), JbigImage{c.width, c.height, pg.rasterH}, pg.jbig);
                unsigned sum = 670;
                for (uint8_t b : pg.jbig) sum += b;
                EXPECT_EQ(pg.imageChecksum, static_cast<int>(sum & 0xFF));
            } else if (c.platform == 2) {
                bits = decode_z_bands(pg, c.width);
            } else {
                EXPECT_EQ(pg.xd, c.width);
                EXPECT_EQ(pg.yd, c.height);
                bits = expect_decoded(JbigImage{pg.xd, pg.yd, pg.l0, pg.mx, pg.my, pg.order, pg.options}, pg.jbig);
            }
            EXPECT_TRUE(bits == expected) << "page " << i + 1 << " differs from the reference halftone";
            EXPECT_GT(count_bits(expected), 100000u);
        }
    }
}

// The job's texts reach gstoraster as single arguments, never through a
// shell; a custom size with a document name is rasterised as A4.
TEST_F(PdfJobs, GstorasterGetsAnArgumentVector) {
    use_fake_gstoraster();
    const std::string marker = m_dir.file("pwned");
    const std::string title = "x\"; touch " + marker + "; echo \"$(touch " + marker + ")`touch " + marker + "`";
    const std::string options = "PageRegion=Custom.100x200 PageSize=Custom.100x200 document-name-supplied=1 Collate=False";
    const FilterResult r =
        run_filter(filter_args(program(), options, s_pdf, title, "bob;id"), env("kovrel-z.ppd", kPdfType));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran the job's text";
    const std::vector<std::string> args = fake_args();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], m_root + kGstoraster);
    EXPECT_EQ(args[1], "42");
    EXPECT_EQ(args[2], "bob;id");
    EXPECT_EQ(args[3], title);
    EXPECT_EQ(args[4], "1");
    EXPECT_EQ(args[5], "document-name-supplied=1 Collate=False PageRegion=A4 PageSize=A4 ");
    EXPECT_EQ(args[6], s_pdf);
    EXPECT_EQ(access(s_pdf.c_str(), F_OK), 0) << "the job's own file stays";
    EXPECT_EQ(parse_stream(r.out, 2).pages.size(), 1u);

    // Without a document name the options go unchanged.
    const FilterResult plain = run_filter(filter_args(program(), "PageSize=Custom.100x200", s_pdf), env("kovrel-z.ppd", kPdfType));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(fake_args().at(5), "PageSize=Custom.100x200");
}

// A failed conversion is a failed job, not an empty success.
TEST_F(PdfJobs, FailedConversionFailsTheJob) {
    use_fake_gstoraster();
    auto e = env("kovrel-z.ppd", kPdfType);
    e["FAKE_EXIT"] = "3";
    const std::string pdf = kovrel_testing::readFile(s_pdf);
    const FilterResult r = run_filter(filter_args(program(), ""), e, std::vector<uint8_t>(pdf.begin(), pdf.end()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: Unable to rasterise the PDF job (gstoraster: exit code 3).\n")) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// SIGTERM while gstoraster runs ends it; the filter's copy of the job and
// the raster file are removed (the fixture checks the folder).
TEST_F(PdfJobs, CancelDuringConversion) {
    use_fake_gstoraster();
    auto e = env("kovrel-z.ppd", kPdfType);
    e["FAKE_SLEEP"] = "60";
    FilterProcess p(filter_args(program(), ""), e);
    const std::string pdf = kovrel_testing::readFile(s_pdf);
    ASSERT_TRUE(p.write_stdin(std::vector<uint8_t>(pdf.begin(), pdf.end())));
    p.close_stdin();
    const std::string argsFile = m_root + "/usr/lib/cups/filter/args";
    ASSERT_TRUE(kovrel_testing::waitForState("gstoraster started", [&] { return access(argsFile.c_str(), F_OK) == 0; },
                                             10000, 5));
    kovrel_testing::RunnableTime took;
    p.send_signal(SIGTERM);
    const FilterResult r = p.finish();
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(20000));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
}

// Pages flow from the converter to the printer as they are made: the first
// page is on standard output, whole, while the converter still works on the
// second; the converter's temporary files go with the job.
TEST_F(PdfJobs, FirstPageLeavesBeforeTheConverterEnds) {
    use_fake_gstoraster();
    auto e = env("kovrel-z.ppd", kPdfType);
    e["FAKE_TWO_PARTS"] = "1";
    FilterProcess p(filter_args(program(), "", s_pdf), e);
    ASSERT_TRUE(p.started());
    const std::vector<uint8_t> formFeed = {0x0B, 0x04, 0x18, 0xD9};
    const bool firstPageOut = p.wait_for_stdout(formFeed);
    kovrel_testing::writeFile(m_root + "/usr/lib/cups/filter/go", "");
    const FilterResult r = p.finish();
    EXPECT_TRUE(firstPageOut) << "page 1 came only after the converter ended";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    EXPECT_EQ(page_order(s), (std::vector<int>{1, 2}));
}

// A converter that fails after its first page still fails the job, with
// its reason, although that page has gone to the printer.
TEST_F(PdfJobs, ConverterFailingAfterAPageFailsTheJob) {
    use_fake_gstoraster();
    auto e = env("kovrel-z.ppd", kPdfType);
    e["FAKE_TWO_PARTS"] = "1";
    e["FAKE_EXIT_AFTER"] = "5";
    kovrel_testing::writeFile(m_root + "/usr/lib/cups/filter/go", "");
    const FilterResult r = run_filter(filter_args(program(), "", s_pdf), e);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: Unable to rasterise the PDF job (gstoraster: exit code 5).\n")) << r.err;
    EXPECT_FALSE(r.has("INFO: Ready to print."));
    const std::string last = "ERROR: Unable to rasterise the PDF job.\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last) << r.err;
}

}  // namespace
