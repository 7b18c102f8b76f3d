// The base rules of the settings model: geometry (source, paper, resolution, unit, area, ID scan)
// and image options (colour mode, multi-stream output, merge, split, blank pages, edges, tones).
#include <QRectF>

#include <cmath>

#include "Common/PaperGeometry.h"
#include "Gui/SettingManager/CellValue.h"
#include "Gui/SettingManager/SettingManagerBase.h"
#include "Util/Logger.h"

using namespace kovrel;
using cellvalue::of;
using cellvalue::toEnum;
using cellvalue::toPreview;
using cellvalue::toResolution;
using W = WidgetId;

// The records of these rules name the row model's own source.
#define BASE_LOG_INFO(fmt, ...) \
    KLOG_WRITE(Logger::LevelInfo, "src/Gui/SettingManager/SettingManagerBase", fmt, ##__VA_ARGS__)

namespace cellvalue {

// Halves go towards positive infinity on both sides of zero: 2.5 becomes 3 and -2.5 becomes -2,
// where std::round would give -3.
double roundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

// Rounds the four edges and derives the size from them, so the right and bottom edges land on the
// nearest whole number. With x 0.4 and width 10.2 the edges 0.4 and 10.6 become 0 and 11, a width
// of 11; rounding the width alone would give 10.
QRectF snapped(double x, double y, double width, double height)
{
    const double left = roundHalfUp(x);
    const double top = roundHalfUp(y);
    return QRectF(left, top, roundHalfUp(x + width) - left, roundHalfUp(y + height) - top);
}

}  // namespace cellvalue

namespace {

// Manual is not a custom paper here: the rules test it separately, because its area is drawn on
// the canvas.
bool isCustom(PaperType paper)
{
    return paper == PaperType::Custom1 || paper == PaperType::Custom2;
}

// Length units per millimetre of a unit at a horizontal resolution; 0 when pixels have no resolution.
double perMillimetre(PaperUnit unit, double dpi)
{
    // Dividing the factor of one unit by that of another converts between them. At 300 dpi a
    // millimetre is 300 / 25.4, about 11.81 pixels. Any unit other than inch and pixel counts as
    // millimetres.
    switch (unit) {
    case PaperUnit::Inch:
        return 1.0 / 25.4;
    case PaperUnit::Pixel:
        return dpi / 25.4;
    default:
        return 1.0;
    }
}

}  // namespace

// ---- helpers shared with the families ----

void SettingManagerBase::withdrawKeepSize(bool high)
{
    // The entry is taken out in both cases, so moving between two lower resolutions puts it back
    // at the end instead of adding a second one. Only a high resolution changes the chosen size,
    // and it does so whatever was chosen before.
    editItem(W::MergeSizeBox, [high](ItemData& d) {
        cellvalue::removeAll(d.valueList, of(PaperType::Keep));
        if (high)
            d.value = of(PaperType::A4);
        else
            d.valueList.append(of(PaperType::Keep));
    });
}

void SettingManagerBase::followResolution(Resolution dpi, int oldX, bool largeFlatbed, bool customRescaled)
{
    // The unit is not checked here: callers must make sure that the area is in pixels. Both
    // resolutions come in as arguments because the resolution cell may already hold the new value
    // by now.
    const PaperType paper = toEnum<PaperType>(valueOf(W::ScanPaperBox));
    const bool manual = paper == PaperType::Manual;
    const bool custom = isCustom(paper);
    // Going from 300 to 600 dpi gives a ratio of 2, so an area at (100, 50) of 800 x 600 pixels
    // moves to (200, 100) and becomes 1600 x 1200.
    if (manual || (custom && customRescaled)) {
        // Without a real old and new resolution there is nothing to rescale by: keep the numbers.
        const double ratio = (oldX > 0 && dpi.x > 0) ? static_cast<double>(dpi.x) / oldX : 1.0;
        const double x = valueOf(W::StartXSpinBox).toDouble() * ratio;
        const double y = valueOf(W::StartYSpinBox).toDouble() * ratio;
        const double w = valueOf(W::WidthSpinBox).toDouble() * ratio;
        const double h = valueOf(W::HeightSpinBox).toDouble() * ratio;
        // These calls replace whole cells, flags included. A custom paper leaves the position
        // locked while its width and height stay editable; a manual area opens all four.
        setItemData(W::StartXSpinBox, {true, manual, x});
        setItemData(W::StartYSpinBox, {true, manual, y});
        setItemData(W::WidthSpinBox, {true, true, w});
        setItemData(W::HeightSpinBox, {true, true, h});
        editItem(W::RulerWidget, [&](ItemData& d) {
            // The preview is read, changed and written back as a whole, so the source, unit and
            // status it carries survive.
            RulerWidget::PreviewData preview = toPreview(d.value);
            preview.dpi = dpi;
            // The canvas gets whole pixels while the number cells keep the fraction: 101 pixels
            // taken from 300 to 200 dpi are stored as 67.33 and drawn as 67.
            preview.rect = cellvalue::snapped(x, y, w, h);
            d.visible = !custom;
            d.enabled = manual;
            d.value = of(preview);
        });
        return;
    }
    // A fixed paper is measured afresh at the new resolution, not scaled from the old numbers, so
    // repeated changes add up no rounding error. A custom paper also comes this way when
    // customRescaled is false, hence the visibility test below.
    const QSizeF px = getPixel(dpi, paper, largeFlatbed, ScanSrc::Flatbed);
    setItemData(W::StartXSpinBox, {true, false, 0});
    setItemData(W::StartYSpinBox, {true, false, 0});
    setItemData(W::WidthSpinBox, {true, false, px.width()});
    setItemData(W::HeightSpinBox, {true, false, px.height()});
    editItem(W::RulerWidget, [&](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.dpi = dpi;
        preview.rect = QRectF(0, 0, px.width(), px.height());
        d.visible = !custom;
        d.enabled = false;
        d.value = of(preview);
    });
}

bool SettingManagerBase::applyPaperArea(PaperType paper, const PaperAreaRule& rule)
{
    const bool manual = paper == PaperType::Manual;
    const bool custom = isCustom(paper);
    // The clip tool's value follows the paper as well as its enabled flag, so it is switched on as
    // soon as the manual area is chosen.
    setItemData(W::ClipBtn, {true, manual, manual});

    QSizeF size;
    if (manual) {
        // A manual area starts with the size already in the cells. After a paper of 210 x 297 mm
        // the selection begins as 210 x 297 at the origin, ready to be changed.
        size = QSizeF(valueOf(W::WidthSpinBox).toDouble(), valueOf(W::HeightSpinBox).toDouble());
    } else {
        // The size depends on the unit and resolution cells, so both must be up to date before
        // this method is called.
        size = getSize(toEnum<PaperUnit>(valueOf(W::UnitBox)), toResolution(valueOf(W::ScanDpiBox)), paper,
                       rule.largeFlatbed, ScanSrc::Flatbed);
    }
    // The position returns to the origin for every paper, the manual area included, which matches
    // the rectangle given to the canvas below.
    setItemData(W::StartXSpinBox, {true, manual, 0.0});
    setItemData(W::StartYSpinBox, {true, manual, 0.0});
    const bool editable = manual || (custom && rule.customSizeEditable);
    const std::pair<WidgetId, double> sides[] = {{W::WidthSpinBox, size.width()}, {W::HeightSpinBox, size.height()}};
    for (const auto& side : sides) {
        // Only the flag changes for a manual area, since its size was read from these same cells.
        editItem(side.first, [&](ItemData& d) {
            d.enabled = editable;
            if (!manual)
                d.value = side.second;
        });
    }
    setSelectAreaLabelColor(editable);
    editItem(W::RulerWidget, [&](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.rect = QRectF(0, 0, size.width(), size.height());
        // Without setsStatus the canvas keeps the tool it had before.
        if (rule.setsStatus)
            preview.status = manual ? RulerWidget::Select : RulerWidget::Drag;
        d.visible = !(custom && rule.customHidesRuler);
        // Drawing on the canvas is reserved for the manual area, even where a custom paper makes
        // the number boxes editable.
        d.enabled = manual;
        d.value = of(preview);
    });
    return editable;
}

void SettingManagerBase::offer600ForPaper(PaperType paper)
{
    // The resolution is written straight into the cell, without the resolution rule. The caller
    // computes the area afterwards from the new cell. Leaving paper Custom2 offers 600 dpi again
    // but keeps 300 dpi selected.
    editItem(W::ScanDpiBox, [paper](ItemData& d) {
        if (paper == PaperType::Custom2) {
            cellvalue::removeFirst(d.valueList, of(DPI_600));
            d.value = of(DPI_300);
        } else {
            cellvalue::appendIfAbsent(d.valueList, of(DPI_600));
        }
    });
}

// ---- geometry rules ----

void SettingManagerBase::renewSourceData(WidgetId id, QVariant value)
{
    // The base rule stores the source and updates only the canvas and the preview button. Papers,
    // resolutions, splits and merges are adjusted by separate helpers that a family's rule can
    // call.
    const ScanSrc src = toEnum<ScanSrc>(value);
    BASE_LOG_INFO("renewSourceData: %d", static_cast<int>(src));
    editItem(id, [src](ItemData& d) { d.value = of(src); });
    const ImgSplit split = toEnum<ImgSplit>(valueOf(W::ImgSplitBox));
    const MultiType multi = toEnum<MultiType>(valueOf(W::MultiStreamBox));
    editItem(W::RulerWidget, [src](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.src = src;
        d.value = of(preview);
    });
    // A preview scan needs the flatbed, no split and a single output stream; a change to any of
    // these has to revisit this button, as the split and multi-stream rules do.
    setItemData(W::PreviewScanBtn,
                {true, src == ScanSrc::Flatbed && split == ImgSplit::None && multi == MultiType::Single, 0});
}

void SettingManagerBase::renewPaperData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("%s", "");
    const PaperType paper = toEnum<PaperType>(value);
    editItem(id, [paper](ItemData& d) { d.value = of(paper); });
    // This must come before the area is computed: paper Custom2 may move the resolution to 300
    // dpi, and a size in pixels is worked out from the resolution cell.
    offer600ForPaper(paper);
    applyPaperArea(paper, PaperAreaRule{true, true, true, false});
}

