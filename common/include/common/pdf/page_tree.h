// Walk of a PDF's page tree without recursion, with bounds on what a file
// may ask of it, and the shown box, turn and size of a page.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <vector>

namespace kovrel_pdf {

// Levels of /Pages nodes above a page. A balanced tree of a million pages
// is about 20 levels deep; deeper trees only come from broken or hostile
// files, and programs that read the tree by recursion run out of stack.
constexpr int kMaxTreeDepth = 1024;
// Pages of one document: far beyond any print job (some 400 reams), and a
// bound on the memory and time the walk and the page operations may take.
constexpr long kMaxPages = 200000;
// Largest magnitude of a page box coordinate, in points (about 350 m):
// sizes stay exact in int arithmetic, also multiplied by a poster level.
constexpr double kMaxCoordinate = 1000000.0;

enum class TreeStatus { ok, unreadable, too_deep, too_many_pages, bad_page_size };

// The inheritable attributes a page takes from the /Pages nodes above it
// when it has none of its own (null handles where none has one).
struct Inherited {
    QPDFObjectHandle media_box = QPDFObjectHandle::newNull();
    QPDFObjectHandle crop_box = QPDFObjectHandle::newNull();
    QPDFObjectHandle rotate = QPDFObjectHandle::newNull();
    QPDFObjectHandle resources = QPDFObjectHandle::newNull();
};

// Called for every page in document order with its number (0-based);
// returns false to stop the walk (which then ends as unreadable). A page
// object met again comes with `same_as` the number it had the first time
// (and as a null handle when the walk lets pages go); otherwise same_as is
// -1. Such a page is the first one again, whatever the nodes above it now.
using PageVisitor =
    std::function<bool(QPDFObjectHandle& page, const Inherited& inherited, long number, long same_as)>;

// Walks the tree under the catalog's /Pages. A dictionary with /Kids is a
// /Pages node, any other dictionary a page; kids that are not dictionaries
// are passed over, and so is a /Pages node met a second time (a loop or a
// shared subtree), as Ghostscript does. The same page object may be met
// more than once: it is a page each time. Stops with too_deep beyond
// kMaxTreeDepth levels and too_many_pages beyond kMaxPages pages.
// With release_pages each page object is dropped from qpdf's object cache
// once visited, so that memory does not hold every page of a long document.
// qpdf's exceptions pass through.
TreeStatus walk_pages(QPDF& pdf, const PageVisitor& visit, bool release_pages = false);

// What a page shows: its CropBox (else its MediaBox, each maybe inherited),
// its /Rotate turn and its size in whole points as shown.
struct PageGeometry {
    double llx = 0, lly = 0, urx = 0, ury = 0;  // the box, lower left first
    int rotate = 0;                             // 0, 90, 180 or 270
    int width = 0, height = 0;                  // swapped for 90 and 270
};

// Fills *geometry. A page without a usable box has the size 0 x 0 (ok); a
// box with a coordinate that is not finite or beyond kMaxCoordinate gives
// bad_page_size.
TreeStatus page_geometry(QPDFObjectHandle& page, const Inherited& inherited, PageGeometry* geometry);

// The geometry of every page in document order (walk_pages, then
// page_geometry); the first status other than ok ends it.
TreeStatus measure_pages(QPDF& pdf, std::vector<PageGeometry>* pages, bool release_pages);

}  // namespace kovrel_pdf
