// Settings rules of the platform-13 family.
#include "Gui/SettingManager/SettingManagerVelmar.h"

#include "Common/PaperGeometry.h"
#include "Gui/SettingManager/CellValue.h"
#include "Util/Logger.h"

using namespace kovrel;
using cellvalue::of;
using cellvalue::toEnum;
using cellvalue::toResolution;
using W = WidgetId;

namespace {

// The list is the same for each caller, so it is built once, on the first call, and handed out by
// reference.
const QVector<QVariant>& sourcesOffered()
{
    static const QVector<QVariant> list{of(ScanSrc::Auto),          of(ScanSrc::Flatbed), of(ScanSrc::Separate),
                                        of(ScanSrc::SeparateDuplex), of(ScanSrc::Adf),     of(ScanSrc::AdfDuplex)};
    return list;
}

// 150, 200, 300 dpi; 600 unless the paper is custom size 2; 1200 on the flatbed.
QVector<QVariant> resolutionsFor(PaperType paper, ScanSrc source)
{
    // The paper decides about 600 dpi and the source about 1200, independently. Custom2 from the
    // feeder gives 150, 200 and 300; A4 on the flatbed gives all five.
    QVector<QVariant> list{of(DPI_150), of(DPI_200), of(DPI_300)};
    if (paper != PaperType::Custom2)
        list << of(DPI_600);
    if (source == ScanSrc::Flatbed)
        list << of(DPI_1200);
    return list;
}

}  // namespace

SettingManagerVelmar::SettingManagerVelmar(QObject* parent)
    : SettingManagerBase(parent)
{
    KLOG_INFO("SettingManagerVelmar");
    // The family's papers in display order.
    setPaperList({PaperType::A3, PaperType::A4, PaperType::A4LongEdge, PaperType::A5, PaperType::A5LongEdge,
                  PaperType::A6, PaperType::K8, PaperType::Big16K, PaperType::Big16KLongEdge, PaperType::JisB4,
                  PaperType::JisB5, PaperType::JisB5LongEdge, PaperType::JisB6, PaperType::Statement,
                  PaperType::Ledger, PaperType::Legal, PaperType::Letter, PaperType::LetterLongEdge});
}

QVector<QVariant> SettingManagerVelmar::papersFor(ScanSrc source) const
{
    QVector<QVariant> list = m_paperList;
    // Custom2 is offered with the two feeder sources only, Custom1 also with the separate ones.
    // Auto falls to the default and keeps the plain family list.
    switch (source) {
    case ScanSrc::Adf:
    case ScanSrc::AdfDuplex:
        list << of(PaperType::Auto) << of(PaperType::Custom1) << of(PaperType::Custom2);
        break;
    case ScanSrc::Flatbed:
        list << of(PaperType::Auto) << of(PaperType::Flatbed) << of(PaperType::Manual);
        break;
    case ScanSrc::Separate:
    case ScanSrc::SeparateDuplex:
        list << of(PaperType::Custom1);
        break;
    default:
        break;
    }
    return list;
}

void SettingManagerVelmar::updateRow(int row)
{
    SettingManagerBase::updateRow(row);
    // Without stored parameters for the row there is nothing to build cells from, so the row stays
    // as the base class left it.
    if (!m_ability || !m_ability->hasTemplate(row))
        return;
    const ScanParams& p = m_ability->getTemplate(row).params;
    createItemData(W::ScanSourceBox, row, {true, !p.idScan, of(p.source), sourcesOffered()});
    createItemData(W::ScanPaperBox, row, {true, !p.idScan, of(p.paper), papersFor(p.source)});
    createResolutionCell(row, p, resolutionsFor(p.paper, p.source));
    createMergeSplitCells(row, p, p.resolution < DPI_600, p.source == ScanSrc::AdfDuplex);
}