void SettingManagerBase::renewDpiData(WidgetId id, QVariant value)
{
    const Resolution res = toResolution(value);
    BASE_LOG_INFO("renewDpiData: %d", res.x);
    // The old resolution has to be read before the next line overwrites the cell. Read later, it
    // would equal the new one and the pixel area would be rescaled by 1.
    const Resolution old = toResolution(valueOf(W::ScanDpiBox));
    editItem(id, [&value](ItemData& d) { d.value = value; });
    withdrawKeepSize(res == DPI_600);
    // Millimetres and inches do not depend on the resolution: a width of 210 mm is 210 at any dpi.
    // Only numbers in pixels have to follow.
    if (toEnum<PaperUnit>(valueOf(W::UnitBox)) != PaperUnit::Pixel)
        return;
    followResolution(res, old.x, true, true);
}

void SettingManagerBase::renewUnitData(WidgetId id, QVariant value)
{
    // Read before the cell is overwritten, because the conversion below needs both the old and the
    // new unit.
    const PaperUnit oldUnit = toEnum<PaperUnit>(valueOf(W::UnitBox));
    const PaperUnit newUnit = toEnum<PaperUnit>(value);
    BASE_LOG_INFO("renewUnitData: %d", static_cast<int>(newUnit));
    editItem(id, [&value](ItemData& d) { d.value = value; });

    const PaperType paper = toEnum<PaperType>(valueOf(W::ScanPaperBox));
    const Resolution res = toResolution(valueOf(W::ScanDpiBox));
    QRectF rect;
    // A manual or custom area is known only by its numbers, so these are converted. Any other
    // paper is looked up again in the new unit.
    if (paper == PaperType::Manual || isCustom(paper)) {
        // Through millimetres; pixels without a resolution cannot be converted: keep the numbers.
        const double from = perMillimetre(oldUnit, res.x);
        const double to = perMillimetre(newUnit, res.x);
        // From inches to pixels at 300 dpi the factor is (300 / 25.4) / (1 / 25.4) = 300, so 8.5
        // inches become 2550 pixels.
        const double factor = (from > 0 && to > 0) ? to / from : 1.0;
        double numbers[4];
        const WidgetId boxes[4] = {W::StartXSpinBox, W::StartYSpinBox, W::WidthSpinBox, W::HeightSpinBox};
        for (int i = 0; i < 4; ++i) {
            numbers[i] = valueOf(boxes[i]).toDouble() * factor;
            // Only the value is replaced: a change of unit does not alter which of the boxes can
            // be edited.
            editItem(boxes[i], [&](ItemData& d) { d.value = numbers[i]; });
        }
        rect = QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
    } else {
        // Without a profile the paper is measured for the smaller flatbed.
        const bool large = m_ability && m_ability->m_hasA3Flatbed;
        const QSizeF size = getSize(newUnit, res, paper, large, ScanSrc::Flatbed);
        editItem(W::StartXSpinBox, [](ItemData& d) { d.value = 0.0; });
        editItem(W::StartYSpinBox, [](ItemData& d) { d.value = 0.0; });
        editItem(W::WidthSpinBox, [&](ItemData& d) { d.value = size.width(); });
        editItem(W::HeightSpinBox, [&](ItemData& d) { d.value = size.height(); });
        rect = QRectF(0, 0, size.width(), size.height());
    }
    editItem(W::RulerWidget, [&](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.rect = rect;
        preview.dpi = res;
        preview.unit = newUnit;
        d.value = of(preview);
    });
}

