// kovrel-pdftopdf run as CUPS runs it, on PDFs made by Ghostscript: the page
// handling of the job options, checked with readers that are not ours
// (qpdf --check, pdfinfo, pdftotext, ink_cov), and its failures.
#include <cups/sidechannel.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "support/pdftopdf_fixture.h"

using namespace driver_test;

namespace {

const std::string kAllCovers =
    "Booklet=True CoverPrint=True PrintOnFrontIn=True PrintOnFrontOut=True PrintOnBackIn=True PrintOnBackOut=True";

std::string page(int n) { return "Page " + std::to_string(n); }

// Checks a finished job: exit 0, a valid PDF with these page texts and
// sizes, no ink on the pages without text.
void expect_document(const FilterResult& r, const std::string& pdf, const std::vector<std::string>& texts,
                     const std::vector<PageSize>& sizes) {
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string report;
    EXPECT_TRUE(qpdf_check(pdf, &report)) << report;
    EXPECT_EQ(pdf_page_texts(pdf), texts);
    if (!sizes.empty()) EXPECT_EQ(pdf_page_sizes(pdf), sizes);
    const std::vector<double> ink = pdf_ink(pdf);
    ASSERT_EQ(ink.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].empty()) EXPECT_EQ(ink[i], 0.0) << "page " << i + 1 << " is not blank";
}

class PdfFlow : public PdfFilterTest {
protected:
    // The 9086 series makes a booklet itself when the queue's default asks
    // for one (and the job names none): its test PPD with that default.
    std::string booklet_default_ppd() {
        const std::string path = doc("booklet-9086.ppd");
        std::string text = kovrel_testing::readFile(ppd_path("kovrel-pdf-9086.ppd"));
        const size_t at = text.find("*DefaultBooklet: False");
        if (at == std::string::npos) return std::string();
        text.replace(at, 22, "*DefaultBooklet: True");
        return kovrel_testing::writeFile(path, text) ? path : std::string();
    }
};

