// Page count and page sizes of a PDF file, read with libqpdf. The size of a
// page is its CropBox (the MediaBox when it has none), which is the area a
// viewer or printer shows.
#include "common/pdf/kovrel_pdf.h"

#include <qpdf/QPDF.hh>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "common/pdf/page_tree.h"
#include "common/pdf/pdf_input.h"

static_assert(KOVREL_PDF_MAX_TREE_DEPTH == kovrel_pdf::kMaxTreeDepth, "one bound");
static_assert(KOVREL_PDF_MAX_PAGES == kovrel_pdf::kMaxPages, "one bound");
static_assert(KOVREL_PDF_MAX_COORDINATE == static_cast<int>(kovrel_pdf::kMaxCoordinate), "one bound");

namespace {

int status_code(kovrel_pdf::TreeStatus status) {
    switch (status) {
    case kovrel_pdf::TreeStatus::too_deep: return KOVREL_PDF_TREE_TOO_DEEP;
    case kovrel_pdf::TreeStatus::too_many_pages: return KOVREL_PDF_TOO_MANY_PAGES;
    case kovrel_pdf::TreeStatus::bad_page_size: return KOVREL_PDF_PAGE_TOO_LARGE;
    default: return KOVREL_PDF_UNREADABLE;
    }
}

// Reads the size of every page into *pages; the page count or a
// KOVREL_PDF_ value.
int read_pages(const char* path, std::vector<page_attributes>* pages) {
    if (!path || !*path) return KOVREL_PDF_UNREADABLE;
    try {
        QPDF pdf;
        // A damaged file is the caller's business.
        pdf.setSuppressWarnings(true);
        kovrel_pdf::open_pdf(pdf, path);
        std::vector<kovrel_pdf::PageGeometry> measured;
        const kovrel_pdf::TreeStatus status = kovrel_pdf::measure_pages(pdf, &measured, true);
        if (status != kovrel_pdf::TreeStatus::ok) return status_code(status);
        pages->reserve(measured.size());
        for (const kovrel_pdf::PageGeometry& g : measured)
            pages->push_back(page_attributes{g.width, g.height, g.rotate == 90 || g.rotate == 270 ? 1 : 0});
        return static_cast<int>(pages->size());
    } catch (const std::exception&) {
        return KOVREL_PDF_UNREADABLE;
    }
}

}  // namespace

extern "C" int KOVREL_GetPDFPageCount(const char* path) {
    std::vector<page_attributes> pages;
    return read_pages(path, &pages);
}

extern "C" int KOVREL_GetPDFWidthHeight(const char* path, page_attributes* list) {
    if (!list) return -1;
    std::vector<page_attributes> pages;
    const int n = read_pages(path, &pages);
    if (n <= 0) return -1;
    std::memcpy(list, pages.data(), pages.size() * sizeof(page_attributes));
    return n;
}

extern "C" int KOVREL_GetPDFPages(const char* path, page_attributes** list) {
    if (!list) return KOVREL_PDF_UNREADABLE;
    *list = nullptr;
    std::vector<page_attributes> pages;
    const int n = read_pages(path, &pages);
    if (n <= 0) return n;
    *list = static_cast<page_attributes*>(std::malloc(pages.size() * sizeof(page_attributes)));
    if (!*list) return KOVREL_PDF_UNREADABLE;
    std::memcpy(*list, pages.data(), pages.size() * sizeof(page_attributes));
    return n;
}

extern "C" void KOVREL_FreePDFPages(page_attributes* list) { std::free(list); }
