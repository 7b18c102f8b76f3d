// Settings rules of the platform-11 family.
#include "Gui/SettingManager/SettingManagerA3.h"

#include "Gui/SettingManager/CellValue.h"
#include "Util/Logger.h"

using namespace kovrel;
using cellvalue::of;
using cellvalue::toEnum;
using cellvalue::toResolution;
using W = WidgetId;

namespace {

// Entries in display order. A model without a feeder gets the flatbed alone, and updateRow also
// disables the box then, as there is nothing to choose.
QVector<QVariant> sourcesOffered(bool feeder)
{
    if (!feeder)
        return {of(ScanSrc::Flatbed)};
    return {of(ScanSrc::Auto), of(ScanSrc::Flatbed), of(ScanSrc::Adf), of(ScanSrc::AdfDuplex)};
}

const QVector<QVariant>& resolutionsOffered()
{
    // Built on the first call and shared by each row afterwards; the cells store their own copy of
    // it.
    static const QVector<QVariant> list{of(DPI_200), of(DPI_300), of(DPI_600)};
    return list;
}

}  // namespace

// The paper list has to be in place before the first row is built, because papersFor starts from
// it.
SettingManagerA3::SettingManagerA3(QObject* parent)
    : SettingManagerBase(parent)
{
    KLOG_INFO("SettingManagerA3");
    // The family's papers in display order.
    setPaperList({PaperType::A3, PaperType::A4, PaperType::A4LongEdge, PaperType::A5, PaperType::A5LongEdge,
                  PaperType::A6, PaperType::JisB4, PaperType::JisB5, PaperType::JisB5LongEdge, PaperType::Letter,
                  PaperType::LetterLongEdge, PaperType::Legal, PaperType::Statement, PaperType::StatementLongEdge,
                  PaperType::Ledger, PaperType::IsoB5, PaperType::IsoB5LongEdge, PaperType::Executive,
                  PaperType::ExecutiveLongEdge, PaperType::Oficio, PaperType::Folio, PaperType::K8, PaperType::K16,
                  PaperType::K16LongEdge});
}

QVector<QVariant> SettingManagerA3::papersFor(ScanSrc source) const
{
    // Works on a copy, so the entries added for one source do not pile up in m_paperList.
    // ScanSrc::Auto gets the family papers alone.
    QVector<QVariant> list = m_paperList;
    if (source == ScanSrc::Adf || source == ScanSrc::AdfDuplex)
        list << of(PaperType::Auto);
    else if (source == ScanSrc::Flatbed)
        list << of(PaperType::Flatbed) << of(PaperType::Manual);
    return list;
}

void SettingManagerA3::updateRow(int row)
{
    // The base row comes first: createResolutionCell below may read and correct the ruler cell
    // that it creates.
    SettingManagerBase::updateRow(row);
    // The base method returns nothing when it gives up, so the same test is needed before the
    // template is read.
    if (!m_ability || !m_ability->hasTemplate(row))
        return;
    const ScanParams& p = m_ability->getTemplate(row).params;
    const bool feeder = m_ability->m_hasAdf;
    createItemData(W::ScanSourceBox, row, {true, !p.idScan && feeder, of(p.source), sourcesOffered(feeder)});
    createItemData(W::ScanPaperBox, row, {true, !p.idScan, of(p.paper), papersFor(p.source)});
    createResolutionCell(row, p, resolutionsOffered());
    // The keep-size entry is left out at DPI_600. Booklet splitting needs the duplex feeder with
    // blank-page detection off.
    createMergeSplitCells(row, p, p.resolution != DPI_600,
                          p.source == ScanSrc::AdfDuplex && !p.imgProc.detectBlankPage);
}

// The steps build on each other: the split that remains decides whether merging is offered, and
// both decide on multi-stream and preview scan.
void SettingManagerA3::renewSourceData(WidgetId id, QVariant value)
{
    const ScanSrc src = toEnum<ScanSrc>(value);
    const bool flatbed = src == ScanSrc::Flatbed;
    const bool idScan = valueOf(W::IdScanBox).toBool();
    const bool skipBlank = valueOf(W::SkipBlankPageBox).toBool();
    KLOG_INFO("renewSourceData: %d", static_cast<int>(src));
    editItem(id, [src](ItemData& d) { d.value = of(src); });

    offerPapers(papersFor(src), of(PaperType::A4LongEdge));

    // A stored merge only counts while the source is Adf. Going from Adf to Flatbed with a merge
    // set therefore makes mergeOff true at once.
    const bool mergeOff = toEnum<ImgMerge>(valueOf(W::ImgMergeBox)) == ImgMerge::None || src != ScanSrc::Adf;
    const bool single = toEnum<MultiType>(valueOf(W::MultiStreamBox)) == MultiType::Single;
    const ImgSplit split =
        updateSplitOffer(mergeOff && !idScan && single, src == ScanSrc::AdfDuplex && !skipBlank);
    const bool noSplit = split == ImgSplit::None;
    const bool merged = updateMergeOffer(src, noSplit && single);

    const ColorMode colour = toEnum<ColorMode>(valueOf(W::ScanColorModeBox));
    editItem(W::MultiStreamBox, [&](ItemData& d) {
        d.enabled = !idScan && noSplit && !merged && (colour == ColorMode::Color || colour == ColorMode::Gray);
    });
    setPreviewSource(src);
    // Replaces the whole cell, so the enabled state has to cover each condition here; the 0 is
    // only a filler for a button without a value.
    setItemData(W::PreviewScanBtn, {true, !idScan && flatbed && !merged && noSplit && single, 0});
}

void SettingManagerA3::renewPaperData(WidgetId id, QVariant value)
{
    KLOG_INFO("%s", "");
    const PaperType paper = toEnum<PaperType>(value);
    editItem(id, [paper](ItemData& d) { d.value = of(paper); });
    applyPaperArea(paper, PaperAreaRule{true, false, false, true});
}

void SettingManagerA3::renewDpiData(WidgetId id, QVariant value)
{
    const Resolution dpi = toResolution(value);
    const bool high = !(dpi < DPI_600);
    KLOG_INFO("renewDpiData: %d", dpi.x);
    // The old x has to be read before the next line overwrites the cell, since followResolution
    // needs both the old and the new resolution.
    const int oldX = toResolution(valueOf(W::ScanDpiBox)).x;
    editItem(id, [&value](ItemData& d) { d.value = value; });
    withdrawKeepSize(high);
    if (toEnum<PaperUnit>(valueOf(W::UnitBox)) != PaperUnit::Pixel)
        return;
    followResolution(dpi, oldX, true, false);
}

void SettingManagerA3::renewIdScanData(WidgetId id, QVariant value)
{
    SettingManagerBase::renewIdScanData(id, value);
    // The source rule takes several enabled states from the ID-scan cell, so it runs after the
    // rule that handles the ID-scan change.
    renewSourceData(W::ScanSourceBox, valueOf(W::ScanSourceBox));
}
