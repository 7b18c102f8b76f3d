// kovrel-pdftopdf run as CUPS runs it, on PDFs made by Ghostscript: the page
// handling of the job options, checked with readers that are not ours
// (qpdf --check, pdfinfo, pdftotext, ink_cov), and its failures.
#include <cups/sidechannel.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "support/pdftopdf_fixture.h"
#include "testing/RunProgram.h"
#include "testing/Waits.h"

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
    if (!sizes.empty()) { EXPECT_EQ(pdf_page_sizes(pdf), sizes); }
    const std::vector<double> ink = pdf_ink(pdf);
    ASSERT_EQ(ink.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].empty()) { EXPECT_EQ(ink[i], 0.0) << "page " << i + 1 << " is not blank"; }
}

// Runs check(i) for the cases 0 .. count-1 a few at a time: each case is a
// job of its own with its own output file, and GoogleTest records failures
// (and SCOPED_TRACE) per thread, so the checks stay the same as one by one.
void for_each_case(size_t count, const std::function<void(size_t)>& check) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < std::min<size_t>(count, 4); ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) check(i);
        });
    for (std::thread& t : workers) t.join();
}

// True when a line of `text` begins with `prefix` and holds `part`.
bool has_line(const std::string& text, const std::string& prefix, const std::string& part) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0 && line.find(part) != std::string::npos) return true;
    return false;
}

// A page of a made PDF: its box entries and what it draws. The drawing has
// marks of several grays at places no tile shares, and text.
struct MadePage {
    std::string boxes;  // "/MediaBox [...]" and more
    int x = 0, y = 0;   // lower left corner of the MediaBox
};

std::string made_pages_pdf(const std::string& path, const std::vector<MadePage>& pages,
                           const std::string& rootAttributes = "") {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        const int self = static_cast<int>(objects.size()) + 1;
        const int x = pages[i].x, y = pages[i].y;
        char content[512];
        snprintf(content, sizeof content,
                 "0.2 g %d %d 150 90 re f 0.6 g %d %d 70 260 re f 0 g %d %d 220 25 re f "
                 "BT /F1 44 Tf %d %d Td (Page %zu) Tj ET BT /F1 30 Tf %d %d Td (low %zu) Tj ET",
                 x + 25, y + 30, x + 310, y + 380, x + 90, y + 250, x + 60, y + 520, i + 1, x + 220, y + 90, i + 1);
        objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[i].boxes +
                          " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(self + 1) + " 0 R >>");
        objects.push_back(stream_object(content));
        kids += std::to_string(self) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " " + rootAttributes +
                 " >>";
    return make_raw_pdf(path, objects);
}

// The poster as the filter made it step by step with Ghostscript before:
// each page split out, enlarged by the level, every tile cropped from it,
// the tiles joined, and the crop boxes made the pages.
std::string stepwise_poster(const std::string& input, const std::vector<PageSize>& sizes, int level,
                            const std::string& dir) {
    const std::vector<std::string> gs = {"gs", "-q", "-dNOPAUSE", "-dBATCH"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), gs.begin(), gs.end());
        return kovrel_testing::runProgram(args) == 0;
    };
    std::vector<std::string> posters;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string page = dir + "/page" + n + ".pdf", big = dir + "/big" + n + ".pdf";
        const double w = sizes[i].first, h = sizes[i].second;
        if (!run({"-o", page, "-dFirstPage=" + n, "-dLastPage=" + n, "-sDEVICE=pdfwrite", "-f", input}) ||
            !run({"-dSAFER", "-sDEVICE=pdfwrite", "-o", big, "-dFIXEDMEDIA", "-dPDFFitPage",
                  "-dDEVICEWIDTHPOINTS=" + std::to_string(static_cast<int>(level * w)),
                  "-dDEVICEHEIGHTPOINTS=" + std::to_string(static_cast<int>(level * h)), "-f", page}))
            return "";
        std::vector<std::string> join = {"-o", dir + "/poster" + n + ".pdf", "-sDEVICE=pdfwrite", "-f"};
        for (int j = 0; j < level * level; ++j) {
            const int column = j / level, row = j % level;
            char box[160], width[64], height[64];
            snprintf(box, sizeof box, "[/CropBox [%.1f %.1f %.1f %.1f]", column * w, (level - 1 - row) * h,
                     (column + 1) * w, (level - row) * h);
            snprintf(width, sizeof width, "-dDEVICEWIDTHPOINTS=%.1f", level * w);
            snprintf(height, sizeof height, "-dDEVICEHEIGHTPOINTS=%.1f", level * h);
            const std::string tile = dir + "/tile" + n + "-" + std::to_string(j) + ".pdf";
            if (!run({"-o", tile, width, height, "-dFIXEDMEDIA", "-sDEVICE=pdfwrite", "-c", box, "-c",
                      "/PAGES pdfmark", "-f", big}))
                return "";
            join.push_back(tile);
        }
        if (!run(join)) return "";
        posters.push_back(dir + "/poster" + n + ".pdf");
    }
    std::vector<std::string> all = {"-o", dir + "/all.pdf", "-sDEVICE=pdfwrite", "-f"};
    all.insert(all.end(), posters.begin(), posters.end());
    const std::string result = dir + "/stepwise.pdf";
    return run(all) && run({"-o", result, "-dUseCropBox", "-sDEVICE=pdfwrite", "-f", dir + "/all.pdf"}) ? result : "";
}

