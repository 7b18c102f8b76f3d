// Built-in scan templates of the family capability profiles.
#include "Ability/DefaultTemplates.h"

#include <cmath>

#include "Common/PaperGeometry.h"
#include "Util/Translate.h"

namespace kovrel {

namespace {

// Builds two lists of ready-made scan templates from constant tables, one template per row and in
// row order. Both builders pass each row through templateOfRow for the name, role, source, colour
// mode and resolution, then fill in the paper, unit and image-processing values that their list
// has in common. Nothing is kept between calls, so each call looks the names up again and returns
// a new list.
struct TemplateRow {
    int nameKey;
    ScanSrc feederSource;
    ColorMode colorMode;
    bool detectBlankPage;
};

// Text keys: 4 "照片、图像等", 5 "包含文本的文档", 6 "彩色文档", 7 "一般用途", 347 "用于OCR的扫描".
constexpr TemplateRow StandardRows[] = {
    {4, ScanSrc::Auto, ColorMode::Color, false},
    {5, ScanSrc::Adf, ColorMode::Gray, false},
    {6, ScanSrc::Adf, ColorMode::Color, false},
    {7, ScanSrc::Auto, ColorMode::Gray, false},
    {347, ScanSrc::Auto, ColorMode::Gray, true},
};

constexpr TemplateRow FendalRows[] = {
    {4, ScanSrc::Auto, ColorMode::Color, false},
    {6, ScanSrc::Adf, ColorMode::Color, false},
    {5, ScanSrc::Adf, ColorMode::Gray, false},
    {7, ScanSrc::Auto, ColorMode::Gray, false},
};

// A default template named after the row, with its colour mode at 300 dpi from the given source.
ScanTemplate templateOfRow(const TemplateRow& row, ScanSrc source)
{
    ScanTemplate tpl;
    tpl.name = GetStr(static_cast<StrEnum>(row.nameKey));
    tpl.role = ScanTemplate::Role::Default;
    tpl.params.source = source;
    tpl.params.colorMode = row.colorMode;
    tpl.params.resolution = DPI_300;
    return tpl;
}

}  // namespace

QVector<ScanTemplate> standardTemplates(bool feeder, PaperType paper, bool withDirections)
{
    // Looked up once with Flatbed whatever feeder says, so the area depends on the paper alone and
    // is the same for each row.
    const ScanArea area = GetScanArea(paper, PaperUnit::Pixel, DPI_300, false, ScanSrc::Flatbed);
    QVector<ScanTemplate> list;
    for (const TemplateRow& row : StandardRows) {
        ScanTemplate tpl = templateOfRow(row, feeder ? row.feederSource : ScanSrc::Flatbed);
        ScanParams& p = tpl.params;
        p.paper = paper;
        p.unit = PaperUnit::Pixel;
        // trunc drops the fraction instead of rounding: a width of 2480.9 becomes 2480, so the
        // size does not grow past the computed area.
        p.x = std::trunc(area.x);
        p.y = std::trunc(area.y);
        p.width = std::trunc(area.width);
        p.height = std::trunc(area.height);
        if (withDirections) {
            p.oriDirec = OriDirection::Up;
            p.flipDirec = FlipDirection::Top;
        }
        p.imgProc.gamma = 10;
        p.imgProc.threshold = 127;
        p.imgProc.colorCorrection = 2;
        p.imgProc.imageScale = 100;
        // Stays A4 whatever paper was passed in.
        p.imgProc.imgMergeSize = static_cast<int>(PaperType::A4);
        p.imgProc.whiteningData = WhiteningData{2.5, 2.5, 2.5, 2.5};
        p.imgProc.detectBlankPage = row.detectBlankPage;
        list.append(tpl);
    }
    return list;
}

QVector<ScanTemplate> fendalTemplates()
{
    QVector<ScanTemplate> list;
    for (const TemplateRow& row : FendalRows) {
        // There is no flatbed variant here: the row's own source is used as it stands.
        ScanTemplate tpl = templateOfRow(row, row.feederSource);
        ScanParams& p = tpl.params;
        p.paper = PaperType::A3;
        p.unit = PaperUnit::Millimetre;
        p.multiFeed = true;
        p.imgProc.gamma = 10;
        p.imgProc.threshold = 180;
        p.imgProc.imageScale = 100;
        p.imgProc.whiteningData = WhiteningData{15, 15, 15, 15};
        list.append(tpl);
    }
    return list;
}

}  // namespace kovrel