// A duplex job of 3 pages and 2 copies gets a blank 4th page on the series
// that need it, so that every copy starts on a new sheet.
TEST_F(PdfFlow, BlankPageForOddDuplexCopies) {
    const std::string pdf = make_a4_pdf(doc("three.pdf"), 3);
    struct Case {
        const char* ppd;
        const char* copies;
        const char* options;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"kovrel-pdf-7746.ppd", "2", "Duplex=DuplexNoTumble", {page(1), page(2), page(3), ""}},
        {"kovrel-pdf-7746.ppd", "2", "Duplex=DuplexTumble", {page(1), page(2), page(3), ""}},
        {"kovrel-pdf-7746.ppd", "1", "Duplex=DuplexNoTumble", {page(1), page(2), page(3)}},
        {"kovrel-pdf-7746.ppd", "2", "Duplex=None", {page(1), page(2), page(3)}},
        {"kovrel-pdf-5310.ppd", "2", "Duplex=DuplexNoTumble", {page(1), page(2), page(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " copies " + c.copies + " " + c.options);
        const FilterResult r = run(c.ppd, c.options, pdf, c.copies);
        expect_document(r, out(), c.texts, std::vector<PageSize>(c.texts.size(), kA4));
    }
}

// Booklet covers: the pages on the four cover sides, blank sides and the
// filler pages that make the page count a multiple of 4.
TEST_F(PdfFlow, BookletCovers) {
    struct Case {
        const char* name;
        std::string options;
        std::vector<PageSize> in;
        std::vector<std::string> texts;
        std::vector<PageSize> sizes;
    };
    const std::string noCovers =
        "Booklet=True CoverPrint=True PrintOnFrontIn=False PrintOnFrontOut=False PrintOnBackIn=False "
        "PrintOnBackOut=False";
    const std::string frontOutBlank =
        "Booklet=True CoverPrint=True PrintOnFrontIn=True PrintOnFrontOut=False PrintOnBackIn=True "
        "PrintOnBackOut=True";
    const Case cases[] = {
        {"8 pages, all sides", kAllCovers, std::vector<PageSize>(8, kA4),
         {page(1), page(2), page(3), page(4), page(5), page(6), page(7), page(8)}, {}},
        {"5 pages, all sides", kAllCovers, {kA4, kA4, kA4, kA4, kA5},
         {page(1), page(2), page(3), "", "", "", page(4), page(5)},
         {kA4, kA4, kA4, kA5, kA5, kA5, kA4, kA5}},
        {"3 pages, all sides", kAllCovers, {kA5, kA4, kA4}, {page(1), page(2), page(3), ""}, {kA5, kA4, kA4, kA5}},
        {"1 page, no sides", noCovers, {kA4}, {"", "", page(1), "", "", "", "", ""}, std::vector<PageSize>(8, kA4)},
        {"5 pages, front outside blank", frontOutBlank, {kA4, kA4, kA5, kA4, kA4},
         {"", page(1), page(2), page(3), "", "", page(4), page(5)},
         {kA4, kA4, kA4, kA5, kA5, kA5, kA4, kA4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = make_pdf(doc("covers.pdf"), c.in);
        const FilterResult r = run("kovrel-pdf-7746.ppd", c.options, pdf);
        expect_document(r, out(), c.texts, c.sizes);
    }
    // The cover model never changes a booklet on the 5310 series.
    const std::string pdf = make_a4_pdf(doc("five.pdf"), 5);
    const FilterResult r = run("kovrel-pdf-5310.ppd", kAllCovers, pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5)}, {});
}

// Mixed page sizes in duplex: each run of one size starts on a new sheet.
TEST_F(PdfFlow, MixedSizeDuplex) {
    const std::string pdf = make_pdf(doc("mixed.pdf"), {kA4, kA4, kA3, kA3, kA3, kA4});
    FilterResult r = run("kovrel-pdf-7746.ppd", "Duplex=DuplexNoTumble", pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5), "", page(6), ""},
                    {kA4, kA4, kA3, kA3, kA3, kA3, kA4, kA4});
    r = run("kovrel-pdf-7746.ppd", "Duplex=None", pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5), page(6)}, {});
    r = run("kovrel-pdf-5310.ppd", "Duplex=DuplexNoTumble", pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5), page(6)}, {});
}

// A poster of level 2 prints one A4 page over four A4 sheets, tiles taken
// down each column: top left, bottom left, top right, bottom right.
TEST_F(PdfFlow, PosterLevelTwo) {
    const std::string pdf = make_quarters_pdf(doc("quarters.pdf"));
    const FilterResult r = run("kovrel-pdf-5310.ppd", "Poster=2", pdf);
    expect_document(r, out(), {"TL", "BL", "TR", "BR"}, {kA4, kA4, kA4, kA4});
    // Level 5 is no poster.
    const FilterResult none = run("kovrel-pdf-5310.ppd", "Poster=5", pdf);
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(pdf_page_texts(out()).size(), 1u);
}

