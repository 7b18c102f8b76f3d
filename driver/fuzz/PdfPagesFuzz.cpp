// Fuzz target: the PDF filter's reading of a PDF (the page tree walk with its
// bounds, page counts and sizes) and the poster made from what was read.
// Property checks: letting pages go during the walk reads the same pages as
// keeping them; a poster of level 2 of up to 8 pages reads back as 4 tiles a
// page, each of its page's size.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/pdf/page_tree.h"
#include "poster_pdf.h"

namespace {

using kovrel_pdf::PageGeometry;
using kovrel_pdf::TreeStatus;

constexpr int kThrew = -1;

struct Reading {
    int status = kThrew;
    std::vector<PageGeometry> pages;
};

Reading read(const char* data, size_t size, bool release) {
    Reading r;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("fuzz", data, size);
        r.status = static_cast<int>(kovrel_pdf::measure_pages(pdf, &r.pages, release));
    } catch (const std::exception&) {
        r.status = kThrew;
    }
    return r;
}

bool same(const PageGeometry& a, const PageGeometry& b) {
    return a.llx == b.llx && a.lly == b.lly && a.urx == b.urx && a.ury == b.ury && a.rotate == b.rotate &&
           a.width == b.width && a.height == b.height;
}

// The poster of level 2 written to memory; empty when it could not be made.
std::string poster(const char* data, size_t size, int pages) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("fuzz", data, size);
        if (!make_poster(pdf, pages, 2)) return std::string();
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setPreserveEncryption(false);
        writer.write();
        std::unique_ptr<Buffer> out(writer.getBuffer());
        return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);
    const Reading kept = read(data, size, false);
    const Reading released = read(data, size, true);
    if (kept.status != released.status) std::abort();
    if (kept.status != static_cast<int>(TreeStatus::ok)) return 0;
    if (kept.pages.size() != released.pages.size()) std::abort();
    for (size_t i = 0; i < kept.pages.size(); ++i)
        if (!same(kept.pages[i], released.pages[i])) std::abort();

    const size_t n = kept.pages.size();
    if (n == 0 || n > 8) return 0;
    for (const PageGeometry& g : kept.pages)
        if (g.width <= 0 || g.height <= 0) return 0;
    const std::string tiles = poster(data, size, static_cast<int>(n));
    if (tiles.empty()) return 0;
    const Reading back = read(tiles.data(), tiles.size(), true);
    if (back.status != static_cast<int>(TreeStatus::ok) || back.pages.size() != 4 * n) std::abort();
    for (size_t i = 0; i < back.pages.size(); ++i) {
        const PageGeometry& tile = back.pages[i];
        const PageGeometry& page = kept.pages[i / 4];
        if (tile.width != page.width || tile.height != page.height || tile.rotate != 0) std::abort();
    }
    return 0;
}
