// The copy hints of a PDF job: CUPS's pdftopdf, which runs before this
// filter, leaves copies and collating to the device and says so in comment
// lines behind the PDF header ("%%PDFTOPDFNumCopies : 2",
// "%%PDFTOPDFCollate : false"); the raster converter after this filter
// reads them from the four lines that follow the "%PDF" line.
#pragma once

#include <string>

// The hint lines of a PDF file, each with its line end; "" when it has none
// or cannot be read.
std::string read_copy_hints(const std::string& pdf);

// Writes `pdf` anew into a temporary file of the job with `hints` behind its
// header and returns that file's name; "" (with a DEBUG line) on failure.
std::string write_copy_hints(const std::string& pdf, const std::string& hints);