void SettingManagerBase::renewScanAreaData(WidgetId id, QVariant value)
{
    // Serves whichever area box was edited. Storing the new number first lets the rectangle below
    // be built from all four cells, the changed one included.
    editItem(id, [&value](ItemData& d) { d.value = value; });
    const QVariant paperValue = valueOf(W::ScanPaperBox);
    // An invalid variant cannot be converted to int, so a row without a usable paper stops here
    // instead of being read as some paper type.
    if (!paperValue.canConvert<int>())
        return;
    if (toEnum<PaperType>(paperValue) != PaperType::Manual)
        return;
    const QRectF rect(valueOf(W::StartXSpinBox).toDouble(), valueOf(W::StartYSpinBox).toDouble(),
                      valueOf(W::WidthSpinBox).toDouble(), valueOf(W::HeightSpinBox).toDouble());
    editItem(W::RulerWidget, [&rect](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.rect = rect;
        d.visible = true;
        d.enabled = true;
        d.value = of(preview);
    });
}

void SettingManagerBase::renewSelectArea(WidgetId id, QVariant value)
{
    // The opposite direction of renewScanAreaData: the canvas drives the number boxes. QVariant
    // yields an empty rectangle for a value that holds none, which would set all four numbers to
    // 0.
    const QRectF rect = value.toRectF();
    // The canvas keeps its resolution, unit, source and status; the selection is the new one.
    editItem(id, [&rect](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.rect = rect;
        d = ItemData(true, true, of(preview));
    });
    // The numbers go straight into the cells without the area rule, which would only write the
    // same rectangle back to the canvas.
    editItem(W::StartXSpinBox, [&rect](ItemData& d) { d.value = rect.x(); });
    editItem(W::StartYSpinBox, [&rect](ItemData& d) { d.value = rect.y(); });
    editItem(W::WidthSpinBox, [&rect](ItemData& d) { d.value = rect.width(); });
    editItem(W::HeightSpinBox, [&rect](ItemData& d) { d.value = rect.height(); });
}

