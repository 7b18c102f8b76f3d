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

extern "C" {
// The page count of the PDF file; 0 or less when the file cannot be used.
int KOVREL_GetPDFPageCount(const char* path);
// Fills list[0 .. page count - 1] (allocated by the caller with as many
// records as KOVREL_GetPDFPageCount gave). Returns the number of records
// filled, or -1 when the file cannot be read.
int KOVREL_GetPDFWidthHeight(const char* path, page_attributes* list);
}
