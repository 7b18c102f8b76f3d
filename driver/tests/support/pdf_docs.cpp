// Test PDFs made from PostScript by Ghostscript, and readers not ours.
#include "pdf_docs.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace driver_test {

// Makes small test PDFs, either from PostScript through Ghostscript or object by object as text,
// and reads PDFs back with outside programs. The makers return the path, or an empty string on
// failure; the readers that return lists give an empty one when their program fails. The
// handwritten documents all go through make_raw_pdf, which numbers objects by their place in the
// list, so the references inside them depend on that order. The PostScript source lies beside the
// PDF while Ghostscript runs and is removed whether or not it succeeds.
bool ps_to_pdf(const std::string& ps, const std::string& pdf) {
    const std::string psFile = pdf + ".ps";
    kovrel_testing::writeFile(psFile, ps);
    std::string log;
    const int rc = kovrel_testing::runProgram(
        {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, psFile}, &log);
    std::remove(psFile.c_str());
    return rc == 0;
}

// Sizes are in points, and `blank` holds page numbers counted from 1. A blank page still gets its
// showpage, so it keeps its place in the document. The text stands 120 points below the top edge,
// at y 722 on a page 842 high.
std::string make_pdf(const std::string& path, const std::vector<PageSize>& sizes, const std::set<int>& blank) {
    std::ostringstream ps;
    ps << "%!PS\n/Helvetica findfont 36 scalefont setfont\n";
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        ps << "<</PageSize [" << sizes[i].first << " " << sizes[i].second << "]>> setpagedevice\n";
        if (!blank.count(n)) ps << "72 " << sizes[i].second - 120 << " moveto (Page " << n << ") show\n";
        ps << "showpage\n";
    }
    return ps_to_pdf(ps.str(), path) ? path : std::string();
}

std::string make_a4_pdf(const std::string& path, int pages) {
    return make_pdf(path, std::vector<PageSize>(static_cast<size_t>(pages), kA4));
}

// PostScript counts y from the bottom, so the labels at 700 are in the upper quarters and those at
// 100 in the lower ones.
std::string make_quarters_pdf(const std::string& path) {
    const std::string ps =
        "%!PS\n<</PageSize [595 842]>> setpagedevice\n/Helvetica findfont 40 scalefont setfont\n"
        "60 700 moveto (TL) show 60 100 moveto (BL) show 400 700 moveto (TR) show 400 100 moveto (BR) show\n"
        "showpage\n";
    return ps_to_pdf(ps, path) ? path : std::string();
}

std::string make_poster_bars_pdf(const std::string& path) {
    // Each page is cut into four quarters of 297.5 x 421 points, with a bar 20 points from the
    // left and top edges of each. The bar is 60 points long per page number, which tells the pages
    // apart. On page 3 the lower right bar starts at x 317.5, y 341 and is 180 long.
    const std::string ps = "%!PS\n<</PageSize [595 842]>> setpagedevice\n"
                           "1 1 3 { /n exch def\n"
                           "  0 1 1 { /qx exch def 0 1 1 { /qy exch def\n"
                           "    qx 297.5 mul 20 add  842 qy 421 mul sub 80 sub  n 60 mul  60 rectfill\n"
                           "  } for } for showpage\n"
                           "} for\n";
    if (!ps_to_pdf(ps, path)) return std::string();
    // Sets the mode regardless of the umask, so that a program running as another user can read
    // the file.
    chmod(path.c_str(), 0644);
    return path;
}