// Every rendered page of `a` looks like the same page of `b`: same count,
// same size in pixels, at most 0.5% of the pixels far apart.
void expect_same_renders(const std::vector<GrayPage>& a, const std::vector<GrayPage>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(a[i].width, b[i].width);
        EXPECT_EQ(a[i].height, b[i].height);
        EXPECT_LE(differing_share(a[i], b[i]), 0.005);
    }
}

class PdfFlow : public PdfFilterTest {
protected:
    static void SetUpTestSuite() { s_inputs.reset(new kovrel_testing::TempDir("driver-pdf-inputs")); }
    static void TearDownTestSuite() { s_inputs.reset(); }

    // An input document shared by every test of the program (the jobs only
    // read it): made by `make` on its path the first time it is asked for.
    static std::string input(const std::string& name, const std::function<std::string(const std::string&)>& make) {
        static std::mutex lock;
        static std::map<std::string, std::string> made;
        std::lock_guard<std::mutex> g(lock);
        auto it = made.find(name);
        if (it == made.end() || it->second.empty())
            it = made.insert_or_assign(name, make(s_inputs->path() + "/" + name)).first;
        return it->second;
    }
    static std::string a4_input(int pages) {
        return input("a4-" + std::to_string(pages) + ".pdf",
                     [pages](const std::string& path) { return make_a4_pdf(path, pages); });
    }
    static std::string sized_input(const std::vector<PageSize>& sizes, const std::set<int>& blank = {}) {
        std::string name = "sized";
        for (const PageSize& s : sizes) name += "-" + std::to_string(s.first) + "x" + std::to_string(s.second);
        for (int b : blank) name += "-b" + std::to_string(b);
        return input(name + ".pdf", [&](const std::string& path) { return make_pdf(path, sizes, blank); });
    }
    static std::string quarters_input() {
        return input("quarters.pdf", [](const std::string& path) { return make_quarters_pdf(path); });
    }

    // run() with the output written to a file of the case's own.
    FilterResult run_case(const std::string& outPath, const std::string& ppd, const std::string& options,
                          const std::string& file, const std::string& copies = "1") {
        FilterResult r = run_filter(filter_args(program(), options, file, "test job", "tester", copies), env(ppd));
        write_bytes(outPath, r.out);
        return r;
    }
    std::string case_out(size_t i) const { return doc("out-" + std::to_string(i) + ".pdf"); }
    // A job on `pdf` and the document it must give.
    struct DocJob {
        const char* ppd;
        const char* options;
        std::vector<std::string> texts;
        std::vector<PageSize> sizes;
    };
    void check_jobs(const std::string& pdf, const std::vector<DocJob>& jobs) {
        for_each_case(jobs.size(), [&](size_t i) {
            const DocJob& c = jobs[i];
            SCOPED_TRACE(std::string(c.ppd) + " " + c.options);
            const FilterResult r = run_case(case_out(i), c.ppd, c.options, pdf);
            expect_document(r, case_out(i), c.texts, c.sizes);
        });
    }
    // A root of the case's own, for cases that put stand-ins into it; empty
    // when it cannot be made.
    std::string case_root(size_t i) const {
        const std::string root = doc("root-" + std::to_string(i));
        return make_pdftopdf_root(root) ? root : std::string();
    }
    // run_case() with the filter's fixed paths under `root`.
    FilterResult run_in_root(const std::string& root, const std::string& outPath, const std::string& ppd,
                             const std::string& options, const std::string& file) {
        std::map<std::string, std::string> e = env(ppd);
        e["KOVREL_ROOT"] = root;
        FilterResult r = run_filter(filter_args(program(), options, file, "test job", "tester", "1"), e);
        write_bytes(outPath, r.out);
        return r;
    }

    static std::unique_ptr<kovrel_testing::TempDir> s_inputs;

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

std::unique_ptr<kovrel_testing::TempDir> PdfFlow::s_inputs;

// A duplex job of 3 pages and 2 copies gets a blank 4th page on the series
// that need it, so that every copy starts on a new sheet.
TEST_F(PdfFlow, BlankPageForOddDuplexCopies) {
    const std::string pdf = a4_input(3);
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
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.ppd) + " copies " + c.copies + " " + c.options);
        const FilterResult r = run_case(case_out(i), c.ppd, c.options, pdf, c.copies);
        expect_document(r, case_out(i), c.texts, std::vector<PageSize>(c.texts.size(), kA4));
    });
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
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string pdf = sized_input(c.in);
        const FilterResult r = run_case(case_out(i), "kovrel-pdf-7746.ppd", c.options, pdf);
        expect_document(r, case_out(i), c.texts, c.sizes);
    });
    // The cover model never changes a booklet on the 5310 series.
    const std::string pdf = a4_input(5);
    const FilterResult r = run("kovrel-pdf-5310.ppd", kAllCovers, pdf);
    expect_document(r, out(), {page(1), page(2), page(3), page(4), page(5)}, {});
}

