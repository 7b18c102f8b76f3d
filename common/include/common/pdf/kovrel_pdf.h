// Page count and page sizes of a PDF file, from the shared library
// libpdfium.so that the PDF filter loads through its run path.
#pragma once

// One page: its size in whole points as shown (width and height swapped
// for a page turned a quarter by /Rotate) and 0 for an upright page.
struct page_attributes {
    int width;
    int height;
    int orientation;
};

// Why a file gives no pages (results of 0 or below).
enum {
    KOVREL_PDF_UNREADABLE = 0,       // not a PDF that can be read, or no pages
    KOVREL_PDF_TREE_TOO_DEEP = -2,   // page tree deeper than KOVREL_PDF_MAX_TREE_DEPTH levels
    KOVREL_PDF_TOO_MANY_PAGES = -3,  // more than KOVREL_PDF_MAX_PAGES pages
    KOVREL_PDF_PAGE_TOO_LARGE = -4,  // a page box beyond KOVREL_PDF_MAX_COORDINATE points
};
#define KOVREL_PDF_MAX_TREE_DEPTH 1024
#define KOVREL_PDF_MAX_PAGES 200000
#define KOVREL_PDF_MAX_COORDINATE 1000000

extern "C" {
// The page count of the PDF file; 0 or less when the file cannot be used.
int KOVREL_GetPDFPageCount(const char* path);
// Fills list[0 .. page count - 1] (allocated by the caller with as many
// records as KOVREL_GetPDFPageCount gave). Returns the number of records
// filled, or -1 when the file cannot be read.
int KOVREL_GetPDFWidthHeight(const char* path, page_attributes* list);
// Both in one reading of the file: the page count, *list then pointing at
// that many records (malloc'ed; KOVREL_FreePDFPages frees them), or one of
// the KOVREL_PDF_ values above with *list null. The file is read from a
// read-only mapping (its memory is the file's own pages), its objects as
// the walk needs them, and pages are let go once measured, so the memory of
// the process grows by little more than the records with the page count.
int KOVREL_GetPDFPages(const char* path, page_attributes** list);
void KOVREL_FreePDFPages(page_attributes* list);
}