void SettingManagerBase::renewIdScanData(WidgetId id, QVariant value)
{
    const bool on = value.toBool();
    BASE_LOG_INFO("renewIdScanData: %d", on ? 1 : 0);
    setItemData(id, {true, true, value});
    // The template's stored parameters, not the values shown before, are what the options return
    // to when the ID scan is switched off. The reference `ip` points into this local copy, so `c`
    // must live until the end of the method.
    const ScanParams c = currentParams();
    const ImgProcParams& ip = c.imgProc;

    editItem(W::ScanSourceBox, [on](ItemData& d) {
        if (on)
            d.value = of(ScanSrc::Flatbed);
        d.enabled = !on;
    });
    // An ID scan always uses the long-edge A5 paper; the paper box is locked meanwhile so that it
    // cannot be changed.
    const PaperType paper = on ? PaperType::A5LongEdge : c.paper;
    editItem(W::ScanPaperBox, [on, paper](ItemData& d) {
        d.value = of(paper);
        d.enabled = !on;
    });

    const bool manual = paper == PaperType::Manual;
    // The template's own numbers serve only a manual area. Every other paper, the ID scan's
    // included, is measured in the current unit and resolution and placed at the origin.
    QRectF area(c.x, c.y, c.width, c.height);
    if (!manual) {
        const QSizeF size = getSize(toEnum<PaperUnit>(valueOf(W::UnitBox)), toResolution(valueOf(W::ScanDpiBox)),
                                    paper, true, ScanSrc::Flatbed);
        area = QRectF(0, 0, size.width(), size.height());
    }
    const double numbers[4] = {area.x(), area.y(), area.width(), area.height()};
    const WidgetId boxes[4] = {W::StartXSpinBox, W::StartYSpinBox, W::WidthSpinBox, W::HeightSpinBox};
    for (int i = 0; i < 4; ++i) {
        editItem(boxes[i], [&](ItemData& d) {
            d.value = numbers[i];
            d.enabled = manual;
        });
    }
    setItemData(W::PreviewScanBtn, {true, !on, 0});
    setItemData(W::ClipBtn, {true, manual, 0});
    editItem(W::RulerWidget, [&](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.rect = area;
        d.enabled = manual;
        d.value = of(preview);
    });

    // The image options: off and locked during an ID scan, the template's choices otherwise.
    auto option = [this](WidgetId box, bool enabled, QVariant v) {
        // Visibility and the offered values stay as they are; only the flag and the value change.
        editItem(box, [&](ItemData& d) {
            d.enabled = enabled;
            d.value = v;
        });
    };
    // Noise removal needs the black-and-white mode as well, so it can stay locked after the ID
    // scan ends.
    option(W::NoiseBox, !on && c.colorMode == ColorMode::BlackWhite,
           on ? of(NoiseOPT::Off) : of(static_cast<NoiseOPT>(ip.noiseSize)));
    option(W::ColorCorrectBox, !on, on ? of(ColorCorrect::Image) : of(static_cast<ColorCorrect>(ip.colorCorrection)));
    option(W::UcrBox, !on, on ? QVariant(false) : of(static_cast<UnderColorRemoval>(ip.wipeColorType)));
    // The scale goes to 100 in both directions; it is not taken from the template.
    option(W::ImageScaleBox, !on, 100);
    option(W::SkipBlankPageBox, !on, on ? false : ip.detectBlankPage);
    option(W::RecogTextDirectBox, !on, on ? false : ip.recogTextDirect);
    option(W::WhiteningBox, !on, on ? false : ip.whitening);
    editItem(W::WhiteningBtn, [&ip](ItemData& d) { d.enabled = ip.whitening; });
    option(W::AutoCropBox, !on, on ? false : ip.autoCut);
    option(W::AutoCorrectBox, !on, on ? false : ip.autoDeskew);
    option(W::ReverseImgBox, !on, on ? false : ip.reverseColor);
    option(W::SideBySideBox, !on, on ? false : ip.sideBySide);
    // Multi-stream output, merge and split exclude one another: each is enabled only while the
    // template's other two are 0. A template with imgMerge 1 therefore keeps multi-stream output
    // and split locked.
    editItem(W::MultiStreamBox, [&](ItemData& d) { d.enabled = !on && ip.imgMerge == 0 && ip.imgSplit == 0; });
    option(W::ImgMergeBox, !on && ip.multiOutput == 0 && ip.imgSplit == 0 && c.source == ScanSrc::Adf,
           on ? of(ImgMerge::None) : of(static_cast<ImgMerge>(ip.imgMerge)));
    editItem(W::MergeSizeBox, [&ip](ItemData& d) { d.visible = ip.imgMerge != 0; });
    option(W::ImgSplitBox, !on && ip.imgMerge == 0 && ip.multiOutput == 0,
           on ? of(ImgSplit::None) : of(static_cast<ImgSplit>(ip.imgSplit)));
    editItem(W::OrientBox, [&ip](ItemData& d) { d.visible = ip.imgSplit != 0; });
}

