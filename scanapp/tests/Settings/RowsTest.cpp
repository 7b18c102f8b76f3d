// The rows of the settings model: the default profile's five rows cell by cell, the families'
// source, paper and resolution cells, and the base cells of particular templates.
#include <gtest/gtest.h>

#include <memory>

#include "Ability/Ability_A3.h"
#include "Ability/Ability_Tovik.h"
#include "Ability/Ability_Velmar.h"
#include "SettingsTestUtil.h"

using namespace settingstest;
using namespace kovrel;
using W = WidgetId;

namespace {

// Checks the cells that the family managers build from a profile and its templates, without
// showing a panel. A BoundManager joins the manager of one family (11, 13 or 14) with a profile;
// cellAt() reads a cell of a given row, while useTemplates() puts in templates made for the case
// at hand before cell() is read. Most tests are tables whose entries hold the template's settings
// next to the expected choices. The paper helpers return a family's common list with the additions
// for the source appended, and the plain numbers in the tables are cast to the enum in question.
QVector<QVariant> velmarPapers(std::initializer_list<int> extra)
{
    QVector<QVariant> list = listOf<PaperType>({0, 1, 2, 3, 4, 5, 14, 17, 18, 9, 10, 11, 12, 33, 27, 28, 29, 30});
    for (int paper : extra)
        list << of(static_cast<PaperType>(paper));
    return list;
}

// The common list of the A3 family is passed additions by source: 57 and 58 for the flatbed (4),
// 56 for sources 1 and 2, and none for the automatic source (0).
QVector<QVariant> a3Papers(std::initializer_list<int> extra)
{
    QVector<QVariant> list = listOf<PaperType>(
        {0, 1, 2, 3, 4, 5, 9, 10, 11, 29, 30, 28, 33, 34, 27, 7, 8, 24, 25, 31, 26, 14, 15, 16});
    for (int paper : extra)
        list << of(static_cast<PaperType>(paper));
    return list;
}

// Tovik has a much shorter common list. The flatbed adds 57 and 58, sources 1 and 2 add 28 and 26,
// and the automatic source adds nothing.
QVector<QVariant> tovikPapers(std::initializer_list<int> extra)
{
    QVector<QVariant> list = listOf<PaperType>({1, 3, 5, 10, 12, 33, 29});
    for (int paper : extra)
        list << of(static_cast<PaperType>(paper));
    return list;
}

// The default profile, as the panel holds it before any device is chosen.
struct VelmarDefault : ::testing::Test {
    // The test framework builds a new fixture for each test, so rows replaced in one test can't
    // show up in another.
    BoundManager bound{familyManager(13), std::make_shared<Ability_Velmar>("RV470LQN", 0)};
};

struct DefaultRow {
    const char* name;
    int source;
    int colourMode;
    // Follows the row's source: the two rows on source 1 also offer 56, 61 and 63, while the rows
    // on the automatic source have the common list alone.
    QVector<QVariant> papers;
    QVector<QVariant> multiOutputs;
    // True for the rows on source 1 and false for those on the automatic source, where merging is
    // shown but locked.
    bool mergeUsable;
};

TEST_F(VelmarDefault, FiveRowsOfTheFamilyCells)
{
    // Cells that are the same in all five rows are written out in the loop instead of here. The
    // output choices go with the colour mode: {0, 1, 2, 4} in the rows with mode 1 and {0, 3} in
    // those with mode 2.
    const DefaultRow rows[] = {
        {"照片、图像等", 0, 1, velmarPapers({}), listOf<MultiType>({0, 1, 2, 4}), false},
        {"包含文本的文档", 1, 2, velmarPapers({56, 61, 63}), listOf<MultiType>({0, 3}), true},
        {"彩色文档", 1, 1, velmarPapers({56, 61, 63}), listOf<MultiType>({0, 1, 2, 4}), true},
        {"一般用途", 0, 2, velmarPapers({}), listOf<MultiType>({0, 3}), false},
        {"用于OCR的扫描", 0, 2, velmarPapers({}), listOf<MultiType>({0, 3}), false},
    };
    // Fatal, because the loop below reads rows 0 to 4 and must not run on a shorter model.
    ASSERT_EQ(bound.manager->model()->rowCount(), 5);
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(rows[r].name);
        EXPECT_EQ(bound.ability->getTemplate(r).name, QString::fromUtf8(rows[r].name));
        const ScanSrc source = static_cast<ScanSrc>(rows[r].source);
        // An expected cell is written as visible, enabled, value and choices. The two flags are
        // independent: the merge size below is {false, true, ...}, hidden but not locked.
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::ScanSourceBox),
                             {true, true, of(source), listOf<ScanSrc>({0, 4, 5, 6, 1, 2})}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::ScanPaperBox), {true, true, of(PaperType::A4LongEdge), rows[r].papers}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::ScanDpiBox), {true, true, of(DPI_300), dpis({150, 200, 300, 600})}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::MultiStreamBox),
                             {true, true, of(MultiType::Single), rows[r].multiOutputs}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::ImgMergeBox),
                             {true, rows[r].mergeUsable, of(ImgMerge::None), listOf<ImgMerge>({0, 1, 2, 3})}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::MergeSizeBox),
                             {false, true, of(PaperType::A4), listOf<PaperType>({1, 0, 254})}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::ImgSplitBox), {true, true, of(ImgSplit::None), listOf<ImgSplit>({0, 1, 2})}));
        EXPECT_TRUE(sameCell(bound.cellAt(r, W::OrientBox),
                             {false, true, of(OriDocSeq::RightToLeft), listOf<OriDocSeq>({0, 1, 2, 3})}));
        // Only the last template skips blank pages.
        EXPECT_TRUE(sameValue(bound.cellAt(r, W::SkipBlankPageBox).value, r == 4));
    }
}