// Mixed page sizes in duplex: each run of one size starts on a new sheet.
TEST_F(PdfFlow, MixedSizeDuplex) {
    const std::string pdf = sized_input({kA4, kA4, kA3, kA3, kA3, kA4});
    const std::vector<std::string> asIs = {page(1), page(2), page(3), page(4), page(5), page(6)};
    const std::vector<DocJob> cases = {
        {"kovrel-pdf-7746.ppd", "Duplex=DuplexNoTumble",
         {page(1), page(2), page(3), page(4), page(5), "", page(6), ""},
         {kA4, kA4, kA3, kA3, kA3, kA3, kA4, kA4}},
        {"kovrel-pdf-7746.ppd", "Duplex=None", asIs, {}},
        {"kovrel-pdf-5310.ppd", "Duplex=DuplexNoTumble", asIs, {}},
    };
    check_jobs(pdf, cases);
}

// A poster of level 2 prints one A4 page over four A4 sheets, tiles taken
// down each column: top left, bottom left, top right, bottom right.
TEST_F(PdfFlow, PosterLevelTwo) {
    const std::string pdf = quarters_input();
    const FilterResult r = run("kovrel-pdf-5310.ppd", "Poster=2", pdf);
    expect_document(r, out(), {"TL", "BL", "TR", "BR"}, {kA4, kA4, kA4, kA4});
    // Level 5 is no poster.
    const FilterResult none = run("kovrel-pdf-5310.ppd", "Poster=5", pdf);
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(pdf_page_texts(out()).size(), 1u);
}

// Posters of upright pages are the pages the filter made before, step by
// step with Ghostscript (split, enlarge, crop every tile, join): same count,
// sizes and renders, for a portrait, a landscape and a moved media box.
TEST_F(PdfFlow, PosterPagesAsTheStepwisePoster) {
    const std::vector<MadePage> made = {{"/MediaBox [0 0 595 842]"},
                                        {"/MediaBox [0 0 842 595]"},
                                        {"/MediaBox [100 50 520 645]", 100, 50}};
    const std::vector<PageSize> sizes = {kA4, {842, 595}, kA5};
    const std::string pdf = made_pages_pdf(doc("upright.pdf"), made);
    ASSERT_FALSE(pdf.empty());
    for_each_case(2, [&](size_t i) {
        const int level = static_cast<int>(i) + 2;
        SCOPED_TRACE("Poster=" + std::to_string(level));
        const FilterResult r = run_case(case_out(i), "kovrel-pdf-7746.ppd", "Poster=" + std::to_string(level), pdf);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<PageSize> tileSizes;
        for (const PageSize& size : sizes) tileSizes.insert(tileSizes.end(), level * level, size);
        EXPECT_EQ(pdf_page_sizes(case_out(i)), tileSizes);

        const std::string dir = doc("stepwise-" + std::to_string(level));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string before = stepwise_poster(pdf, sizes, level, dir);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(pdf_page_sizes(before), tileSizes);
        expect_same_renders(render_gray(case_out(i), 24, dir), render_gray(before, 24, dir));
    });
}

// Pages turned by /Rotate (their own or their /Pages node's) and pages with
// a CropBox are cut as they are shown: every tile is the part of the page
// rendered as shown, enlarged by the level.
TEST_F(PdfFlow, PosterOfTurnedAndCroppedPages) {
    const std::string shown = made_pages_pdf(doc("shown.pdf"), {{"/MediaBox [0 0 595 842] /Rotate 90"},
                                                                {"/MediaBox [0 0 420 595] /Rotate 270"},
                                                                {"/MediaBox [0 0 595 842] /Rotate 180"},
                                                                {"/MediaBox [0 0 595 842] /CropBox [50 60 545 792]"},
                                                                {"/MediaBox [30 40 625 882]", 30, 40}});
    const std::string inherited =
        made_pages_pdf(doc("inherited.pdf"), {{""}, {"/Rotate 0"}}, "/MediaBox [0 0 420 595] /Rotate 90");
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(inherited.empty());
    struct Case {
        std::string pdf;
        int level;
    };
    const Case cases[] = {{shown, 2}, {shown, 3}, {inherited, 2}};
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.pdf + " Poster=" + std::to_string(c.level));
        const FilterResult r = run_case(case_out(i), "kovrel-pdf-7746.ppd", "Poster=" + std::to_string(c.level), c.pdf);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string dir = doc("shown-" + std::to_string(i));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // The pages as shown, rendered at level x 72 dpi, cut into tiles of
        // 72 dpi (sizes are whole points: the cuts fall on whole pixels).
        std::vector<GrayPage> expected;
        for (const GrayPage& page : render_gray(c.pdf, 72 * c.level, dir, true))
            for (int j = 0; j < c.level * c.level; ++j) {
                const int w = page.width / c.level, h = page.height / c.level;
                expected.push_back(cut(page, (j / c.level) * w, (j % c.level) * h, w, h));
            }
        expect_same_renders(render_gray(case_out(i), 72, dir), expected);
    });
}

// A poster prints level x level sheets a page: a job that would print more
// than 10000 sheets fails at once, saying so, and starts no program.
TEST_F(PdfFlow, PosterSheetsAreBounded) {
    const std::string pdf = make_many_pages_pdf(doc("many.pdf"), 2501);
    ASSERT_FALSE(pdf.empty());
    const FilterResult r = run("kovrel-pdf-7746.ppd", "Poster=2", pdf);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.has("ERROR: A poster of 2501 pages at 2 x 2 sheets a page would print more than 10000 sheets."))
        << r.err;
    EXPECT_FALSE(r.has("Started filter")) << r.err;
}