// ---- image-option rules ----

void SettingManagerBase::renewColorModeData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("renewColorModeData");
    const ColorMode mode = toEnum<ColorMode>(value);
    const bool bw = mode == ColorMode::BlackWhite;
    editItem(id, [&value](ItemData& d) { d.value = value; });
    // Noise removal works only in black and white, so any other mode turns it off as well as
    // locking it.
    editItem(W::NoiseBox, [bw](ItemData& d) {
        d.enabled = bw;
        if (!bw)
            d.value = of(NoiseOPT::Off);
    });
    // Black and white shows the threshold slider in place of the three tone sliders, so exactly
    // one of the two groups is visible.
    for (WidgetId slider : {W::GammaSlider, W::ContrastSlider, W::BrightSlider})
        editItem(slider, [bw](ItemData& d) { d.visible = !bw; });
    editItem(W::ThresholdSlider, [bw](ItemData& d) { d.visible = bw; });

    const ImgSplit split = toEnum<ImgSplit>(valueOf(W::ImgSplitBox));
    const ImgMerge merge = toEnum<ImgMerge>(valueOf(W::ImgMergeBox));
    editItem(W::MultiStreamBox, [&](ItemData& d) {
        d.enabled = (mode == ColorMode::Color || mode == ColorMode::Gray) && split == ImgSplit::None &&
                    merge == ImgMerge::None;
        // The list is built anew for the mode: two outputs for gray, four for colour, and only the
        // single one otherwise. If ColorGray was chosen and the mode becomes gray, it is no longer
        // in the list and the value falls back to Single.
        d.valueList = {of(MultiType::Single)};
        if (mode == ColorMode::Gray)
            d.valueList << of(MultiType::GrayBlackWhite);
        else if (mode == ColorMode::Color)
            d.valueList << of(MultiType::ColorBlackWhite) << of(MultiType::ColorGray)
                        << of(MultiType::ColorGrayBlackWhite);
        if (!cellvalue::holds(d.valueList, d.value))
            d.value = of(MultiType::Single);
    });
    // Runs the multi-stream rule on the value left after the fallback, so that merge, split and
    // preview follow it. It must come after the list has been rebuilt.
    renewImgMultiData(W::MultiStreamBox, valueOf(W::MultiStreamBox));
}

