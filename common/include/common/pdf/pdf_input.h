// Opening a PDF for qpdf from memory. qpdf reads a file through many small
// seeks and reads (several per object: a long document costs millions of
// system calls); a regular file mapped read-only costs none of them and no
// memory of its own (the pages are the file's, shared with the page cache).
#pragma once

#include <qpdf/QPDF.hh>

namespace kovrel_pdf {

// Opens `path` into `pdf` as QPDF::processFile does (its name stands in
// qpdf's messages), reading a regular file from a read-only mapping that
// lives as long as `pdf` keeps its input. Anything that cannot be mapped
// (not a regular file, empty, not mappable) is read as processFile reads
// it. qpdf's exceptions pass through. The file must not shrink while it is
// read (a mapped page beyond the end of the file is SIGBUS): the filter
// reads only its own copies in its private job folder.
void open_pdf(QPDF& pdf, const char* path);

}  // namespace kovrel_pdf