// The copy hints that CUPS's pdftopdf puts behind the PDF header for the
// raster converter stay in the job when a page operation writes it anew
// (else the printer gets one copy); a job without hints gets none, and one
// that no operation changed goes out as it came.
TEST_F(PdfFlow, CopyHintsOfCupsPdftopdfStay) {
    const std::string plain = quarters_input();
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

    // The three jobs are independent and run side by side.
    const std::function<void(const std::string&)> jobs[] = {
        [&](const std::string& output) {
            SCOPED_TRACE("hinted poster");
            const FilterResult r = run_case(output, "kovrel-pdf-7746.ppd", "Poster=2", hinted, "2");
            expect_document(r, output, {"TL", "BL", "TR", "BR"}, {kA4, kA4, kA4, kA4});
            EXPECT_EQ(hints(output), expected);
        },
        [&](const std::string& output) {
            SCOPED_TRACE("hinted, no page operation");
            const FilterResult r = run_case(output, "kovrel-pdf-7746.ppd", "", hinted, "2");
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(kovrel_testing::readFile(output), kovrel_testing::readFile(hinted));
        },
        [&](const std::string& output) {
            SCOPED_TRACE("plain poster");
            const FilterResult r = run_case(output, "kovrel-pdf-7746.ppd", "Poster=2", plain, "2");
            expect_document(r, output, {"TL", "BL", "TR", "BR"}, {kA4, kA4, kA4, kA4});
            EXPECT_EQ(hints(output), "");
        },
    };
    for_each_case(std::size(jobs), [&](size_t i) { jobs[i](case_out(i)); });
}

// Pages without ink are left out; a document without any ink stays whole.
TEST_F(PdfFlow, SkipBlankPages) {
    const std::string pdf = sized_input({kA4, kA4, kA4, kA4, kA4}, {2, 4});
    const std::string empty = sized_input({kA4, kA4, kA4}, {1, 2, 3});
    struct Case {
        std::string pdf;
        const char* options;
        std::vector<std::string> texts;
        std::vector<PageSize> sizes;
    };
    const Case cases[] = {
        {pdf, "SkipBlankPage=True", {page(1), page(3), page(5)}, {kA4, kA4, kA4}},
        {pdf, "SkipBlankPage=False", {page(1), "", page(3), "", page(5)}, {}},
        {empty, "SkipBlankPage=True", {"", "", ""}, {}},
    };
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.options) + (c.pdf == empty ? " all blank" : ""));
        const FilterResult r = run_case(case_out(i), "kovrel-pdf-7746.ppd", c.options, c.pdf);
        expect_document(r, case_out(i), c.texts, c.sizes);
    });
}

// A booklet printed in its own page size is first scaled up by 1.045 (ink
// grows by the square), except for mixed sizes and the 5310 series.
TEST_F(PdfFlow, BookletPreScaling) {
    const std::string a4 = a4_input(2);
    const std::string mixed = sized_input({kA4, kA5});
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
    // The ink of each input, measured once.
    const std::map<std::string, std::vector<double>> inkBefore = {{a4, pdf_ink(a4)}, {mixed, pdf_ink(mixed)}};
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + (c.pdf == mixed ? " mixed" : ""));
        const std::vector<double>& before = inkBefore.at(c.pdf);
        ASSERT_FALSE(before.empty());
        const FilterResult r = run_case(case_out(i), c.ppd, c.options, c.pdf);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(qpdf_check(case_out(i)));
        const std::vector<double> after = pdf_ink(case_out(i));
        ASSERT_EQ(after.size(), before.size());
        const double ratio = after[0] / before[0];
        if (c.scaled)
            EXPECT_NEAR(ratio, 1.045 * 1.045, 0.03);
        else
            EXPECT_NEAR(ratio, 1.0, 0.01);
    });
}

// A booklet bound on the right edge is padded to a multiple of 4 pages and
// reversed; on the 5310 series it is left alone.
TEST_F(PdfFlow, RightEdgeBookletReversal) {
    const std::string pdf = a4_input(6);
    const std::vector<std::string> asIs = {page(1), page(2), page(3), page(4), page(5), page(6)};
    const std::vector<DocJob> cases = {
        {"kovrel-pdf-7746.ppd", "BookletBindEdge=Right",
         {"", "", page(6), page(5), page(4), page(3), page(2), page(1)}, std::vector<PageSize>(8, kA4)},
        {"kovrel-pdf-7746.ppd", "BookletBindEdge=Left", asIs, {}},
        {"kovrel-pdf-5310.ppd", "BookletBindEdge=Right", asIs, {}},
    };
    check_jobs(pdf, cases);
}

// Output page size fits every page to the job's page size; scaling scales
// the content within the page.
TEST_F(PdfFlow, OutputPageSizeAndScaling) {
    const std::string pdf = a4_input(2);
    struct Case {
        const char* options;
        std::vector<PageSize> sizes;
        double inkRatio;  // 0: not measured
    };
    const Case cases[] = {
        {"OutputPageSize=True PageSize=A5", {kA5, kA5}, 0},
        {"OutputPageSize=False PageSize=A5", {kA4, kA4}, 0},
        {"Scale=0.5", {kA4, kA4}, 0.25},
    };
    const std::vector<double> before = pdf_ink(pdf);
    ASSERT_FALSE(before.empty());
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.options);
        const FilterResult r = run_case(case_out(i), "kovrel-pdf-7746.ppd", c.options, pdf);
        expect_document(r, case_out(i), {page(1), page(2)}, c.sizes);
        if (c.inkRatio > 0) {
            const std::vector<double> after = pdf_ink(case_out(i));
            ASSERT_FALSE(after.empty());
            EXPECT_NEAR(after[0] / before[0], c.inkRatio, 0.02);
        }
    });
}

