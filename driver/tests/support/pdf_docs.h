// Test PDFs made from PostScript by Ghostscript (chosen page sizes, each
// page showing its number), and readers that are not ours: qpdf --check,
// pdfinfo for page sizes, pdftotext for page texts, Ghostscript's ink_cov
// device for ink per page.
#pragma once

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