TEST_F(VelmarDefault, FirstRowBaseCells)
{
    // The slider ranges below are taken from the profile itself, so the test checks that the cell
    // passes them on and repeats no numbers.
    const BaseAbility& a = *bound.ability;
    // The size cells hold A4 on its long edge in pixels at 300 dpi: 297 mm / 25.4 * 300 = 3507.9
    // and 210 mm / 25.4 * 300 = 2480.3, both cut to whole pixels. Where no choices are given, the
    // list keeps its default.
    const struct {
        W id;
        ItemData cell;
    } cells[] = {
        {W::IdScanBox, {true, true, false}},
        {W::UnitBox, {true, true, of(PaperUnit::Pixel), listOf<PaperUnit>({2, 0, 1})}},
        {W::DelTempBtn, {true, false, 0}},
        {W::ScanColorModeBox, {true, true, of(ColorMode::Color), listOf<ColorMode>({0, 1, 2, 3})}},
        {W::OriDirectionBox, {true, true, of(OriDirection::Up), listOf<OriDirection>({1, 2, 3, 4})}},
        {W::FlipDirectionBox, {true, false, of(FlipDirection::Top), listOf<FlipDirection>({1, 3, 4})}},
        {W::StartXSpinBox, {true, false, 0.0}},
        {W::StartYSpinBox, {true, false, 0.0}},
        {W::WidthSpinBox, {true, false, 3507.0}},
        {W::HeightSpinBox, {true, false, 2480.0}},
        {W::CompTypeBox, {false, true, 0}},
        {W::RawDataBox, {true, true, 0}},
        {W::DeviceBtn, {true, false, 0}},
        {W::NoiseBox, {true, false, of(NoiseOPT::Off), listOf<NoiseOPT>({0, 1})}},
        {W::MassConvertBox, {false, true, 0}},
        {W::ColorCorrectBox, {true, true, of(ColorCorrect::ImageText), listOf<ColorCorrect>({2, 1, 3})}},
        {W::FilterBox, {false, true, 0}},
        {W::UcrBox, {true, true, of(UnderColorRemoval::None), listOf<UnderColorRemoval>({0, 1})}},
        {W::ImageScaleBox, {true, true, 100, ints({100, 400})}},
        {W::InitiativeWidget, {false, true, 0}},
        {W::AdjustBox, {true, true, of(AdjustMode::Auto), listOf<AdjustMode>({0, 1})}},
        {W::GammaSlider, {true, false, 10, {of(a.getGamma())}}},
        {W::ContrastSlider, {true, false, 0, {of(a.getContrast())}}},
        {W::BrightSlider, {true, false, 0, {of(a.getBrightness())}}},
        {W::ThresholdSlider, {false, false, 127, {of(a.getThreshold())}}},
        {W::DescreenBox, {false, false, 0}},
        {W::FillHoleBox, {false, false, 0}},
        {W::AutoFillWhite, {false, false, 0}},
        {W::SkipBlankPageBox, {true, true, false}},
        {W::RecogTextDirectBox, {false, true, false}},
        {W::AutoCropBox, {true, true, false}},
        {W::AutoCorrectBox, {true, true, false}},
        {W::ReverseImgBox, {true, true, false}},
        {W::SideBySideBox, {true, true, false}},
        {W::WhiteningBox, {true, true, false}},
        {W::WhiteningBtn, {true, false, 0}},
        {W::WhiteningView, {true, true, of(WhiteningData{2.5, 2.5, 2.5, 2.5})}},
        {W::ClipBtn, {true, false, false}},
        {W::PreviewScanBtn, {true, false, 0}},
    };
    for (const auto& c : cells) {
        // The trace prints the cell's id as a number, since one check in the loop serves the whole
        // table and a failure would not tell which cell it was.
        SCOPED_TRACE(static_cast<int>(c.id));
        EXPECT_TRUE(sameCell(bound.cellAt(0, c.id), c.cell));
    }
    // The canvas cell carries a structure of its own, so it is unpacked and compared field by
    // field instead of through the table.
    RulerWidget::PreviewData preview = previewOf(bound.cellAt(0, W::RulerWidget));
    EXPECT_EQ(preview.dpi, DPI_300);
    EXPECT_EQ(preview.unit, PaperUnit::Pixel);
    EXPECT_EQ(preview.src, ScanSrc::Auto);
    // The rectangle has to agree with the four area cells above: start 0, 0 and size 3507 x 2480
    // in the same unit.
    EXPECT_EQ(preview.rect, QRectF(0, 0, 3507, 2480));
    EXPECT_EQ(preview.status, RulerWidget::Drag);
    EXPECT_TRUE(bound.cellAt(0, W::RulerWidget).visible);
    // Visible but locked: the canvas shows the page, while an area can be drawn only with manual
    // selection.
    EXPECT_FALSE(bound.cellAt(0, W::RulerWidget).enabled);
}