void SettingManagerVelmar::renewSourceData(WidgetId id, QVariant value)
{
    const ScanSrc src = toEnum<ScanSrc>(value);
    // This copy is taken before the edits below. The orientation and page-turn values are written
    // back from it when neither a split nor a merge overrides them.
    const ScanParams cur = currentParams();
    KLOG_INFO("renewSourceData: %d", static_cast<int>(src));
    editItem(id, [src](ItemData& d) { d.value = of(src); });

    offerPapers(papersFor(src), QVariant(static_cast<int>(PaperType::A4LongEdge)));
    offer1200ForSource(src);

    const bool mergeOk = toEnum<ImgMerge>(valueOf(W::ImgMergeBox)) == ImgMerge::None || src != ScanSrc::Adf;
    const bool single = toEnum<MultiType>(valueOf(W::MultiStreamBox)) == MultiType::Single;
    // The rules below use the split returned here instead of an earlier reading of the cell, so
    // they follow the choice that is left after the offer was updated.
    const ImgSplit split = updateSplitOffer(mergeOk && single, src == ScanSrc::AdfDuplex);
    const bool noSplit = split == ImgSplit::None;
    const bool merged = updateMergeOffer(src, single && noSplit);

    // A split hides the chooser and sets None. Without a split the chooser is visible: a merge
    // fixes it at Left and locks it, otherwise it shows the direction from cur.
    editItem(W::OriDirectionBox, [&](ItemData& d) {
        d.enabled = !merged;
        if (!noSplit) {
            d.value = of(OriDirection::None);
            d.visible = false;
        } else {
            d.visible = true;
            d.value = merged ? of(OriDirection::Left) : of(cur.oriDirec);
        }
    });
    editItem(W::FlipDirectionBox, [&](ItemData& d) {
        d.value = noSplit ? of(cur.flipDirec) : of(FlipDirection::None);
        d.visible = noSplit;
    });
    const ColorMode mode = toEnum<ColorMode>(valueOf(W::ScanColorModeBox));
    editItem(W::MultiStreamBox, [&](ItemData& d) {
        d.enabled = !merged && noSplit && mode != ColorMode::Auto && mode != ColorMode::BlackWhite;
    });
    setPreviewSource(src);
    setItemData(W::PreviewScanBtn, {true, src == ScanSrc::Flatbed && noSplit && single && !merged, 0});
    // The page-turn direction belongs to the duplex feeder.
    editItem(W::FlipDirectionBox, [src](ItemData& d) {
        // This second edit of the page-turn cell has the last word. Outside AdfDuplex it locks the
        // chooser and replaces the value set above with the first entry of its list; an empty list
        // leaves that value alone.
        d.enabled = src == ScanSrc::AdfDuplex;
        if (src != ScanSrc::AdfDuplex && !d.valueList.isEmpty())
            d.value = d.valueList.first();
    });
}

void SettingManagerVelmar::renewPaperData(WidgetId id, QVariant value)
{
    KLOG_INFO("%s", "");
    const PaperType paper = toEnum<PaperType>(value);
    editItem(id, [paper](ItemData& d) { d.value = of(paper); });
    // Comes before the lock test below, which reads the resolution cell and so sees whatever
    // resolution this call leaves there.
    offer600ForPaper(paper);
    applyPaperArea(paper, PaperAreaRule{true, true, true, true});
    // The same rule stands in renewDpiData for a change of resolution. Both have to agree, or the
    // lock on the scale would depend on which of the two was chosen last.
    const bool locked = isPassA4(paper) && toResolution(valueOf(W::ScanDpiBox)) == DPI_600;
    editItem(W::ImageScaleBox, [locked](ItemData& d) { d.enabled = !locked; });
}

void SettingManagerVelmar::renewDpiData(WidgetId id, QVariant value)
{
    const Resolution dpi = toResolution(value);
    const bool big = isPassA4(toEnum<PaperType>(valueOf(W::ScanPaperBox)));
    KLOG_INFO("renewDpiData: %d", dpi.x);
    // Read before the cell is overwritten, as followResolution takes both the old and the new
    // resolution.
    const int oldX = toResolution(valueOf(W::ScanDpiBox)).x;
    editItem(id, [&value](ItemData& d) { d.value = value; });
    const bool high = !(dpi < DPI_600);
    withdrawKeepSize(high);
    // Starts from enabled, so leaving 1200 dpi unlocks the scale. Up to 300 dpi the pair is 100
    // and 400; at 600 it is 25 and 200, locked if isPassA4 holds for the paper; at 1200 the old
    // pair stays and the box is locked.
    editItem(W::ImageScaleBox, [&](ItemData& d) {
        d.enabled = true;
        if (!(DPI_300 < dpi)) {
            d.valueList = {100, 400};
        } else if (dpi < DPI_1200) {
            d.valueList = {25, 200};
            if (big && high)
                d.enabled = false;
        } else {
            d.enabled = false;
        }
    });
    // Only an area given in pixels depends on the resolution, so for the other units the work ends
    // here.
    if (toEnum<PaperUnit>(valueOf(W::UnitBox)) != PaperUnit::Pixel)
        return;
    followResolution(dpi, oldX, true, true);
}

void SettingManagerVelmar::renewImgMergeData(WidgetId id, QVariant value)
{
    // The base rule runs first, so that the orientation set below is the final one. Undoing the
    // merge puts back the direction from the current parameters instead of leaving Left.
    SettingManagerBase::renewImgMergeData(id, value);
    const bool merged = toEnum<ImgMerge>(value) != ImgMerge::None;
    const ScanParams cur = currentParams();
    editItem(W::OriDirectionBox, [&](ItemData& d) {
        d.value = merged ? of(OriDirection::Left) : of(cur.oriDirec);
        d.enabled = !merged;
    });
}

void SettingManagerVelmar::renewImgSplitData(WidgetId id, QVariant value)
{
    SettingManagerBase::renewImgSplitData(id, value);
    const bool split = toEnum<ImgSplit>(value) != ImgSplit::None;
    const ScanParams cur = currentParams();
    // The hidden choosers also get the value None, so no direction the user can no longer see
    // stays in effect. Taking the split back restores both from cur.
    editItem(W::OriDirectionBox, [&](ItemData& d) {
        d.value = split ? of(OriDirection::None) : of(cur.oriDirec);
        d.visible = !split;
    });
    editItem(W::FlipDirectionBox, [&](ItemData& d) {
        d.value = split ? of(FlipDirection::None) : of(cur.flipDirec);
        d.visible = !split;
    });
}