void SettingManagerBase::renewImgMultiData(WidgetId id, QVariant value)
{
    const MultiType multi = toEnum<MultiType>(value);
    BASE_LOG_INFO("renewImgMultiData: %d", static_cast<int>(multi));
    editItem(id, [multi](ItemData& d) { d.value = of(multi); });
    const ScanSrc src = toEnum<ScanSrc>(valueOf(W::ScanSourceBox));
    // The colour rule also ends here, so the ID scan is checked again to keep split and preview
    // locked while it is on.
    const bool idScan = valueOf(W::IdScanBox).toBool();
    const bool single = multi == MultiType::Single;
    editItem(W::ImgMergeBox, [&](ItemData& d) { d.enabled = src == ScanSrc::Adf && single; });
    editItem(W::ImgSplitBox, [&](ItemData& d) { d.enabled = single && !idScan; });
    editItem(W::PreviewScanBtn, [&](ItemData& d) { d.enabled = single && src == ScanSrc::Flatbed && !idScan; });
}

void SettingManagerBase::renewImgMergeData(WidgetId id, QVariant value)
{
    const ImgMerge merge = toEnum<ImgMerge>(value);
    const ColorMode mode = toEnum<ColorMode>(valueOf(W::ScanColorModeBox));
    BASE_LOG_INFO("renewImgMergeData: %d", static_cast<int>(merge));
    const bool none = merge == ImgMerge::None;
    editItem(id, [merge](ItemData& d) { d.value = of(merge); });
    // The size is only hidden, not reset, so the earlier choice is back when a merge is chosen
    // again.
    editItem(W::MergeSizeBox, [none](ItemData& d) { d.visible = !none; });
    // Only colour and gray offer more than one output stream, so ending the merge does not unlock
    // the box in the automatic or black-and-white mode.
    editItem(W::MultiStreamBox, [&](ItemData& d) {
        d.enabled = none && mode != ColorMode::Auto && mode != ColorMode::BlackWhite;
    });
    editItem(W::ImgSplitBox, [none](ItemData& d) { d.enabled = none; });
}

void SettingManagerBase::renewImgSplitData(WidgetId id, QVariant value)
{
    const ImgSplit split = toEnum<ImgSplit>(value);
    BASE_LOG_INFO("renewImgSplitData: %d", static_cast<int>(split));
    const bool none = split == ImgSplit::None;
    editItem(id, [split](ItemData& d) { d.value = of(split); });
    // The page order matters only for a booklet; other splits hide it and leave its value alone.
    editItem(W::OrientBox, [split](ItemData& d) { d.visible = split == ImgSplit::Booklet; });
    const ColorMode mode = toEnum<ColorMode>(valueOf(W::ScanColorModeBox));
    editItem(W::MultiStreamBox, [&](ItemData& d) {
        d.enabled = none && mode != ColorMode::Auto && mode != ColorMode::BlackWhite;
    });
    const ScanSrc src = toEnum<ScanSrc>(valueOf(W::ScanSourceBox));
    editItem(W::ImgMergeBox, [&](ItemData& d) { d.enabled = src == ScanSrc::Adf && none; });
    editItem(W::PreviewScanBtn, [&](ItemData& d) { d.enabled = none && src == ScanSrc::Flatbed; });
    // Booklet split and blank-page skipping exclude each other. This side locks the skip box;
    // renewSkipBlankPageBox withdraws the booklet from the offered splits.
    editItem(W::SkipBlankPageBox, [split](ItemData& d) { d.enabled = split != ImgSplit::Booklet; });
}

