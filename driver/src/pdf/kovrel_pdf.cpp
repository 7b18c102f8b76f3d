// Page count and page sizes of a PDF file, read with libqpdf. The size of a
// page is its CropBox (the MediaBox when it has none), which is the area a
// viewer or printer shows.
#include "kovrel_pdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <exception>
#include <vector>

namespace {

// Opens the file quietly (a damaged file is the caller's business).
bool open_pdf(QPDF& pdf, const char* path) {
    if (!path || !*path) return false;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path);
    return true;
}

page_attributes size_of(QPDFPageObjectHelper& page) {
    QPDFObjectHandle::Rectangle box = page.getCropBox(false, true).getArrayAsRectangle();
    double w = std::fabs(box.urx - box.llx);
    double h = std::fabs(box.ury - box.lly);
    int rotate = 0;
    QPDFObjectHandle r = page.getAttribute("/Rotate", false);
    if (r.isInteger()) rotate = static_cast<int>(((r.getIntValue() % 360) + 360) % 360);
    const bool quarter = rotate == 90 || rotate == 270;
    if (quarter) std::swap(w, h);
    return page_attributes{static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)), quarter ? 1 : 0};
}

}  // namespace

extern "C" int KOVREL_GetPDFPageCount(const char* path) {
    try {
        QPDF pdf;
        if (!open_pdf(pdf, path)) return 0;
        return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
    } catch (const std::exception&) {
        return 0;
    }
}

extern "C" int KOVREL_GetPDFWidthHeight(const char* path, page_attributes* list) {
    if (!list) return -1;
    try {
        QPDF pdf;
        if (!open_pdf(pdf, path)) return -1;
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        int n = 0;
        for (QPDFPageObjectHelper& page : pages) list[n++] = size_of(page);
        return n;
    } catch (const std::exception&) {
        return -1;
    }
}
