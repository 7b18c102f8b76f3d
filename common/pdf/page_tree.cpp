// Walk of a PDF's page tree without recursion, with bounds on what a file
// may ask of it, and the shown box, turn and size of a page.
#include "common/pdf/page_tree.h"

#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kovrel_pdf {

namespace {

// One /Pages node on the way down: its kids, the next one to look at and
// what its pages inherit.
struct Frame {
    QPDFObjectHandle kids;
    int count = 0;
    int next = 0;
    Inherited inherited;
};

// The node's own value of an inheritable key, else the one from above.
QPDFObjectHandle own_or(QPDFObjectHandle& node, const char* key, const QPDFObjectHandle& above) {
    QPDFObjectHandle value = node.getKey(key);
    return value.isNull() ? above : value;
}

Inherited inherit(QPDFObjectHandle& node, const Inherited& above) {
    Inherited in;
    in.media_box = own_or(node, "/MediaBox", above.media_box);
    in.crop_box = own_or(node, "/CropBox", above.crop_box);
    in.rotate = own_or(node, "/Rotate", above.rotate);
    in.resources = own_or(node, "/Resources", above.resources);
    return in;
}

// A box as four finite coordinates within the bound; false when it is no
// rectangle, bad set when it is one with a coordinate out of bounds.
bool read_box(QPDFObjectHandle box, PageGeometry* g, bool* bad) {
    if (box.isNull() || !box.isRectangle()) return false;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    for (double v : {r.llx, r.lly, r.urx, r.ury})
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) {
            *bad = true;
            return false;
        }
    g->llx = std::min(r.llx, r.urx);
    g->urx = std::max(r.llx, r.urx);
    g->lly = std::min(r.lly, r.ury);
    g->ury = std::max(r.lly, r.ury);
    return true;
}

struct ObjGenHash {
    size_t operator()(const QPDFObjGen& og) const {
        return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
    }
};

}  // namespace

TreeStatus walk_pages(QPDF& pdf, const PageVisitor& visit, bool release_pages) {
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return TreeStatus::unreadable;
    std::set<QPDFObjGen> seen;  // /Pages nodes entered
    std::unordered_map<QPDFObjGen, long, ObjGenHash> measured;  // page object -> its first number
    std::vector<Frame> stack;
    long pages = 0;

    // Enters a /Pages node below the frame on top (or the root).
    auto enter = [&](QPDFObjectHandle node, const Inherited& above) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return TreeStatus::ok;
        if (static_cast<int>(stack.size()) >= kMaxTreeDepth) return TreeStatus::too_deep;
        Frame f;
        f.inherited = inherit(node, above);
        f.kids = node.getKey("/Kids");
        f.count = f.kids.isArray() ? f.kids.getArrayNItems() : 0;
        stack.push_back(std::move(f));
        return TreeStatus::ok;
    };

    TreeStatus status = enter(root, Inherited());
    while (status == TreeStatus::ok && !stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        QPDFObjectHandle kid = top.kids.getArrayItem(top.next++);
        if (kid.isIndirect()) {
            const auto again = measured.find(kid.getObjGen());
            if (again != measured.end()) {
                if (pages >= kMaxPages) return TreeStatus::too_many_pages;
                if (!visit(kid, top.inherited, pages++, again->second)) return TreeStatus::unreadable;
                continue;
            }
        }
        if (!kid.isDictionary()) continue;
        if (kid.hasKey("/Kids")) {
            const Inherited above = top.inherited;  // `top` moves when the stack grows
            status = enter(kid, above);
            continue;
        }
        if (pages >= kMaxPages) return TreeStatus::too_many_pages;
        const long number = pages++;
        if (!visit(kid, top.inherited, number, -1)) return TreeStatus::unreadable;
        if (kid.isIndirect()) {
            measured.emplace(kid.getObjGen(), number);
            if (release_pages) pdf.replaceObject(kid.getObjGen(), QPDFObjectHandle::newNull());
        }
    }
    return status;
}

TreeStatus page_geometry(QPDFObjectHandle& page, const Inherited& inherited, PageGeometry* g) {
    *g = PageGeometry();
    bool bad = false;
    const bool boxed = read_box(own_or(page, "/CropBox", inherited.crop_box), g, &bad) ||
                       (!bad && read_box(own_or(page, "/MediaBox", inherited.media_box), g, &bad));
    if (bad) return TreeStatus::bad_page_size;
    QPDFObjectHandle rotate = own_or(page, "/Rotate", inherited.rotate);
    if (rotate.isInteger()) {
        const long long r = ((rotate.getIntValue() % 360) + 360) % 360;
        if (r % 90 == 0) g->rotate = static_cast<int>(r);
    }
    if (!boxed) return TreeStatus::ok;
    const double w = g->urx - g->llx;
    const double h = g->ury - g->lly;
    const bool quarter = g->rotate == 90 || g->rotate == 270;
    g->width = static_cast<int>(std::lround(quarter ? h : w));
    g->height = static_cast<int>(std::lround(quarter ? w : h));
    return TreeStatus::ok;
}

TreeStatus measure_pages(QPDF& pdf, std::vector<PageGeometry>* pages, bool release_pages) {
    TreeStatus sizeStatus = TreeStatus::ok;
    const TreeStatus status = walk_pages(
        pdf,
        [&](QPDFObjectHandle& page, const Inherited& inherited, long, long same_as) {
            if (same_as >= 0) {
                const PageGeometry first = (*pages)[static_cast<size_t>(same_as)];
                pages->push_back(first);
                return true;
            }
            PageGeometry g;
            sizeStatus = page_geometry(page, inherited, &g);
            pages->push_back(g);
            return sizeStatus == TreeStatus::ok;
        },
        release_pages);
    return sizeStatus != TreeStatus::ok ? sizeStatus : status;
}

}  // namespace kovrel_pdf