// The copy hints that CUPS's pdftopdf puts behind the PDF header for the
// raster converter stay in the job when a page operation writes it anew
// (else the printer gets one copy); a job without hints gets none, and one
// that no operation changed goes out as it came.
TEST_F(PdfFlow, CopyHintsOfCupsPdftopdfStay) {
    const std::string plain = make_quarters_pdf(doc("quarters.pdf"));
    const std::string hinted = doc("hinted.pdf");
    const FilterResult cups = run_filter({"/usr/lib/cups/filter/pdftopdf", "1", "tester", "job", "2", "", plain},
                                   {{"PPD", ppd_path("kovrel-pdf-7746.ppd")}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(cups.exitCode, 0) << cups.err;
    write_bytes(hinted, cups.out);
    const std::string text(cups.out.begin(), cups.out.end());
    ASSERT_NE(text.find("\n%%PDFTOPDFNumCopies : 2\n"), std::string::npos) << "no hints from CUPS's pdftopdf";
    const auto hints = [](const std::string& file) {
        const std::string t = kovrel_testing::readFile(file);
        std::string found;
        for (size_t at = t.find("\n%%PDFTOPDF"); at != std::string::npos && at < 200; at = t.find("\n%%PDFTOPDF", at + 1))
            found += t.substr(at + 1, t.find('\n', at + 1) - at);
        return found;
    };
    const std::string expected = hints(hinted);
    ASSERT_FALSE(expected.empty());

    FilterResult r = run("kovrel-pdf-7746.ppd", "Poster=2", hinted, "2");
    expect_document(r, out(), {"TL", "BL", "TR", "BR"}, {kA4, kA4, kA4, kA4});
    EXPECT_EQ(hints(out()), expected);

    r = run("kovrel-pdf-7746.ppd", "", hinted, "2");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(kovrel_testing::readFile(out()), kovrel_testing::readFile(hinted));

    r = run("kovrel-pdf-7746.ppd", "Poster=2", plain, "2");
    expect_document(r, out(), {"TL", "BL", "TR", "BR"}, {kA4, kA4, kA4, kA4});
    EXPECT_EQ(hints(out()), "");
}

// Pages without ink are left out; a document without any ink stays whole.
TEST_F(PdfFlow, SkipBlankPages) {
    const std::string pdf = make_pdf(doc("blanks.pdf"), {kA4, kA4, kA4, kA4, kA4}, {2, 4});
    FilterResult r = run("kovrel-pdf-7746.ppd", "SkipBlankPage=True", pdf);
    expect_document(r, out(), {page(1), page(3), page(5)}, {kA4, kA4, kA4});
    r = run("kovrel-pdf-7746.ppd", "SkipBlankPage=False", pdf);
    expect_document(r, out(), {page(1), "", page(3), "", page(5)}, {});
    const std::string empty = make_pdf(doc("allblank.pdf"), {kA4, kA4, kA4}, {1, 2, 3});
    r = run("kovrel-pdf-7746.ppd", "SkipBlankPage=True", empty);
    expect_document(r, out(), {"", "", ""}, {});
}

// A booklet printed in its own page size is first scaled up by 1.045 (ink
// grows by the square), except for mixed sizes and the 5310 series.
TEST_F(PdfFlow, BookletPreScaling) {
    const std::string a4 = make_a4_pdf(doc("a4.pdf"), 2);
    const std::string mixed = make_pdf(doc("mixed.pdf"), {kA4, kA5});
    struct Case {
        const char* ppd;
        std::string pdf;
        std::string options;
        bool scaled;
    };
    const Case cases[] = {
        {"kovrel-pdf-7746.ppd", a4, "Booklet=True PamphletPageSize=True", true},
        {"kovrel-pdf-7746.ppd", a4, "Booklet=True PamphletPageSize=False", false},
        {"kovrel-pdf-7746.ppd", a4, "PamphletPageSize=True", false},
        {"kovrel-pdf-7746.ppd", mixed, "Booklet=True PamphletPageSize=True", false},
        {"kovrel-pdf-5310.ppd", a4, "Booklet=True PamphletPageSize=True", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + (c.pdf == mixed ? " mixed" : ""));
        const std::vector<double> before = pdf_ink(c.pdf);
        const FilterResult r = run(c.ppd, c.options, c.pdf);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(qpdf_check(out()));
        const std::vector<double> after = pdf_ink(out());
        ASSERT_EQ(after.size(), before.size());
        const double ratio = after[0] / before[0];
        if (c.scaled)
            EXPECT_NEAR(ratio, 1.045 * 1.045, 0.03);
        else
            EXPECT_NEAR(ratio, 1.0, 0.01);
    }
}

// A booklet bound on the right edge is padded to a multiple of 4 pages and
// reversed; on the 5310 series it is left alone.
TEST_F(PdfFlow, RightEdgeBookletReversal) {
    const std::string pdf = make_a4_pdf(doc("six.pdf"), 6);
    FilterResult r = run("kovrel-pdf-7746.ppd", "BookletBindEdge=Right", pdf);
    expect_document(r, out(), {"", "", page(6), page(5), page(4), page(3), page(2), page(1)},
                    std::vector<PageSize>(8, kA4));
    r = run("kovrel-pdf-7746.ppd", "BookletBindEdge=Left", pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5), page(6)}, {});
    r = run("kovrel-pdf-5310.ppd", "BookletBindEdge=Right", pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5), page(6)}, {});
}

