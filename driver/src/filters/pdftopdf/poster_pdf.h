// Posters in one pass: every page of a PDF cut into level x level tiles,
// each tile a page of the page's own size, written by qpdf in process.
#pragma once

#include <qpdf/QPDF.hh>

#include <string>

// Sheets one job's poster may print (pages x level x level).
constexpr long kMaxPosterSheets = 10000;

// Writes to `output` a PDF whose pages are the tiles of every page of
// `input` (pages as the page tree walk of the PDF library finds them),
// enlarged level times: for each page, tiles j = 0 .. level^2 - 1 down each
// column (column j / level from the left, row j % level from the top), each
// tile a page of the page's shown size (whole points). Printable
// annotations are drawn into the pages first. `pages` is the page count the
// caller read before; a file with another count is refused. Returns false
// on failure, with a line on standard error.
bool write_poster_pdf(const std::string& input, int pages, int level, const std::string& output);

// The same on a document in memory: its page tree is replaced by the tiles.
// False when its pages cannot be read or are not `pages`; qpdf's
// exceptions pass through.
bool make_poster(QPDF& pdf, int pages, int level);