void SettingManagerBase::renewSkipBlankPageBox(WidgetId id, QVariant value)
{
    const bool on = value.toBool();
    BASE_LOG_INFO("renewSkipBlankPageBox: %d", on ? 1 : 0);
    setItemData(id, {true, true, value});
    const QVariant source = valueOf(W::ScanSourceBox);
    // With any other source the offered splits are left alone, as they are also when the source
    // cell holds no usable value.
    if (!source.canConvert<int>() || toEnum<ScanSrc>(source) != ScanSrc::AdfDuplex)
        return;
    // The booklet split is offered with the duplex feeder while blank pages are kept, once.
    editItem(W::ImgSplitBox, [on](ItemData& d) {
        if (on)
            cellvalue::removeFirst(d.valueList, of(ImgSplit::Booklet));
        else
            cellvalue::appendIfAbsent(d.valueList, of(ImgSplit::Booklet));
    });
}

void SettingManagerBase::renewSideBySideData(WidgetId id, QVariant value)
{
    const bool on = value.toBool();
    BASE_LOG_INFO("renewSideBySideData: %d", on ? 1 : 0);
    setItemData(id, {true, true, value});
    // Whitening and side by side exclude each other. Whitening is cleared both when this option
    // goes on and when it goes off, which is why its button is disabled in either case.
    editItem(W::WhiteningBox, [on](ItemData& d) {
        d.enabled = !on;
        d.value = false;
    });
    editItem(W::WhiteningBtn, [](ItemData& d) { d.enabled = false; });
}

void SettingManagerBase::renewWhiteningBoxData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("renewWhiteningBoxData: %u", value.toUInt());
    const bool on = value.toBool();
    setItemData(id, {true, true, value});
    // The mirror of renewSideBySideData. Each of the two writes the other's cell directly instead
    // of calling its rule, so they cannot call each other in a loop.
    editItem(W::SideBySideBox, [on](ItemData& d) {
        d.enabled = !on;
        d.value = false;
    });
    editItem(W::WhiteningBtn, [on](ItemData& d) { d.enabled = on; });
}

void SettingManagerBase::renewAdjustBoxData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("renewAdjustBoxData: %u", value.toUInt());
    editItem(id, [&value](ItemData& d) { d.value = value; });
    const AdjustMode mode = toEnum<AdjustMode>(value);
    const bool manual = mode == AdjustMode::Manual;
    // Manual mode takes the template's tones and automatic mode the profile's defaults. Any other
    // mode, or automatic without a profile, leaves these zeros.
    int gamma = 0, brightness = 0, contrast = 0, threshold = 0;
    if (manual) {
        const ImgProcParams ip = currentParams().imgProc;
        gamma = ip.gamma;
        brightness = ip.brightness;
        contrast = ip.contrast;
        threshold = ip.threshold;
    } else if (mode == AdjustMode::Auto && m_ability) {
        gamma = m_ability->getGamma().defValue;
        brightness = m_ability->getBrightness().defValue;
        contrast = m_ability->getContrast().defValue;
        threshold = m_ability->getThreshold().defValue;
    }
    const std::pair<WidgetId, int> sliders[] = {{W::GammaSlider, gamma},
                                                {W::BrightSlider, brightness},
                                                {W::ContrastSlider, contrast},
                                                {W::ThresholdSlider, threshold}};
    // The sliders can be moved only in manual mode. Their visibility is not touched, since the
    // colour mode decides that.
    for (const auto& slider : sliders) {
        editItem(slider.first, [&](ItemData& d) {
            d.value = slider.second;
            d.enabled = manual;
        });
    }
}

// Replaces the whole cell, which also makes it visible and enabled. That suits a control without a
// list of offered values.
void SettingManagerBase::renewCheckBoxData(WidgetId id, QVariant value)
{
    setItemData(id, {true, true, value});
}

void SettingManagerBase::renewSliderData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("renewSliderData: %f", value.toDouble());
    setItemData(id, {true, true, value});
}

void SettingManagerBase::renewWhiteningBtnData(WidgetId id, QVariant value)
{
    setItemData(id, {true, true, value});
}

void SettingManagerBase::renewWhiteningData(WidgetId id, QVariant value)
{
    setItemData(id, {true, true, value});
}