// A custom output page size reaches CUPS's pdftopdf with its width and
// height in points, so the pages come out in that size; a custom size that
// cannot be read fails the job instead of printing pages of zero size.
// Shell syntax in the size stays text (and is no unit of a size).
TEST_F(PdfFlow, CustomOutputPageSize) {
    const std::string pdf = a4_input(2);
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
        {"millimetres", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.210x297mm", kA4},
        {"centimetres", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.14.8x21CM", kA5},
        {"the largest the printer takes", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.842x1224",
         {842, 1224}},
        {"shell syntax after the size", "kovrel-pdf-7746.ppd",
         "OutputPageSize=True PageSize='Custom.420x595;touch " + marker + "'", {0, 0}},
        {"shell syntax as the size", "kovrel-pdf-7746.ppd",
         "OutputPageSize=True PageSize='Custom.$(touch " + marker + ")'", {0, 0}},
        {"no size", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom", {0, 0}},
        {"unreadable", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.abc", {0, 0}},
        {"zero", "kovrel-pdf-7746.ppd", "OutputPageSize=True PageSize=Custom.0x0", {0, 0}},
        // The booklet of the 9086 series is made in the job's page size too.
        {"booklet", booklet, "PageSize=Custom.595x842", {842, 595}},
        {"booklet without a size", booklet, "PageSize=Custom", {0, 0}},
    };
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const FilterResult r = run_case(case_out(i), c.ppd, c.options, pdf);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran";
        if (c.size.first == 0) {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_TRUE(r.has("DEBUG: Option pagesize is invalid.")) << r.err;
            EXPECT_TRUE(r.has("ERROR: ")) << r.err;
            EXPECT_TRUE(r.out.empty());
            return;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.has("PageSize=Custom ")) << r.err;
        std::string report;
        EXPECT_TRUE(qpdf_check(case_out(i), &report)) << report;
        const std::vector<PageSize> sizes = pdf_page_sizes(case_out(i));
        ASSERT_FALSE(sizes.empty());
        for (const PageSize& size : sizes) EXPECT_EQ(size, c.size);
        // Every page renders with ink on it.
        for (double ink : pdf_ink(case_out(i))) EXPECT_GT(ink, 0.0);
    });
    // No case ran a shell (the cases run side by side, so the marker is
    // looked for once all have ended).
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran";
}

// A custom page size that cannot be printed ends the job in this filter at
// once, whatever the job asks for besides: an ERROR line naming the size,
// the exit line, exit 1, nothing on standard output, no program started and
// no file left behind (the fixture checks the temporary folder). A readable
// one passes as before.
TEST_F(PdfFlow, UnprintableCustomPageSizeFailsTheJob) {
    const std::string pdf = a4_input(2);
    struct Case {
        const char* name;
        const char* ppd;
        std::string size;
        std::string option;  // the size's option, with the media entries before it
    };
    const Case cases[] = {
        {"letters", "kovrel-pdf-7746.ppd", "Custom.abcxdef", "PageSize="},
        {"letters, printer gets PDF", "kovrel-pdf-only.ppd", "Custom.abcxdef", "PageSize="},
        {"letters as media", "kovrel-pdf-7746.ppd", "Custom.abcxdef", "media="},
        {"zero", "kovrel-pdf-7746.ppd", "Custom.0x0", "PageSize="},
        {"zero, 5310 series", "kovrel-pdf-5310.ppd", "Custom.0x0", "PageSize="},
        {"zero in a media list", "kovrel-pdf-7746.ppd", "Custom.0x0", "media=Plain,"},
        {"negative width", "kovrel-pdf-7746.ppd", "Custom.-420x595", "PageSize="},
        {"negative height", "kovrel-pdf-7746.ppd", "Custom.420x-595mm", "PageSize="},
        {"infinite", "kovrel-pdf-7746.ppd", "Custom.infx595", "PageSize="},
        {"not a number", "kovrel-pdf-7746.ppd", "Custom.nanxnan", "PageSize="},
        {"beyond a double", "kovrel-pdf-7746.ppd", "Custom.1e999x595", "PageSize="},
        {"wider than the printer takes", "kovrel-pdf-7746.ppd", "Custom.900x842", "PageSize="},
        {"longer than the printer takes", "kovrel-pdf-7746.ppd", "Custom.11x18in", "PageSize="},
        {"smaller than the printer takes", "kovrel-pdf-7746.ppd", "Custom.100x100", "PageSize="},
        {"no x", "kovrel-pdf-7746.ppd", "Custom.420", "PageSize="},
        {"no height", "kovrel-pdf-7746.ppd", "Custom.420x", "PageSize="},
        {"no size at all", "kovrel-pdf-7746.ppd", "Custom", "PageSize="},
        {"unknown unit", "kovrel-pdf-7746.ppd", "Custom.420x595furlongs", "PageSize="},
        {"blank in the size", "kovrel-pdf-7746.ppd", "Custom.420 x595", "PageSize="},
        {"lower case, which CUPS cannot size", "kovrel-pdf-7746.ppd", "custom.420x595", "PageSize="},
    };
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const size_t value = c.option.find('=') + 1;
        const std::string options = c.option.substr(0, value) + "'" + c.option.substr(value) + c.size +
                                    "' Poster=2 Scale=0.5 Duplex=DuplexNoTumble";
        const FilterResult r = run_case(case_out(i), c.ppd, options, pdf, "2");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(has_line(r.err, "ERROR: ", "\"" + c.size + "\"")) << r.err;
        const std::regex exitLine(
            "(^|\n)DEBUG: \\[kovrel\\] PID [0-9]+ \\([^\n]*/kovrel-pdftopdf\\) exited with status 1!\n");
        EXPECT_TRUE(std::regex_search(r.err, exitLine)) << r.err;
        EXPECT_FALSE(r.has("Started filter")) << r.err;
    });

    // Readable sizes print as before; without OutputPageSize the pages keep
    // their own size here (the raster filter or the printer places them).
    for (const char* options : {"PageSize=Custom.420x595", "PageSize=Custom.5.5x8.5in", "media=Custom.148x210mm",
                                "PageSize=A4 media=Custom.0x0"}) {
        SCOPED_TRACE(options);
        const FilterResult r = run("kovrel-pdf-7746.ppd", options, pdf);
        expect_document(r, out(), {page(1), page(2)}, {kA4, kA4});
    }
}

