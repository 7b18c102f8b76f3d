// Posters in one pass: every page of a PDF cut into level x level tiles,
// each tile a page of the page's own size, written by qpdf in process.
//
// Each page becomes a form XObject clipped to its shown box; a tile is a page
// that draws the form turned as the page is shown, enlarged level times and
// moved so that its part of the enlarged page fills the tile. The enlarged
// page is fitted into level x level tiles as Ghostscript's PDFFitPage fits
// it: one scale for both directions, centred.
#include "poster_pdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <vector>

#include "common/pdf/page_tree.h"
#include "common/pdf/pdf_input.h"
#include "job_files.h"

namespace {

struct SourcePage {
    QPDFObjectHandle page;
    kovrel_pdf::PageGeometry geometry;
};

// A number as PDF writes it: fixed point, no exponent, no trailing zeros.
std::string number(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.6f", v);
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// Matrix [a b c d e f] that takes the page's box as shown (turned
// clockwise by /Rotate) to [0 0 W H] with its lower left corner at 0 0.
std::vector<double> shown_matrix(const kovrel_pdf::PageGeometry& g) {
    switch (g.rotate) {
    case 90: return {0, -1, 1, 0, -g.lly, g.urx};
    case 180: return {-1, 0, 0, -1, g.urx, g.ury};
    case 270: return {0, 1, -1, 0, g.ury, -g.llx};
    default: return {1, 0, 0, 1, -g.llx, -g.lly};
    }
}

// The pages as the walk finds them, each its own indirect object holding
// what it inherited (it leaves its tree); a page object met twice is copied.
bool collect_pages(QPDF& pdf, std::vector<SourcePage>* pages) {
    std::set<QPDFObjGen> taken;
    const kovrel_pdf::TreeStatus status = kovrel_pdf::walk_pages(
        pdf, [&](QPDFObjectHandle& page, const kovrel_pdf::Inherited& inherited, long, long) {
            SourcePage source;
            if (kovrel_pdf::page_geometry(page, inherited, &source.geometry) != kovrel_pdf::TreeStatus::ok ||
                source.geometry.width <= 0 || source.geometry.height <= 0)
                return false;
            source.page = page.isIndirect() && taken.insert(page.getObjGen()).second
                              ? page
                              : pdf.makeIndirectObject(page.shallowCopy());
            const std::pair<const char*, QPDFObjectHandle> keys[] = {{"/Resources", inherited.resources},
                                                                   {"/MediaBox", inherited.media_box},
                                                                   {"/CropBox", inherited.crop_box},
                                                                   {"/Rotate", inherited.rotate}};
            for (auto key : keys)
                if (!source.page.hasKey(key.first) && !key.second.isNull())
                    source.page.replaceKey(key.first, key.second);
            pages->push_back(source);
            return true;
        });
    return status == kovrel_pdf::TreeStatus::ok;
}

// Makes `kids` the document's only page tree: one /Pages node.
void set_page_tree(QPDF& pdf, const std::vector<QPDFObjectHandle>& kids) {
    QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
    for (QPDFObjectHandle kid : kids) kid.replaceKey("/Parent", tree);
    pdf.getRoot().replaceKey("/Pages", tree);
    pdf.updateAllPagesCache();
}

// The page's content and resources as a form XObject clipped to its box.
QPDFObjectHandle page_form(QPDF& pdf, QPDFObjectHandle page, const kovrel_pdf::PageGeometry& g) {
    QPDFObjectHandle form = pdf.newStream();
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(g.llx, g.lly, g.urx, g.ury)));
    QPDFObjectHandle resources = page.getKey("/Resources");
    dict.replaceKey("/Resources", resources.isDictionary() ? resources : QPDFObjectHandle::newDictionary());
    QPDFObjectHandle group = page.getKey("/Group");
    if (group.isDictionary()) dict.replaceKey("/Group", group);
    // The content is read from the page when the file is written.
    form.replaceStreamData([page](Pipeline* out) { QPDFPageObjectHelper(page).pipeContents(out); },
                           QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return form;
}

// Tile j of a page as a page of its own.
QPDFObjectHandle tile_page(QPDF& pdf, QPDFObjectHandle form, const kovrel_pdf::PageGeometry& g, int level, int j) {
    const double w = g.width, h = g.height;
    const bool quarter = g.rotate == 90 || g.rotate == 270;
    const double shownW = quarter ? g.ury - g.lly : g.urx - g.llx;
    const double shownH = quarter ? g.urx - g.llx : g.ury - g.lly;
    const double scale = std::min(level * w / shownW, level * h / shownH);
    const double dx = (level * w - scale * shownW) / 2 - (j / level) * w;
    const double dy = (level * h - scale * shownH) / 2 - (level - 1 - j % level) * h;
    const std::vector<double> m = shown_matrix(g);
    std::string content = "q\n";
    for (double v : {scale * m[0], scale * m[1], scale * m[2], scale * m[3], scale * m[4] + dx, scale * m[5] + dy})
        content += number(v) + " ";
    content += "cm\n/Page Do\nQ\n";

    QPDFObjectHandle tile = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    tile.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    tile.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Page", form);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    tile.replaceKey("/Resources", resources);
    tile.replaceKey("/Contents", pdf.newStream(content));
    return tile;
}

// Entries of the catalog that point at the old pages; the poster has others.
void drop_page_references(QPDF& pdf) {
    QPDFObjectHandle root = pdf.getRoot();
    for (const char* key : {"/Outlines", "/Dests", "/Names", "/OpenAction", "/StructTreeRoot", "/Threads",
                            "/PageLabels", "/AcroForm", "/AA"})
        root.removeKey(key);
}

}  // namespace

bool make_poster(QPDF& pdf, int pages, int level) {
    std::vector<SourcePage> sources;
    if (!collect_pages(pdf, &sources) || static_cast<int>(sources.size()) != pages) {
        fputs("DEBUG: The pages of the poster cannot be read.\n", stderr);
        return false;
    }
    // Printable annotations (form fields too) become part of the pages
    // they are on, as a printer would show them.
    std::vector<QPDFObjectHandle> kids;
    for (const SourcePage& s : sources) kids.push_back(s.page);
    set_page_tree(pdf, kids);
    QPDFAcroFormDocumentHelper(pdf).generateAppearancesIfNeeded();
    QPDFPageDocumentHelper(pdf).flattenAnnotations(an_print);

    std::vector<QPDFObjectHandle> tiles;
    for (const SourcePage& s : sources) {
        if (g_job_canceled) return false;
        fprintf(stderr, "DEBUG: width: %f\nDEBUG: height: %f\n", static_cast<double>(s.geometry.width),
                static_cast<double>(s.geometry.height));
        const QPDFObjectHandle form = page_form(pdf, s.page, s.geometry);
        for (int j = 0; j < level * level; ++j) tiles.push_back(tile_page(pdf, form, s.geometry, level, j));
    }
    set_page_tree(pdf, tiles);
    drop_page_references(pdf);
    return true;
}

bool write_poster_pdf(const std::string& input, int pages, int level, const std::string& output) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        kovrel_pdf::open_pdf(pdf, input.c_str());
        if (!make_poster(pdf, pages, level)) return false;
        QPDFWriter writer(pdf, output.c_str());
        writer.setPreserveEncryption(false);
        writer.write();
        return !g_job_canceled;
    } catch (const std::exception& e) {
        fprintf(stderr, "DEBUG: Unable to make the poster of %s: %s\n", input.c_str(), e.what());
        return false;
    }
}