// The length covers the content alone; the line break before endstream is not part of it.
std::string stream_object(const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// objects[i] becomes object i + 1, and the first must be the catalog because the trailer names 1 0
// R as the root. `comments` must be whole comment lines with their line ends, or the start of
// object 1 would become part of a comment.
std::string make_raw_pdf(const std::string& path, const std::vector<std::string>& objects,
                         const std::string& comments) {
    std::string pdf = "%PDF-1.4\n" + comments;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count includes object 0, the head of the free list, so five objects give "0 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        // An entry must be exactly 20 bytes, with the space before the newline, since readers find
        // entries by multiplying. Without comments the first object lies at offset 9, right after
        // the header line, and gives 0000000009.
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return kovrel_testing::writeFile(path, pdf) ? path : std::string();
}

// The page has content and a font, but its MediaBox has neither width nor height.
std::string make_zero_size_pdf(const std::string& path) {
    return make_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Contents 4 0 R "
                               "/Resources << /Font << /F1 5 0 R >> >> >>",
                               stream_object("BT /F1 24 Tf 72 700 Td (Page 1) Tj ET"),
                               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

std::string make_deep_tree_pdf(const std::string& path, int depth) {
    // Object 2 is the root, objects 2 .. depth+1 the nested /Pages nodes.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    // Each node has the next object as its only child. With a depth of 2, objects 2 and 3 are
    // nodes, 4 is the page and 5 its content. The depth must be at least 1, or the catalog would
    // point straight at the page.
    for (int level = 0; level < depth; ++level) {
        const int self = 2 + level;
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(self + 1) + " 0 R] /Count 1" +
                          (level ? " /Parent " + std::to_string(self - 1) + " 0 R" : std::string()) + " >>");
    }
    const int page = 2 + depth;
    objects.push_back("<< /Type /Page /Parent " + std::to_string(page - 1) + " 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(page + 1) + " 0 R >>");
    objects.push_back(stream_object("0 g 72 72 200 200 re f"));
    return make_raw_pdf(path, objects);
}

std::string make_many_pages_pdf(const std::string& path, int pages, const std::string& comments) {
    std::string kids;
    // Pages and their contents alternate from object 3 on: page i is object 3 + 2i and its content
    // 4 + 2i, so the third page is 7 with content 8. The loop below must add them in this order.
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"};
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 2 * i) +
                          " 0 R >>");
        // The remainder keeps the square on the sheet however many pages there are: its top edge
        // is at most 72 + 699 + 9 = 780 of 842 points.
        objects.push_back(stream_object("0 g 72 " + std::to_string(72 + i % 700) + " 9 9 re f"));
    }
    return make_raw_pdf(path, objects, comments);
}

std::string make_repeated_page_pdf(const std::string& path, long times) {
    std::string kids;
    // "3 0 R " is 6 characters. All entries name the same page object, so the page count can be
    // huge while a page costs only these bytes.
    kids.reserve(static_cast<size_t>(times) * 6);
    for (long i = 0; i < times; ++i) kids += "3 0 R ";
    return make_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(times) + " >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                               stream_object("0 g 72 72 200 200 re f")});
}

std::vector<GrayPage> render_gray(const std::string& pdf, int dpi, const std::string& scratch, bool useCropBox) {
    const std::string pattern = scratch + "/render-%05d.pgm";
    std::vector<std::string> argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw",
                                     "-r" + std::to_string(dpi), "-o", pattern};
    // Must come before the file name, because Ghostscript applies an option only to the files
    // after it.
    if (useCropBox) argv.push_back("-dUseCropBox");
    argv.push_back(pdf);
    if (kovrel_testing::runProgram(argv) != 0) return {};
    std::vector<GrayPage> pages;
    // Ghostscript numbers its output files from 1, so the first number without a file ends the
    // document.
    for (int n = 1;; ++n) {
        char name[32];
        snprintf(name, sizeof name, "/render-%05d.pgm", n);
        const std::string file = scratch + name;
        std::ifstream in(file, std::ios::binary);
        if (!in) break;
        // P5, width, height and the largest value, comments among them.
        std::string word;
        std::vector<int> header;
        // Comment lines may stand between the fields, so the words are read one by one until
        // width, height and largest value are there.
        while (header.size() < 3 && in >> word) {
            if (word[0] == '#') {
                std::getline(in, word);
                continue;
            }
            if (word != "P5") header.push_back(std::stoi(word));
        }
        // Takes the single white space after the largest value; the next byte is already a pixel.
        in.get();
        GrayPage page;
        if (header.size() == 3) {
            page.width = header[0];
            page.height = header[1];
            page.pixels.resize(static_cast<size_t>(page.width) * static_cast<size_t>(page.height));
            in.read(reinterpret_cast<char*>(page.pixels.data()), static_cast<std::streamsize>(page.pixels.size()));
        }
        // A page with an unreadable header is kept as an empty one, so the later pages keep their
        // positions.
        pages.push_back(std::move(page));
        std::remove(file.c_str());
    }
    return pages;
}