// The output of every page operation must be pages Ghostscript renders:
// a step whose program leaves a page of zero size fails the job.
TEST_F(PdfFlow, UnrenderableStepOutputFailsTheJob) {
    const std::string pdf = a4_input(2);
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
    // Each case has a root of its own with its stand-in, so they run side by
    // side. The stand-ins are all written before any job starts: a script
    // still open for writing in one thread while another forks could not be
    // run ("text file busy").
    std::vector<std::string> roots;
    for (size_t i = 0; i < std::size(cases); ++i) {
        roots.push_back(case_root(i));
        ASSERT_FALSE(roots.back().empty());
        stub_in(roots.back(), cases[i].program, cases[i].standIn);
    }
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& root = roots[i];
        const FilterResult r = run_in_root(root, case_out(i), c.ppd, c.options, pdf);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.has("DEBUG: Ghostscript cannot render the pages of ")) << r.err;
        EXPECT_TRUE(r.has("ERROR: ")) << r.err;
        EXPECT_TRUE(r.out.empty());
    });
}

// Every child program the filter starts is logged with its path and
// process id, and its end through the wait report: a clean exit, an exit
// status, a crash or the scheduler's signal.
TEST_F(PdfFlow, ChildrenLogTheirStartAndEnd) {
    const std::string pdf = a4_input(2);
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
    // Each case has a root of its own with its stand-in, so they run side by
    // side; the stand-ins are written before any job starts (see above).
    std::vector<std::string> roots;
    for (size_t i = 0; i < std::size(cases); ++i) {
        roots.push_back(case_root(i));
        ASSERT_FALSE(roots.back().empty());
        if (!cases[i].standIn.empty()) stub_in(roots.back(), "/usr/bin/gs", cases[i].standIn);
    }
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& root = roots[i];
        const FilterResult r = run_in_root(root, case_out(i), "kovrel-pdf-7746.ppd", c.options, pdf);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        std::vector<std::pair<std::string, std::string>> children;  // path, PID
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), started), end; it != end; ++it)
            children.emplace_back((*it)[1], (*it)[2]);
        ASSERT_FALSE(children.empty()) << r.err;
        EXPECT_EQ(children.front().first, root + "/usr/bin/gs");
        EXPECT_TRUE(r.has("DEBUG: [kovrel] PID " + children.front().second + " (gs) " + c.end)) << r.err;
        // Each child's end is reported under its own process id and name.
        for (const auto& child : children) {
            const std::string name = child.first.substr(child.first.rfind('/') + 1);
            EXPECT_TRUE(r.has("DEBUG: [kovrel] PID " + child.second + " (" + name + ") ")) << child.first << "\n"
                                                                                            << r.err;
        }
        if (c.exitCode == 0) {
            // The page-scaling script is named, not the shell that runs it.
            EXPECT_TRUE(r.has("DEBUG: Started filter " + root + "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh (PID "))
                << r.err;
            EXPECT_FALSE(r.has("Started filter /bin/bash")) << r.err;
        }
    });
}

// The page-scaling script runs under the bash at its place in the program
// table (here a stand-in under the test's root that notes its call and
// hands over to the real one), never one found elsewhere.
TEST_F(PdfFlow, ScalingScriptRunsUnderTheTablesBash) {
    const std::string calls = doc("bash-calls");
    stub("/bin/bash", "echo \"$*\" >> '" + calls + "'\nexec /bin/bash \"$@\"");
    const FilterResult r = run("kovrel-pdf-7746.ppd", "Scale=0.5", a4_input(2));
    expect_document(r, out(), {page(1), page(2)}, {kA4, kA4});
    EXPECT_NE(kovrel_testing::readFile(calls).find("/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh -s 0.5"),
              std::string::npos)
        << kovrel_testing::readFile(calls);
}