// Changes the value alone: replacing the cell as renewCheckBoxData does would lose the list of
// offered values.
void SettingManagerBase::renewComboBoxData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("renewComboBoxData: %u", value.toUInt());
    editItem(id, [&value](ItemData& d) { d.value = value; });
}

// Keeps the flags of the cell and, unlike renewScanAreaData, does not touch the canvas.
void SettingManagerBase::renewSpinBoxData(WidgetId id, QVariant value)
{
    BASE_LOG_INFO("renewSpinBoxData: %f", value.toDouble());
    editItem(id, [&value](ItemData& d) { d.value = value; });
}

// ---- pieces of the families' source rules ----

void SettingManagerBase::offerPapers(const QVector<QVariant>& papers, const QVariant& fallback)
{
    // The new list goes in before the check, so the paper rule already sees it. The rule is
    // virtual, so a family's own version brings the area and resolution in line with the fallback.
    // Whether the fallback is in the list is not checked.
    editItem(W::ScanPaperBox, [&papers](ItemData& d) { d.valueList = papers; });
    if (!cellvalue::holds(papers, valueOf(W::ScanPaperBox)))
        renewPaperData(W::ScanPaperBox, fallback);
}

void SettingManagerBase::offer1200ForSource(ScanSrc source)
{
    const bool flatbed = source == ScanSrc::Flatbed;
    editItem(W::ScanDpiBox, [flatbed](ItemData& d) {
        if (flatbed)
            cellvalue::appendIfAbsent(d.valueList, of(DPI_1200));
        else
            cellvalue::removeFirst(d.valueList, of(DPI_1200));
    });
    // Read after the edit, so the check uses the shortened list. With 1200 dpi selected, a change
    // to a feeder leaves 1200 in the value until the resolution rule runs; the base rule reads it
    // as the old resolution and scales a manual pixel area by 300 / 1200 = 0.25.
    const ItemData cell = getItemData(W::ScanDpiBox);
    if (!flatbed && !cellvalue::holds(cell.valueList, cell.value))
        renewDpiData(W::ScanDpiBox, of(DPI_300));
}

ImgSplit SettingManagerBase::updateSplitOffer(bool enabled, bool booklet)
{
    // The offer is settled before the value is read back below, so page order and blank-page
    // skipping follow the split that remains. Disabling the box does not clear a split that is
    // still offered.
    editItem(W::ImgSplitBox, [&](ItemData& d) {
        d.enabled = enabled;
        if (booklet)
            cellvalue::appendIfAbsent(d.valueList, of(ImgSplit::Booklet));
        else
            cellvalue::removeFirst(d.valueList, of(ImgSplit::Booklet));
        if (!cellvalue::holds(d.valueList, d.value))
            d.value = of(ImgSplit::None);
    });
    const ImgSplit split = toEnum<ImgSplit>(valueOf(W::ImgSplitBox));
    const bool isBooklet = split == ImgSplit::Booklet;
    editItem(W::OrientBox, [isBooklet](ItemData& d) {
        d.visible = isBooklet;
        if (!isBooklet)
            d.value = of(OriDocSeq::RightToLeft);
    });
    editItem(W::SkipBlankPageBox, [isBooklet](ItemData& d) { d.enabled = !isBooklet; });
    return split;
}

bool SettingManagerBase::updateMergeOffer(ScanSrc source, bool allowed)
{
    const bool feeder = source == ScanSrc::Adf;
    // A feeder that is not allowed to merge only locks the box and keeps its value, so the method
    // can return true while the box is disabled. Any other source clears the merge.
    editItem(W::ImgMergeBox, [&](ItemData& d) {
        d.enabled = feeder && allowed;
        if (!feeder)
            d.value = of(ImgMerge::None);
    });
    const bool merged = toEnum<ImgMerge>(valueOf(W::ImgMergeBox)) != ImgMerge::None;
    editItem(W::MergeSizeBox, [merged](ItemData& d) {
        d.visible = merged;
        // Unlike renewImgMergeData, which only hides the size, this also resets it.
        if (!merged)
            d.value = of(PaperType::A4);
    });
    return merged;
}

void SettingManagerBase::setPreviewSource(ScanSrc source)
{
    // Only the source inside the preview changes; its rectangle, resolution, unit and status are
    // kept, as are the flags of the cell.
    editItem(W::RulerWidget, [source](ItemData& d) {
        RulerWidget::PreviewData preview = toPreview(d.value);
        preview.src = source;
        d.value = of(preview);
    });
}