GrayPage cut(const GrayPage& page, int x, int y, int width, int height) {
    GrayPage part;
    // A rectangle that reaches past the page gives an empty part rather than a smaller one.
    if (x < 0 || y < 0 || x + width > page.width || y + height > page.height) return part;
    part.width = width;
    part.height = height;
    for (int row = 0; row < height; ++row) {
        const auto from = page.pixels.begin() + static_cast<long>(y + row) * page.width + x;
        part.pixels.insert(part.pixels.end(), from, from + width);
    }
    return part;
}

// Counts pixels more than 64 grey levels apart, so slight differences in edge smoothing do not
// matter: 200 against 136 is the same, 200 against 135 differs. Pages of different size, or
// without pixels, count as wholly different.
double differing_share(const GrayPage& a, const GrayPage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 64) ++differing;
    return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
}

bool qpdf_check(const std::string& path, std::string* report) {
    std::string out;
    const int rc = kovrel_testing::runProgram({"qpdf", "--check", path}, &out);
    if (report) *report = out;
    // qpdf also ends with a nonzero code when it has only warnings, so those fail the check too.
    return rc == 0;
}

std::vector<PageSize> pdf_page_sizes(const std::string& path) {
    std::string out;
    // Given a page range, pdfinfo prints a size line for each page instead of one for the first
    // page alone.
    if (kovrel_testing::runProgram({"pdfinfo", "-f", "1", "-l", "100000", path}, &out) != 0) return {};
    std::vector<PageSize> sizes;
    // Sizes are rounded to whole points for comparison with PageSize: 595.276 x 841.89 becomes 595
    // x 842.
    static const std::regex line("Page +[0-9]+ size: +([0-9.]+) x ([0-9.]+) pts");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        sizes.emplace_back(static_cast<int>(std::lround(std::stod((*it)[1]))),
                           static_cast<int>(std::lround(std::stod((*it)[2]))));
    return sizes;
}

std::vector<std::string> pdf_page_texts(const std::string& path) {
    std::string out;
    if (kovrel_testing::runProgram({"pdftotext", "-q", path, "-"}, &out) != 0) return {};
    std::vector<std::string> pages;
    std::string page;
    // pdftotext ends each page with a form feed, so a page without text gives an empty string and
    // still counts. Line breaks are dropped with nothing in their place, so words on separate
    // lines run together.
    for (char c : out) {
        if (c == '\f') {
            pages.push_back(page);
            page.clear();
        } else if (c != '\n' && c != '\r') {
            page += c;
        }
    }
    for (std::string& p : pages) {
        while (!p.empty() && p.back() == ' ') p.pop_back();
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
    }
    return pages;
}

// Gives one number per page, the sum of its cyan, magenta, yellow and black coverage; a page
// without any ink gives 0.
std::vector<double> pdf_ink(const std::string& path) {
    std::string out;
    if (kovrel_testing::runProgram({"gs", "-q", "-o", "-", "-sDEVICE=ink_cov", path}, &out) != 0) return {};
    std::vector<double> ink;
    static const std::regex line("([0-9.]+) +([0-9.]+) +([0-9.]+) +([0-9.]+) +CMYK");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        ink.push_back(std::stod((*it)[1]) + std::stod((*it)[2]) + std::stod((*it)[3]) + std::stod((*it)[4]));
    return ink;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace driver_test