// The page-scaling script on its own, where PATH finds no program: it runs
// nothing but Ghostscript from its place, and refuses a factor that is not
// above 0 and a size that is not in whole points.
TEST_F(PdfFlow, PageScalingScriptNeedsNothingFromPath) {
    const std::string pdf = a4_input(1);
    const std::string script = m_root + "/opt/kovrel/com.kovrel.kovrel/scripts/pdfscale.sh";
    struct Case {
        const char* mode;
        const char* value;
        int exitCode;
        PageSize size;  // of the output, when it is written
    };
    const Case cases[] = {
        {"-s", "0.5", 0, kA4},   {"-s", ".25", 0, kA4},    {"-s", "2", 0, kA4},
        {"-s", "0", 2, {}},      {"-s", "00.000", 2, {}},  {"-s", "-0.5", 2, {}},
        {"-s", "1e3", 2, {}},    {"-s", "abc", 2, {}},     {"-s", "", 2, {}},
        {"-r", "custom pts 420 595", 0, kA5}, {"-r", "custom pts 0 595", 2, {}}, {"-r", "custom mm 148 210", 2, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.mode) + " '" + c.value + "'");
        const std::string output = case_out(i);
        const FilterResult r = run_filter({"/bin/bash", script, c.mode, c.value, pdf, output},
                                          {{"PATH", "/nonexistent"}, {"KOVREL_ROOT", m_root}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_TRUE(r.has("Usage: ")) << r.err;
            EXPECT_NE(access(output.c_str(), F_OK), 0);
            continue;
        }
        EXPECT_TRUE(qpdf_check(output));
        EXPECT_EQ(pdf_page_sizes(output), std::vector<PageSize>{c.size});
    }
}

// The document comes from standard input with five arguments.
TEST_F(PdfFlow, StandardInput) {
    const std::string pdf = a4_input(2);
    const FilterResult r = run_filter(filter_args(program(), ""), env("kovrel-pdf-7746.ppd"), read_bytes(pdf));
    write_bytes(out(), r.out);
    expect_document(r, out(), {page(1), page(2)}, {});
    EXPECT_TRUE(r.has("DEBUG: [kovrel] PID"));
}

// Wrong calls and failures: a clear line, exit 1, no file left behind.
TEST_F(PdfFlow, FailuresSayErrorAndExitOne) {
    const std::string pdf = a4_input(2);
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
    const std::string pdf = a4_input(3);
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
    const std::string pdf = a4_input(2);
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
    const std::string pdf = a4_input(1);
    const FilterResult r = run("kovrel-pdf-7746.ppd", "LockedPinPrint=True PinNum1=7 PinNum2=5", pdf);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("<7>"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("<5>"), std::string::npos) << r.err;
    EXPECT_TRUE(r.has("Option <PinNum1>=<****>"));
}

// Without PPD in the environment the job may name one, but only in the
// system's PPD folders.
TEST_F(PdfFlow, PpdFromTheCommandLineOnlyFromPpdFolders) {
    const std::string pdf = a4_input(1);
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
    const std::string pdf = a4_input(3);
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
        if (c.id.empty()) { EXPECT_TRUE(r.has("ERROR: CUPS_SC_STATUS_TIMEOUT.")); }
    }
}

// Page trees a file may hold to break readers: nested deeper than the
// walk goes, more pages than a job may have, a page larger than any
// medium. The job fails with a line that says why, and leaves nothing
// behind (the fixture checks the temporary folder). A tree at the depth
// bound still prints, here as a poster (a page operation reads it too).
TEST_F(PdfFlow, HostilePageTreesFailTheJob) {
    struct Case {
        const char* name;
        std::string pdf;
        std::string options;
        std::string error;  // empty: the job prints
    };
    const Case cases[] = {
        {"100000 levels", make_deep_tree_pdf(doc("deep.pdf"), 100000), "",
         "ERROR: The pages of the PDF job are nested deeper than 1024 levels."},
        {"1025 levels", make_deep_tree_pdf(doc("deeper.pdf"), 1025), "Poster=2",
         "ERROR: The pages of the PDF job are nested deeper than 1024 levels."},
        {"200001 pages", make_repeated_page_pdf(doc("repeated.pdf"), 200001), "",
         "ERROR: The PDF job has more than 200000 pages."},
        {"a page of 10 km", make_raw_pdf(doc("huge.pdf"), {"<< /Type /Catalog /Pages 2 0 R >>",
                                                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 28346457 842] >>"}),
         "", "ERROR: A page of the PDF job is larger than 1000000 points."},
        {"1024 levels", make_deep_tree_pdf(doc("bound.pdf"), 1024), "Poster=2", ""},
    };
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.pdf.empty());
        const FilterResult r = run_case(case_out(i), "kovrel-pdf-7746.ppd", c.options, c.pdf);
        if (c.error.empty()) {
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(qpdf_check(case_out(i)));
            EXPECT_EQ(pdf_page_sizes(case_out(i)), std::vector<PageSize>(4, kA4));
            return;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.has(c.error)) << r.err;
        EXPECT_TRUE(r.out.empty());
    });
}