// Platform 11: the feeder models (named with "ZAZ") offer four sources, the others the flatbed
// alone and locked, in every row.
TEST(A3Rows, SourcesFollowTheFeeder)
{
    const struct {
        const char* model;
        QVector<QVariant> sources;
        bool usable;
    } models[] = {
        {"ZAZ3300 series", listOf<ScanSrc>({0, 4, 1, 2}), true},
        {"RV410 series", listOf<ScanSrc>({4}), false},
    };
    for (const auto& model : models) {
        SCOPED_TRACE(model.model);
        // Made anew for each model, because the sources come from the profile and nothing of the
        // previous model may remain.
        BoundManager bound(familyManager(11), std::make_shared<Ability_A3>(model.model, 0));
        ASSERT_EQ(bound.manager->model()->rowCount(), 5);
        for (int r = 0; r < 5; ++r) {
            const ItemData source = bound.cellAt(r, W::ScanSourceBox);
            EXPECT_TRUE(sameList(source.valueList, model.sources)) << "row " << r;
            EXPECT_EQ(source.enabled, model.usable) << "row " << r;
            EXPECT_TRUE(sameList(bound.cellAt(r, W::ScanDpiBox).valueList, dpis({200, 300, 600})));
        }
    }
}

TEST(A3Rows, PapersAndSplitsBySource)
{
    BoundManager bound(familyManager(11), std::make_shared<Ability_A3>("ZAZ3300 series", 0));
    // Split 3 is offered only for source 2, and only while blank pages are kept. The two cases
    // with source 2 differ in that flag alone, so they show that skipping blank pages is what
    // removes the choice.
    const struct {
        int source;
        bool skipBlank;
        QVector<QVariant> papers;
        QVector<QVariant> splits;
    } cases[] = {
        {4, false, a3Papers({57, 58}), listOf<ImgSplit>({0, 1, 2})},
        {1, false, a3Papers({56}), listOf<ImgSplit>({0, 1, 2})},
        {2, false, a3Papers({56}), listOf<ImgSplit>({0, 1, 2, 3})},
        {2, true, a3Papers({56}), listOf<ImgSplit>({0, 1, 2})},
        {0, false, a3Papers({}), listOf<ImgSplit>({0, 1, 2})},
    };
    for (const auto& c : cases) {
        // Joins both inputs into one number, so that the two cases with source 2 read as 20 and 21
        // in a failure.
        SCOPED_TRACE(c.source * 10 + c.skipBlank);
        // Replaces the templates on the same manager, so the lists must be rebuilt from the new
        // template and keep nothing of the case before.
        bound.useTemplates({templateWith([&](ScanParams& p) {
            p.source = static_cast<ScanSrc>(c.source);
            p.imgProc.detectBlankPage = c.skipBlank;
        })});
        EXPECT_TRUE(sameList(bound.cell(W::ScanPaperBox).valueList, c.papers));
        EXPECT_TRUE(sameList(bound.cell(W::ImgSplitBox).valueList, c.splits));
    }
}