// Output page size fits every page to the job's page size; scaling scales
// the content within the page.
TEST_F(PdfFlow, OutputPageSizeAndScaling) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    FilterResult r = run("kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=A5", pdf);
    expect_document(r, out(), {page(1), page(2)}, {kA5, kA5});
    r = run("kovrel-pdf-7746.ppd", "OutputPageSize=False PageSize=A5", pdf);
    expect_document(r, out(), {page(1), page(2)}, {kA4, kA4});
    const double before = pdf_ink(pdf)[0];
    r = run("kovrel-pdf-7746.ppd", "Scale=0.5", pdf);
    expect_document(r, out(), {page(1), page(2)}, {kA4, kA4});
    EXPECT_NEAR(pdf_ink(out())[0] / before, 0.25, 0.02);
}

// A custom output page size reaches CUPS's pdftopdf with its width and
// height in points, so the pages come out in that size; a custom size that
// cannot be read fails the job instead of printing pages of zero size.
// Shell syntax in the size stays text.
TEST_F(PdfFlow, CustomOutputPageSize) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    const std::string marker = m_dir.path() + "/marker";
    const std::string booklet = booklet_default_ppd();
    ASSERT_FALSE(booklet.empty());
    struct Case {
        const char* name;
        std::string ppd;
        std::string options;
        PageSize size;  // {0, 0}: the job fails
    };
    const Case cases[] = {
        {"A4 in points", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.595x842", kA4},
        {"A5 in points", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.420x595", kA5},
        {"fractions", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.500.4x700.25", {500, 700}},
        {"inches", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.5x7in", {360, 504}},
        {"shell syntax after the size", "kovrel-pdf-7746.ppd",
         "OutputPageSize=True PageSize='Custom.420x595;touch " + marker + "'", kA5},
        {"shell syntax as the size", "kovrel-pdf-7746.ppd",
         "OutputPageSize=True PageSize='Custom.$(touch " + marker + ")'", {0, 0}},
        {"no size", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom", {0, 0}},
        {"unreadable", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.abc", {0, 0}},
        {"zero", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.0x0", {0, 0}},
        // The booklet of the 9086 series is made in the job's page size too.
        {"booklet", booklet, "PageSize=Custom.595x842", {842, 595}},
        {"booklet without a size", booklet, "PageSize=Custom", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterResult r = run(c.ppd, c.options, pdf);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran";
        if (c.size.first == 0) {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_TRUE(r.has("DEBUG: Option pagesize is invalid.")) << r.err;
            EXPECT_TRUE(r.has("ERROR: ")) << r.err;
            EXPECT_TRUE(r.out.empty());
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.has("PageSize=Custom ")) << r.err;
        std::string report;
        EXPECT_TRUE(qpdf_check(out(), &report)) << report;
        const std::vector<PageSize> sizes = pdf_page_sizes(out());
        ASSERT_FALSE(sizes.empty());
        for (const PageSize& size : sizes) EXPECT_EQ(size, c.size);
        // Every page renders with ink on it.
        for (double ink : pdf_ink(out())) EXPECT_GT(ink, 0.0);
    }
}

// The output of every page operation must be pages Ghostscript renders:
// a step whose program leaves a page of zero size fails the job.
TEST_F(PdfFlow, UnrenderableStepOutputFailsTheJob) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    const std::string zero = make_zero_size_pdf(doc("zero.pdf"));
    ASSERT_FALSE(zero.empty());
    ASSERT_TRUE(qpdf_check(zero)) << "the stand-ins' page is a well-formed PDF";
    const std::string pdftopdf = "/usr/lib/cups/filter/pdftopdf";
    const std::string script = "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh";
    const std::string booklet = booklet_default_ppd();
    ASSERT_FALSE(booklet.empty());
    struct Case {
        const char* name;
        std::string ppd;
        std::string program;
        std::string standIn;
        std::string options;
    };
    const Case cases[] = {
        {"output page size", "kovrel-pdf-7746.ppd", pdftopdf, "cat '" + zero + "'", "OutputPageSize=True PageSize=A5"},
        {"blank pages", "kovrel-pdf-7746.ppd", pdftopdf, "cat '" + zero + "'", "SkipBlankPage=True"},
        {"right-edge booklet", "kovrel-pdf-7746.ppd", pdftopdf, "cat '" + zero + "'", "BookletBindEdge=Right"},
        {"booklet", booklet, pdftopdf, "cat '" + zero + "'", "PageSize=A4"},
        {"scaling", "kovrel-pdf-7746.ppd", script, "cp '" + zero + "' \"$4\"", "Scale=0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub(c.program, c.standIn);
        const FilterResult r = run(c.ppd, c.options, pdf);
        restore(c.program);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.has("DEBUG: Ghostscript cannot render the pages of ")) << r.err;
        EXPECT_TRUE(r.has("ERROR: ")) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// Every child program the filter starts is logged with its path and
// process id, and its end through the wait report: a clean exit, an exit
// status, a crash or the scheduler's signal.
TEST_F(PdfFlow, ChildrenLogTheirStartAndEnd) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    struct Case {
        const char* name;
        std::string standIn;  // Ghostscript's stand-in; empty: the real one
        std::string options;
        int exitCode;
        std::string end;  // the end of the first Ghostscript child's report
    };
    const Case cases[] = {
        {"clean", "", "Scale=0.5 Poster=2", 0, "exited with no errors."},
        {"exit status", "exit 3", "Poster=2", 1, "stopped with status 3!"},
        {"crash", "kill -SEGV $$", "Poster=2", 1, "crashed on signal 11!"},
        {"terminated", "kill -TERM $$", "Poster=2", 1, "was terminated normally with signal 15!"},
    };
    const std::regex started("DEBUG: Started filter ([^ ]+) \\(PID ([0-9]+)\\)\\.\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.standIn.empty()) stub("/usr/bin/gs", c.standIn);
        const FilterResult r = run("kovrel-pdf-7746.ppd", c.options, pdf);
        restore("/usr/bin/gs");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        std::vector<std::pair<std::string, std::string>> children;  // path, PID
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), started), end; it != end; ++it)
            children.emplace_back((*it)[1], (*it)[2]);
        ASSERT_FALSE(children.empty()) << r.err;
        EXPECT_EQ(children.front().first, m_root + "/usr/bin/gs");
        EXPECT_TRUE(r.has("DEBUG: [kovrel] PID " + children.front().second + " (gs) " + c.end)) << r.err;
        // Each child's end is reported under its own process id and name.
        for (const auto& child : children) {
            const std::string name = child.first.substr(child.first.rfind('/') + 1);
            EXPECT_TRUE(r.has("DEBUG: [kovrel] PID " + child.second + " (" + name + ") ")) << child.first << "\n"
                                                                                            << r.err;
        }
        if (c.exitCode == 0) {
            // The page-scaling script is named, not the shell that runs it.
            EXPECT_TRUE(r.has("DEBUG: Started filter " + m_root + "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh (PID "))
                << r.err;
            EXPECT_FALSE(r.has("Started filter /bin/bash")) << r.err;
        }
    }
}

// The document comes from standard input with five arguments.
TEST_F(PdfFlow, StandardInput) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    const FilterResult r = run_filter(filter_args(program(), ""), env("kovrel-pdf-7746.ppd"), read_bytes(pdf));
    write_bytes(out(), r.out);
    expect_document(r, out(), {page(1), page(2)}, {});
    EXPECT_TRUE(r.has("DEBUG: [kovrel] PID"));
}

// Wrong calls and failures: a clear line, exit 1, no file left behind.
TEST_F(PdfFlow, FailuresSayErrorAndExitOne) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    const std::string damaged = doc("damaged.pdf");
    kovrel_testing::writeFile(damaged, "%PDF-1.4\n1 0 obj <</Type /Catalog\nthis is not a PDF\n");

    // Four and eight arguments.
    FilterResult r = run_filter({program(), "42", "tester", "title"}, env("kovrel-pdf-7746.ppd"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("Usage: ")) << r.err;
    r = run_filter({program(), "42", "tester", "title", "1", "", pdf, "extra"}, env("kovrel-pdf-7746.ppd"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("Usage: ")) << r.err;

    struct Case {
        const char* name;
        const char* ppd;
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {"no PPD", "", pdf, "ERROR: "},
        {"unknown printer", "kovrel-pdf-unknown.ppd", pdf, "ERROR: Printer not initialized."},
        {"damaged PDF", "kovrel-pdf-7746.ppd", damaged, "ERROR: "},
        {"missing file", "kovrel-pdf-7746.ppd", doc("missing.pdf"), "ERROR: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r = run(c.ppd, "", c.file);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.has(c.expected)) << r.err;
        EXPECT_TRUE(r.out.empty());
    }

    // The printer went away: standard output is closed.
    r = run_filter(filter_args(program(), "", pdf), env("kovrel-pdf-7746.ppd"), {}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: ")) << r.err;
}

// A failing Ghostscript fails the job instead of printing it without the
// page handling that was asked for.
TEST_F(PdfFlow, FailingGhostscript) {
    const std::string pdf = make_a4_pdf(doc("three.pdf"), 3);
    stub("/usr/bin/gs", "echo 'gs stand-in fails' >&2; exit 1");
    for (const std::string options : {"SkipBlankPage=True", "Poster=2", "Scale=0.5", "Duplex=DuplexNoTumble"}) {
        SCOPED_TRACE(options);
        const FilterResult r = run("kovrel-pdf-7746.ppd", options, pdf, "2");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.has("ERROR: ")) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // Without page handling Ghostscript is not needed.
    const FilterResult r = run("kovrel-pdf-7746.ppd", "", pdf);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// An empty job ends at once with success and no output.
TEST_F(PdfFlow, EmptyJob) {
    const std::string empty = doc("empty.pdf");
    kovrel_testing::writeFile(empty, "");
    FilterResult r = run("kovrel-pdf-7746.ppd", "", empty);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    r = run_filter(filter_args(program(), ""), env("kovrel-pdf-7746.ppd"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// Option values reach child programs as single arguments, never through a
// shell: a page size holding shell syntax runs nothing.
TEST_F(PdfFlow, ShellSyntaxInOptionsRunsNothing) {
    const std::string pdf = make_a4_pdf(doc("two.pdf"), 2);
    const std::string marker = m_dir.path() + "/marker";
    for (const std::string ppd : {"kovrel-pdf-7746.ppd", "kovrel-pdf-9086.ppd"}) {
        const std::string options = "OutputPageSize=True Booklet=True PageSize='A4;touch " + marker +
                                    "' MediaType='$(touch " + marker + ")'";
        const FilterResult r = run(ppd, options, pdf);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(qpdf_check(out()));
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran";
    }
}

// PIN digits never reach the log.
TEST_F(PdfFlow, PinDigitsAreMasked) {
    const std::string pdf = make_a4_pdf(doc("one.pdf"), 1);
    const FilterResult r = run("kovrel-pdf-7746.ppd", "LockedPinPrint=True PinNum1=7 PinNum2=5", pdf);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("<7>"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("<5>"), std::string::npos) << r.err;
    EXPECT_TRUE(r.has("Option <PinNum1>=<****>"));
}

// Without PPD in the environment the job may name one, but only in the
// system's PPD folders.
TEST_F(PdfFlow, PpdFromTheCommandLineOnlyFromPpdFolders) {
    const std::string pdf = make_a4_pdf(doc("one.pdf"), 1);
    FilterResult r = run("", "ppd-file-path=" + ppd_path("kovrel-pdf-7746.ppd"), pdf);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: ")) << r.err;
    const std::string folder = m_root + "/etc/cups/ppd";
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", folder}), 0);
    ASSERT_EQ(kovrel_testing::runProgram({"cp", ppd_path("kovrel-pdf-7746.ppd"), folder + "/q.ppd"}), 0);
    r = run("", "ppd-file-path=" + folder + "/q.ppd", pdf);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.has("DEBUG: Load PPD by command line."));
    // A way out of the folder through ".." is refused.
    r = run("", "ppd-file-path=" + folder + "/../../../../" + ppd_path("kovrel-pdf-7746.ppd"), pdf);
    EXPECT_EQ(r.exitCode, 1);
}

// The backend's device id, read over the side channel on descriptor 4,
// identifies the printer even when the PPD's nickname is unknown.
TEST_F(PdfFlow, DeviceIdOverTheSideChannel) {
    const std::string pdf = make_a4_pdf(doc("three.pdf"), 3);
    struct Case {
        std::string id;  // empty: the backend does not answer
        int exitCode;
        std::string pages;
    };
    const Case cases[] = {
        {"MFG:Kovrel;MDL:Kovrel P7746DN Series;CLS:PRINTER;", 0, "4"},
        {"MFG:Kovrel;MDL:Kovrel P5310DN Series;CLS:PRINTER;", 0, "3"},
        {"MFG:Other;MDL:Other Printer;CLS:PRINTER;", 1, ""},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        int sv[2];
        ASSERT_EQ(socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        // The backend: answers one device-id request through libcups.
        const pid_t backend = fork();
        if (backend == 0) {
            dup2(sv[1], 4);
            cups_sc_command_t command;
            cups_sc_status_t status;
            char data[2048];
            int len = sizeof data;
            if (cupsSideChannelRead(&command, &status, data, &len, 10.0) == 0 && !c.id.empty() &&
                command == CUPS_SC_CMD_GET_DEVICE_ID)
                cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, c.id.data(), static_cast<int>(c.id.size()), 1.0);
            _exit(0);
        }
        close(sv[1]);
        FilterProcess p(filter_args(program(), "Duplex=DuplexNoTumble", pdf, "test job", "tester", "2"),
                        env("kovrel-pdf-unknown.ppd"), false, sv[0]);
        close(sv[0]);
        const FilterResult r = p.finish();
        int status = 0;
        waitpid(backend, &status, 0);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 0) {
            write_bytes(out(), r.out);
            EXPECT_TRUE(qpdf_check(out()));
            EXPECT_EQ(std::to_string(pdf_page_texts(out()).size()), c.pages);
        } else {
            EXPECT_TRUE(r.has("ERROR: Printer not initialized.")) << r.err;
        }
        if (c.id.empty()) EXPECT_TRUE(r.has("ERROR: CUPS_SC_STATUS_TIMEOUT."));
    }
}

// The scheduler's SIGTERM in the middle of a page operation: the child is
// stopped, every file removed, and the filter ends.
TEST_F(PdfFlow, TerminatedMidway) {
    const std::string pdf = make_a4_pdf(doc("three.pdf"), 3);
    stub("/usr/bin/gs", "exec sleep 60");
    FilterProcess p(filter_args(program(), "SkipBlankPage=True", pdf), env("kovrel-pdf-7746.ppd"));
    ASSERT_TRUE(p.wait_for_stderr("Started filter", 20000));
    ASSERT_FALSE(files_in(m_tmp).empty());
    const auto start = std::chrono::steady_clock::now();
    p.send_signal(SIGTERM);
    const FilterResult r = p.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
