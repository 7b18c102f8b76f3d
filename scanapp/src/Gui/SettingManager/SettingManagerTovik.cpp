// Settings rules of the platform-14 family.
#include "Gui/SettingManager/SettingManagerTovik.h"

#include "Gui/SettingManager/CellValue.h"
#include "Util/Logger.h"

using namespace kovrel;
using cellvalue::of;
using cellvalue::toEnum;
using cellvalue::toResolution;
using W = WidgetId;

namespace {

// The last entry depends on the device: with automatic duplex the list ends in AdfDuplex, without
// it in AdfManualDuplex, so the two are never offered together.
QVector<QVariant> sourcesOffered(bool autoDuplex)
{
    return {of(ScanSrc::Auto), of(ScanSrc::Flatbed), of(ScanSrc::Adf),
            autoDuplex ? of(ScanSrc::AdfDuplex) : of(ScanSrc::AdfManualDuplex)};
}

// 75, 150, 300, 600 dpi; 1200 on the flatbed.
QVector<QVariant> resolutionsFor(ScanSrc source)
{
    QVector<QVariant> list{of(DPI_75), of(DPI_150), of(DPI_300), of(DPI_600)};
    if (source == ScanSrc::Flatbed)
        list << of(DPI_1200);
    return list;
}

}  // namespace

SettingManagerTovik::SettingManagerTovik(QObject* parent)
    : SettingManagerBase(parent)
{
    KLOG_INFO("SettingManagerTovik");
    // The family's papers in display order.
    setPaperList({PaperType::A4, PaperType::A5, PaperType::A6, PaperType::JisB5, PaperType::JisB6,
                  PaperType::Statement, PaperType::Letter});
}

// Works on a copy of m_paperList, so the papers added for one source do not leak into the next
// call. Auto gets the family list alone, because it matches neither branch.
QVector<QVariant> SettingManagerTovik::papersFor(ScanSrc source) const
{
    QVector<QVariant> list = m_paperList;
    if (source == ScanSrc::Flatbed)
        list << of(PaperType::Flatbed) << of(PaperType::Manual);
    else if (source != ScanSrc::Auto)
        list << of(PaperType::Legal) << of(PaperType::Folio);
    return list;
}

void SettingManagerTovik::updateRow(int row)
{
    // The base class goes first, so the family's own cells are written after whatever it puts in
    // the row.
    SettingManagerBase::updateRow(row);
    if (!m_ability || !m_ability->hasTemplate(row))
        return;
    const ScanParams& p = m_ability->getTemplate(row).params;
    createItemData(W::ScanSourceBox, row,
                   {true, !p.idScan, of(p.source), sourcesOffered(m_ability->m_hasAutoDuplex)});
    createItemData(W::ScanPaperBox, row, {true, !p.idScan, of(p.paper), papersFor(p.source)});
    createResolutionCell(row, p, resolutionsFor(p.source));
    createMergeSplitCells(row, p, p.resolution != DPI_600, p.source == ScanSrc::AdfDuplex);
}

// Stores the source, then settles the options that exclude each other. The order counts: the split
// rule comes first, its result feeds the merge offer, and the outcome of both decides multi-stream
// output and the preview button.
void SettingManagerTovik::renewSourceData(WidgetId id, QVariant value)
{
    const ScanSrc src = toEnum<ScanSrc>(value);
    KLOG_INFO("renewSourceData: %d", static_cast<int>(src));
    editItem(id, [src](ItemData& d) { d.value = of(src); });

    offerPapers(papersFor(src), QVariant(static_cast<int>(PaperType::A4)));
    offer1200ForSource(src);

    // A merge choice blocks splitting only with the Adf source. With a merge set, Adf gives false
    // and locks the split box, while Flatbed gives true and leaves the decision to the
    // single-output test.
    const bool mergeOff = toEnum<ImgMerge>(valueOf(W::ImgMergeBox)) == ImgMerge::None || src != ScanSrc::Adf;
    const bool single = toEnum<MultiType>(valueOf(W::MultiStreamBox)) == MultiType::Single;
    editItem(W::ImgSplitBox, [&](ItemData& d) { d.enabled = mergeOff && single; });
    const bool noSplit = toEnum<ImgSplit>(valueOf(W::ImgSplitBox)) == ImgSplit::None;
    const bool merged = updateMergeOffer(src, single && noSplit);

    const ColorMode mode = toEnum<ColorMode>(valueOf(W::ScanColorModeBox));
    editItem(W::MultiStreamBox, [&](ItemData& d) {
        d.enabled = !merged && noSplit && (mode == ColorMode::Color || mode == ColorMode::Gray);
    });
    setPreviewSource(src);
    setItemData(W::PreviewScanBtn, {true, noSplit && single && !merged && src == ScanSrc::Flatbed, 0});
}

void SettingManagerTovik::renewPaperData(WidgetId id, QVariant value)
{
    KLOG_INFO("%s", "");
    const PaperType paper = toEnum<PaperType>(value);
    editItem(id, [paper](ItemData& d) { d.value = of(paper); });
    applyPaperArea(paper, PaperAreaRule{false, false, true, true});
}

void SettingManagerTovik::renewDpiData(WidgetId id, QVariant value)
{
    const bool bw = toEnum<ColorMode>(valueOf(W::ScanColorModeBox)) == ColorMode::BlackWhite;
    const Resolution dpi = toResolution(value);
    const bool at1200 = dpi == DPI_1200;
    KLOG_INFO("renewDpiData: %d", dpi.x);
    // Must be read before the edit below overwrites the cell, because followResolution needs the
    // old resolution beside the new one.
    const int oldX = toResolution(valueOf(W::ScanDpiBox)).x;
    editItem(id, [&value](ItemData& d) { d.value = value; });
    // True from 600 dpi upwards: 300 gives false, 600 and 1200 give true.
    withdrawKeepSize(!(dpi < DPI_600));
    for (WidgetId option : {W::IdScanBox, W::AutoCropBox, W::AutoCorrectBox, W::SkipBlankPageBox, W::UcrBox}) {
        // Leaving 1200 dpi unlocks these options but does not bring back their earlier values,
        // since a value is written only on the way in.
        editItem(option, [at1200](ItemData& d) {
            d.enabled = !at1200;
            if (at1200)
                d.value = false;
        });
    }
    editItem(W::NoiseBox, [&](ItemData& d) {
        d.enabled = bw && !at1200;
        if (at1200)
            d.value = of(NoiseOPT::Off);
    });
    // Lengths in millimetres or inches hold at any resolution, but pixel counts do not: two inches
    // are 600 pixels at 300 dpi and 1200 at 600 dpi.
    if (toEnum<PaperUnit>(valueOf(W::UnitBox)) != PaperUnit::Pixel)
        return;
    // The whole flatbed measures 216 x 297 mm here, as in the paper rule.
    followResolution(dpi, oldX, false, true);
}