// A job of 100000 pages (each an object of its own) is read in little
// memory: the pages are counted and measured once, as the walk reaches
// them, and let go.
TEST_F(PdfFlow, HundredThousandPagesInLittleMemory) {
    const std::string pdf = make_many_pages_pdf(doc("pages.pdf"), 100000);
    ASSERT_FALSE(pdf.empty());
    const FilterResult r = run("kovrel-pdf-7746.ppd", "", pdf);
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_TRUE(r.has("DEBUG: File ")) << "the pages were read";
    EXPECT_TRUE(r.has(" total page 100000\n"));
    EXPECT_EQ(r.out.size(), read_bytes(pdf).size());
    EXPECT_GT(r.maxRssKb, 0);
    EXPECT_LT(r.maxRssKb, 300 * 1024) << "peak memory in KiB";
}

// The calls per system call name in the summary that strace -c writes
// (its "calls" column is the fourth, its name the last).
std::map<std::string, long> syscall_counts(const std::string& summary) {
    std::map<std::string, long> counts;
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() < 5 || w.back() == "total" || w[3].find_first_not_of("0123456789") != std::string::npos) continue;
        counts[w.back()] = std::stol(w[3]);
    }
    return counts;
}

// qpdf reads a file through several small seeks and reads for every object
// (a 100000-page job took millions of system calls); the filter and its
// PDF library read the document from memory. Every step of the filter that
// parses a long document (the page count and sizes, the poster, the copy
// hints written back into the poster) costs a few seeks and no more reads
// than copying the file does: far below the page count. Only the filter's
// own process is counted; Ghostscript's check that the poster renders is a
// stand-in here (the real one takes minutes over 10000 sheets).
TEST_F(PdfFlow, LongJobsAreReadFromMemory) {
    const std::string strace = kovrel_testing::findProgram("strace");
    ASSERT_FALSE(strace.empty()) << "strace is missing";
    stub("/usr/bin/gs", "exit 0");
    const std::string hints = "%%PDFTOPDFNumCopies : 2\n%%PDFTOPDFCollate : false\n";
    struct Case {
        const char* name;
        int pages;
        std::string comments;  // behind the header
        const char* options;
        long parsed;  // pages of the longest document the job parses
    };
    const Case cases[] = {
        {"20000 pages", 20000, "", "", 20000},
        {"poster of 2500 pages with copy hints", 2500, hints, "Poster=2", 10000},
    };
    for_each_case(std::size(cases), [&](size_t i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string pdf = make_many_pages_pdf(doc("long-" + std::to_string(i) + ".pdf"), c.pages, c.comments);
        ASSERT_FALSE(pdf.empty());
        const std::string summary = doc("strace-" + std::to_string(i) + ".txt");
        std::vector<std::string> argv = {strace, "-c", "-o", summary, "-e", "trace=lseek,read,pread64,preadv"};
        for (const std::string& a : filter_args(program(), c.options, pdf, "test job", "tester", "2")) argv.push_back(a);
        const FilterResult r = run_filter(argv, env("kovrel-pdf-7746.ppd"));
        ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        EXPECT_TRUE(r.has(" total page " + std::to_string(c.parsed) + "\n")) << r.err.substr(0, 2000);
        if (!c.comments.empty()) {
            EXPECT_NE(std::string(r.out.begin(), r.out.end()).substr(0, 200).find(c.comments), std::string::npos)
                << "the copy hints are back in the poster";
        }
        const std::string text = kovrel_testing::readFile(summary);
        std::map<std::string, long> counts = syscall_counts(text);
        ASSERT_GT(counts["read"], 0) << text;
        EXPECT_LT(counts["lseek"], 100) << text;
        EXPECT_LT(counts["read"] + counts["pread64"] + counts["preadv"], c.parsed / 4) << text;
    });
}

// A fatal signal in the middle of a job (here while a page operation's
// program runs): the program is stopped, the job's folder with the copy of
// the document removed, and the filter ends by that signal.
TEST_F(PdfFlow, FatalSignalMidJobLeavesNothing) {
    const std::string pdf = a4_input(3);
    stub("/usr/bin/gs", "exec sleep 60");
    const int signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGQUIT, SIGINT, SIGHUP, SIGUSR1};
    const std::regex started("Started filter [^ ]+ \\(PID ([0-9]+)\\)");
    for_each_case(std::size(signals), [&](size_t i) {
        const int sig = signals[i];
        SCOPED_TRACE(strsignal(sig));
        FilterProcess p(filter_args(program(), "SkipBlankPage=True", pdf), env("kovrel-pdf-7746.ppd"));
        ASSERT_TRUE(p.wait_for_stderr("Started filter", 20000));
        p.send_signal(sig);
        const FilterResult r = p.finish();
        EXPECT_EQ(r.signal, sig) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(r.has("DEBUG: Fatal signal: the job's files are removed.")) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, started)) << r.err;
        EXPECT_NE(kill(std::stoi(m[1]), 0), 0) << "the program is still running";
    });
}

// The scheduler's SIGTERM in the middle of a page operation: the child is
// stopped, every file removed, and the filter ends.
TEST_F(PdfFlow, TerminatedMidway) {
    const std::string pdf = a4_input(3);
    stub("/usr/bin/gs", "exec sleep 60");
    FilterProcess p(filter_args(program(), "SkipBlankPage=True", pdf), env("kovrel-pdf-7746.ppd"));
    ASSERT_TRUE(p.wait_for_stderr("Started filter", 20000));
    ASSERT_FALSE(files_in(m_tmp).empty());
    kovrel_testing::RunnableTime took;
    p.send_signal(SIGTERM);
    const FilterResult r = p.finish();
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(30000));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