TEST(TovikRows, SourcesFollowTheAutomaticDuplex)
{
    // The two models differ in their last source only: 2 for the first, 3 for the second.
    const struct {
        const char* model;
        QVector<QVariant> sources;
    } models[] = {
        {"RV6194LQN series", listOf<ScanSrc>({0, 4, 1, 2})},
        {"RV6190LQN series", listOf<ScanSrc>({0, 4, 1, 3})},
    };
    for (const auto& model : models) {
        SCOPED_TRACE(model.model);
        BoundManager bound(familyManager(14), std::make_shared<Ability_Tovik>(model.model, 0));
        ASSERT_EQ(bound.manager->model()->rowCount(), 5);
        for (int r = 0; r < 5; ++r)
            EXPECT_TRUE(sameList(bound.cellAt(r, W::ScanSourceBox).valueList, model.sources)) << "row " << r;
    }
}

TEST(TovikRows, PapersResolutionsAndSplitsBySource)
{
    BoundManager bound(familyManager(14), std::make_shared<Ability_Tovik>("RV6194LQN series", 0));
    // 1200 dpi is offered on the flatbed (4) alone. The merge size 254 is missing in the case with
    // 600 dpi and present at 300 and 75.
    const struct {
        int source;
        int dpi;
        QVector<QVariant> papers;
        QVector<QVariant> resolutions;
        QVector<QVariant> splits;
        QVector<QVariant> mergeSizes;
    } cases[] = {
        {4, 300, tovikPapers({57, 58}), dpis({75, 150, 300, 600, 1200}), listOf<ImgSplit>({0, 1, 2}),
         listOf<PaperType>({1, 0, 254})},
        {1, 600, tovikPapers({28, 26}), dpis({75, 150, 300, 600}), listOf<ImgSplit>({0, 1, 2}),
         listOf<PaperType>({1, 0})},
        {2, 300, tovikPapers({28, 26}), dpis({75, 150, 300, 600}), listOf<ImgSplit>({0, 1, 2, 3}),
         listOf<PaperType>({1, 0, 254})},
        {0, 75, tovikPapers({}), dpis({75, 150, 300, 600}), listOf<ImgSplit>({0, 1, 2}),
         listOf<PaperType>({1, 0, 254})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        bound.useTemplates({templateWith([&](ScanParams& p) {
            p.source = static_cast<ScanSrc>(c.source);
            // Held constant so that the differences between the cases come from the source and the
            // resolution, not from the paper.
            p.paper = PaperType::A4;
            p.resolution = Resolution(static_cast<unsigned short>(c.dpi));
        })});
        EXPECT_TRUE(sameList(bound.cell(W::ScanPaperBox).valueList, c.papers));
        EXPECT_TRUE(sameList(bound.cell(W::ScanDpiBox).valueList, c.resolutions));
        EXPECT_TRUE(sameList(bound.cell(W::ImgSplitBox).valueList, c.splits));
        EXPECT_TRUE(sameList(bound.cell(W::MergeSizeBox).valueList, c.mergeSizes));
    }
}

TEST(VelmarRows, PapersAndResolutionsBySource)
{
    BoundManager bound(familyManager(13), std::make_shared<Ability_Velmar>("RV470LQN", 0));
    // The resolutions depend on the paper as well as on the source: source 1 with paper 63 stops
    // at 300, whereas the default rows on source 1 with A4 also offer 600. Merge size 254 again
    // drops out at 600 dpi, here with source 5.
    const struct {
        int source;
        int paper;
        int dpi;
        QVector<QVariant> papers;
        QVector<QVariant> resolutions;
        QVector<QVariant> mergeSizes;
    } cases[] = {
        {4, 2, 300, velmarPapers({56, 57, 58}), dpis({150, 200, 300, 600, 1200}), listOf<PaperType>({1, 0, 254})},
        {1, 63, 300, velmarPapers({56, 61, 63}), dpis({150, 200, 300}), listOf<PaperType>({1, 0, 254})},
        {5, 2, 600, velmarPapers({61}), dpis({150, 200, 300, 600}), listOf<PaperType>({1, 0})},
        {6, 2, 300, velmarPapers({61}), dpis({150, 200, 300, 600}), listOf<PaperType>({1, 0, 254})},
        {0, 2, 300, velmarPapers({}), dpis({150, 200, 300, 600}), listOf<PaperType>({1, 0, 254})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        bound.useTemplates({templateWith([&](ScanParams& p) {
            p.source = static_cast<ScanSrc>(c.source);
            p.paper = static_cast<PaperType>(c.paper);
            p.resolution = Resolution(static_cast<unsigned short>(c.dpi));
        })});
        EXPECT_TRUE(sameList(bound.cell(W::ScanPaperBox).valueList, c.papers));
        EXPECT_TRUE(sameList(bound.cell(W::ScanDpiBox).valueList, c.resolutions));
        EXPECT_TRUE(sameList(bound.cell(W::MergeSizeBox).valueList, c.mergeSizes));
    }
}

// Every family: an ID-scan template locks source and paper, preview, merge, split, multi-stream
// output and the image options; the ID-scan box is usable where the profile has ID scan.
TEST(IdScanRows, LockPreviewAndImageOptions)
{
    const std::pair<int, std::shared_ptr<BaseAbility>> families[] = {
        {11, std::make_shared<Ability_A3>("ZAZ3300 series", 0)},
        {13, std::make_shared<Ability_Velmar>("RV470LQN", 0)},
        {14, std::make_shared<Ability_Tovik>("RV6194LQN series", 0)},
    };
    for (const auto& family : families) {
        SCOPED_TRACE(family.first);
        BoundManager bound(familyManager(family.first), family.second);
        bound.useTemplates({templateWith([](ScanParams& p) {
            p.idScan = true;
            // Preview is normally usable on the flatbed, so finding it locked below shows the
            // effect of the ID scan and not of the source.
            p.source = ScanSrc::Flatbed;
        })});
        // Only the enabled flag is checked here, because the lock is what the families share;
        // their values and choices differ.
        for (W id : {W::ScanSourceBox, W::ScanPaperBox, W::NoiseBox, W::ColorCorrectBox, W::UcrBox, W::ImageScaleBox,
                     W::SkipBlankPageBox, W::RecogTextDirectBox, W::AutoCropBox, W::AutoCorrectBox, W::ReverseImgBox,
                     W::SideBySideBox, W::WhiteningBox, W::PreviewScanBtn, W::MultiStreamBox, W::ImgMergeBox,
                     W::ImgSplitBox})
            EXPECT_FALSE(bound.cell(id).enabled) << static_cast<int>(id);
        // The box that turns the ID scan on must stay usable, or there would be no way back out of
        // the mode. The resolution remains free as well.
        EXPECT_TRUE(bound.cell(W::IdScanBox).enabled);
        EXPECT_TRUE(sameValue(bound.cell(W::IdScanBox).value, true));
        EXPECT_TRUE(bound.cell(W::ScanDpiBox).enabled);
    }
}

// Base cells that depend on the paper, colour mode, split, resolution and role of the template.
TEST(BaseRows, CellsFollowTheTemplate)
{
    BoundManager bound(familyManager(13), std::make_shared<Ability_Velmar>("RV470LQN", 0));
    // Puts in a single, newly made template each time, so the edits of one block don't carry over
    // into the next. The parameter is generic because each edit is a lambda of its own type.
    auto row = [&](auto edit) { bound.useTemplates({templateWith(edit)}); };

    // Paper 58: the four boxes, the clip tool and the selection; 61/63: width and height, no
    // canvas; another paper: none.
    const struct {
        int paper;
        bool xy;
        bool wh;
        bool canvasShown;
        bool canvasUsable;
    } papers[] = {{58, true, true, true, true}, {61, false, true, false, false}, {63, false, true, false, false},
                  {2, false, false, true, false}};
    for (const auto& c : papers) {
        SCOPED_TRACE(c.paper);
        row([&](ScanParams& p) {
            p.paper = static_cast<PaperType>(c.paper);
            // Each paper is paired with a source that offers it: 58 belongs to the flatbed, while
            // 61 and 63 are in the list of source 1.
            p.source = c.paper == 58 ? ScanSrc::Flatbed : ScanSrc::Adf;
        });
        EXPECT_EQ(bound.cell(W::StartXSpinBox).enabled, c.xy);
        EXPECT_EQ(bound.cell(W::StartYSpinBox).enabled, c.xy);
        EXPECT_EQ(bound.cell(W::WidthSpinBox).enabled, c.wh);
        EXPECT_EQ(bound.cell(W::HeightSpinBox).enabled, c.wh);
        EXPECT_EQ(bound.cell(W::ClipBtn).enabled, c.xy);
        EXPECT_EQ(bound.cell(W::RulerWidget).visible, c.canvasShown);
        EXPECT_EQ(bound.cell(W::RulerWidget).enabled, c.canvasUsable);
        // Only paper 58 lets the user draw an area. The others leave the canvas in drag mode, even
        // where it is hidden.
        EXPECT_EQ(previewOf(bound.cell(W::RulerWidget)).status, c.xy ? RulerWidget::Select : RulerWidget::Drag);
    }

    // Black and white: threshold shown, the other sliders hidden, noise usable.
    row([](ScanParams& p) { p.colorMode = ColorMode::BlackWhite; });
    // The reverse of the colour template in the base cells, where the threshold is hidden, the
    // other three sliders are shown and noise is locked.
    EXPECT_TRUE(bound.cell(W::ThresholdSlider).visible);
    for (W id : {W::GammaSlider, W::ContrastSlider, W::BrightSlider})
        EXPECT_FALSE(bound.cell(id).visible);
    EXPECT_TRUE(bound.cell(W::NoiseBox).enabled);

    // A split hides the orientation and page-turn choosers with the value 0.
    row([](ScanParams& p) {
        p.imgProc.imgSplit = 1;
        p.source = ScanSrc::AdfDuplex;
    });
    // The value 0 is not among the choices 1 to 4, so a hidden chooser stands for no direction at
    // all. The enabled flag stays true, as hiding is enough.
    EXPECT_TRUE(sameCell(bound.cell(W::OriDirectionBox), {false, true, 0, listOf<OriDirection>({1, 2, 3, 4})}));
    EXPECT_TRUE(sameCell(bound.cell(W::FlipDirectionBox), {false, true, 0, listOf<FlipDirection>({1, 3, 4})}));

    // A merge (or 1200 dpi) turns the text to the left and locks the orientation.
    row([](ScanParams& p) {
        p.imgProc.imgMerge = 1;
        p.source = ScanSrc::Adf;
    });
    // Unlike with a split, the chooser stays visible, so the user sees the forced direction 3 but
    // can't change it.
    EXPECT_TRUE(sameCell(bound.cell(W::OriDirectionBox), {true, false, 3, listOf<OriDirection>({1, 2, 3, 4})}));

    // The scaling range by the length of the resolution; the value is always 100.
    const struct {
        // The case 300 x 600 gets the range of 600, so the second number, the length, decides. The
        // narrow range belongs to 600 alone and not to everything from 600 up: 1200 is back at 100
        // to 400.
        Resolution dpi;
        QVector<QVariant> range;
    } scales[] = {{DPI_300, ints({100, 400})},
                  {DPI_600, ints({25, 200})},
                  {DPI_1200, ints({100, 400})},
                  {Resolution(300, 600), ints({25, 200})},
                  {DPI_150, ints({100, 400})}};
    for (const auto& c : scales) {
        SCOPED_TRACE(c.dpi.y);
        row([&](ScanParams& p) {
            p.resolution = c.dpi;
            // 50 lies inside 25 to 200 but outside 100 to 400. The cell shows 100 in both
            // situations, so the stored scale is ignored and not merely limited to the range.
            p.imgProc.imageScale = 50;
        });
        EXPECT_TRUE(sameCell(bound.cell(W::ImageScaleBox), {true, true, 100, c.range}));
    }

    // Only templates the user saved can be deleted.
    row([](ScanParams&) {});
    EXPECT_FALSE(bound.cell(W::DelTempBtn).enabled);
    // Built without templateWith(), whose edit is handed the scan parameters only; the role
    // belongs to the template itself.
    kovrel::ScanTemplate user = plainTemplate();
    user.role = ScanTemplate::Role::User;
    bound.useTemplates({user});
    EXPECT_TRUE(bound.cell(W::DelTempBtn).enabled);
}

}  // namespace
