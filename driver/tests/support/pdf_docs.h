// Test PDFs made from PostScript by Ghostscript (chosen page sizes, each
// page showing its number), and readers that are not ours: qpdf --check,
// pdfinfo for page sizes, pdftotext for page texts, Ghostscript's ink_cov
// device for ink per page.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace driver_test {

using PageSize = std::pair<int, int>;  // width, height in points
constexpr PageSize kA4{595, 842};
constexpr PageSize kA3{842, 1191};
constexpr PageSize kA5{420, 595};

// Converts a PostScript program into the PDF file `pdf`; false on failure.
bool ps_to_pdf(const std::string& ps, const std::string& pdf);
// A PDF whose page i (1-based) has size sizes[i-1] and the text "Page i",
// except for the pages in `blank`, which have no marks at all.
std::string make_pdf(const std::string& path, const std::vector<PageSize>& sizes, const std::set<int>& blank = {});
// The same with `pages` A4 pages.
std::string make_a4_pdf(const std::string& path, int pages);
// A one-page A4 PDF with the words TL, BL, TR and BR in its four quarters.
std::string make_quarters_pdf(const std::string& path);
// Three A4 pages for poster jobs. Each quarter of page n carries a black bar
// 60 points high near its top, 60 x n points long from near its left edge; a
// poster of 2 x 2 sheets makes every quarter a sheet with the bar twice as
// large. The file is readable by all (the scheduler reads it as another
// user).
std::string make_poster_bars_pdf(const std::string& path);
// A well-formed one-page PDF whose page has the size 0 x 0 (/MediaBox
// [0 0 0 0]), as CUPS's pdftopdf writes for "PageSize=Custom": readers
// count it, Ghostscript cannot render it.
std::string make_zero_size_pdf(const std::string& path);

// A PDF written object by object: object n is objects[n-1], object 1 the
// catalog; the cross-reference table is made here. `comments` (whole lines)
// come right behind the header.
std::string make_raw_pdf(const std::string& path, const std::vector<std::string>& objects,
                         const std::string& comments = "");
// The body of a stream object with this content.
std::string stream_object(const std::string& content);
// Page trees that files may hold and readers must survive: one A4 page
// below `depth` nested /Pages nodes; `pages` A4 pages, each an object of
// its own with a content of its own (a small square); one A4 page object
// listed `times` times in the root's /Kids.
std::string make_deep_tree_pdf(const std::string& path, int depth);
std::string make_many_pages_pdf(const std::string& path, int pages, const std::string& comments = "");
std::string make_repeated_page_pdf(const std::string& path, long times);

// A page rendered in 8-bit gray (Ghostscript's pgmraw), rows top down.
struct GrayPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};
// Every page of the PDF at `dpi`, rendered through files in `scratch`;
// with useCropBox the area of a page's CropBox, else its MediaBox.
std::vector<GrayPage> render_gray(const std::string& pdf, int dpi, const std::string& scratch,
                                  bool useCropBox = false);
// The part of a page of width x height pixels from x, y (empty when it
// does not fit).
GrayPage cut(const GrayPage& page, int x, int y, int width, int height);
// The share of pixels that differ by more than a quarter of the gray
// range; 1 for pages of different sizes.
double differing_share(const GrayPage& a, const GrayPage& b);

// qpdf --check passes.
bool qpdf_check(const std::string& path, std::string* report = nullptr);
// Page sizes (rounded points) as pdfinfo reports them; empty when it fails.
std::vector<PageSize> pdf_page_sizes(const std::string& path);
// Text of every page (pdftotext, pages split at form feeds), trimmed.
std::vector<std::string> pdf_page_texts(const std::string& path);
// Ink coverage per page (sum of the four colour values) from ink_cov.
std::vector<double> pdf_ink(const std::string& path);

// Writes bytes to a file; reads a whole file as bytes.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace driver_test
