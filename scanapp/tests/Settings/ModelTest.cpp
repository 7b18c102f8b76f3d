// The row model itself: rows per template, showing a row in the controls without their value
// signals, cell addresses, row navigation, the rule dispatch and the display texts.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "../Util/LogCapture.h"
#include "Ability/Ability_Velmar.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/CustomSpinBox.h"
#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/OrientWidget.h"
#include "Gui/CustomWidget/Slider.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "Gui/SettingManager/SettingManagerVelmar.h"
#include "SettingsTestUtil.h"

using namespace settingstest;
using namespace kovrel;
using W = WidgetId;

namespace {

// Binds a settings manager for family 13 to a real set of controls. The tests put templates into
// the ability, let the manager turn them into rows, show a row with setRow() and then look at the
// controls or the cells. The reference m points into bound, so bound has to be declared first.
struct ModelFixture : ::testing::Test {
    BoundManager bound{familyManager(13), std::make_shared<Ability_Velmar>("RV470LQN", 0)};
    SettingManagerBase& m = *bound.manager;

    void templates(int count)
    {
        QVector<ScanTemplate> list;
        // The colour mode equals the row number for up to four rows, so the colour box tells which
        // row is shown.
        for (int i = 0; i < count; ++i)
            list << templateWith([i](ScanParams& p) { p.colorMode = static_cast<ColorMode>(i % 4); });
        bound.useTemplates(list);
    }
};

TEST_F(ModelFixture, RowsFollowTheTemplates)
{
    templates(3);
    EXPECT_EQ(m.model()->rowCount(), 3);
    EXPECT_EQ(m.currentRow(), 0);

    bound.ability->setTemplates({});
    // The manager takes over the new template list here, and an empty list leaves no rows. Row 0
    // is then out of range too and is logged like any other bad row.
    m.setAbility(bound.ability);
    EXPECT_EQ(m.model()->rowCount(), 0);
    LogCapture log;
    m.setRow(0);
    EXPECT_NE(log.text().find("outofRange"), std::string::npos);
}

TEST_F(ModelFixture, RowsOutOfRangeChangeNothing)
{
    templates(3);
    // Starts from row 2, so a wrong fall back to row 0 would be noticed.
    m.setRow(2);
    auto* colour = bound.control<CustomComboBox>(W::ScanColorModeBox);
    ASSERT_EQ(colour->currentData().toInt(), 2);
    // The two values just outside the valid rows 0 to 2.
    for (int row : {-1, 3}) {
        LogCapture log;
        m.setRow(row);
        EXPECT_NE(log.text().find("outofRange"), std::string::npos) << row;
        EXPECT_EQ(m.currentRow(), 2);
        EXPECT_EQ(colour->currentData().toInt(), 2);
    }
    // A refused row must not block the next valid one.
    m.setRow(1);
    EXPECT_EQ(colour->currentData().toInt(), 1);
}

// Moving past either end keeps the row; it neither wraps around nor goes out of range.
TEST_F(ModelFixture, NavigationStopsAtTheEnds)
{
    templates(3);
    m.toPrev();
    EXPECT_EQ(m.currentRow(), 0);
    m.toNext();
    m.toNext();
    EXPECT_EQ(m.currentRow(), 2);
    m.toNext();
    EXPECT_EQ(m.currentRow(), 2);
    m.toFirst();
    EXPECT_EQ(m.currentRow(), 0);
}

TEST_F(ModelFixture, ApplyingARowEmitsNoValueSignals)
{
    // The first rows are shown before the spies exist, so the counts cover only the later
    // setAbility() and setRow(1).
    templates(2);
    QSignalSpy check(bound.control<QCheckBox>(W::AutoCropBox), &QCheckBox::toggled);
    QSignalSpy combo(bound.control<CustomComboBox>(W::ScanColorModeBox), &CustomComboBox::curIndexChanged);
    QSignalSpy unit(bound.control<Combobox>(W::UnitBox), &Combobox::currentIndexChanged);
    QSignalSpy area(bound.control<CustomDoubleSpinBox>(W::WidthSpinBox), &CustomDoubleSpinBox::valueChanged);
    QSignalSpy slider(bound.control<CustomSlider>(W::GammaSlider), &CustomSlider::valueChanged);
    QSignalSpy order(bound.control<OrientWidget>(W::OrientBox), &OrientWidget::curIndexChanged);
    QSignalSpy clip(bound.control<QPushButton>(W::ClipBtn), &QPushButton::toggled);

    // Row 1 differs in colour, crop, area, gamma, unit and the clip tool.
    bound.ability->setTemplates({plainTemplate(), templateWith([](ScanParams& p) {
                                     p.colorMode = ColorMode::Gray;
                                     p.imgProc.autoCut = true;
                                     p.imgProc.gamma = 20;
                                     p.paper = PaperType::Manual;
                                     p.unit = PaperUnit::Millimetre;
                                     p.width = 100;
                                 })});
    m.setAbility(bound.ability);
    m.setRow(1);
    EXPECT_TRUE(bound.control<QCheckBox>(W::AutoCropBox)->isChecked());
    EXPECT_EQ(bound.control<CustomSlider>(W::GammaSlider)->value(), 20);
    EXPECT_DOUBLE_EQ(bound.control<CustomDoubleSpinBox>(W::WidthSpinBox)->value(), 100);
    EXPECT_TRUE(bound.control<QPushButton>(W::ClipBtn)->isChecked());
    // Counts cannot be negative, so a sum of 0 means that each of the six controls stayed silent,
    // although the checks above show that values did change.
    EXPECT_EQ(check.count() + combo.count() + unit.count() + area.count() + slider.count() + order.count(), 0);
    // The clip button is the exception: its toggled signal gets through, once, when the manual
    // paper of row 1 switches it on.
    EXPECT_EQ(clip.count(), 1);
}

// A stored value that the list lacks must not be shown as some other entry. Index -1 leaves the
// box without a selection, and its three entries stay.
TEST_F(ModelFixture, ComboWithAValueNotOfferedSelectsNothing)
{
    bound.useTemplates({templateWith([](ScanParams& p) { p.imgProc.colorCorrection = 0; })});
    EXPECT_EQ(bound.control<CustomComboBox>(W::ColorCorrectBox)->currentIndex(), -1);
    EXPECT_EQ(bound.control<CustomComboBox>(W::ColorCorrectBox)->count(), 3);
}

// A cell with a bare number and no range applies its visibility and enabled state only.
TEST_F(ModelFixture, SpinBoxWithoutRangeKeepsRangeAndValue)
{
    auto* scale = bound.control<CustomSpinBox>(W::ImageScaleBox);
    ASSERT_EQ(scale->maximum(), 400);
    scale->setValue(250);
    // 120 would fit into 100 to 400, so a box still at 250 shows that the value was not applied at
    // all, rather than limited by the range.
    m.setItemData(W::ImageScaleBox, {false, false, 120});
    m.setRow(0);
    EXPECT_EQ(scale->minimum(), 100);
    EXPECT_EQ(scale->maximum(), 400);
    EXPECT_EQ(scale->value(), 250);
    EXPECT_TRUE(scale->isHidden());
    EXPECT_FALSE(scale->isEnabled());
}

// The number box shows the slider position divided by ten, so position 1 reads 0.1 and 99 reads
// 9.9. Only the gamma slider is scaled like this.
TEST_F(ModelFixture, GammaShowsTenths)
{
    // The slider holds 1..99, its number box 0.1..9.9.
    auto* gamma = bound.control<CustomSlider>(W::GammaSlider);
    EXPECT_EQ(gamma->slider()->minimum(), 1);
    EXPECT_EQ(gamma->slider()->maximum(), 99);
    EXPECT_DOUBLE_EQ(gamma->spinBox()->minimum(), 0.1);
    EXPECT_DOUBLE_EQ(gamma->spinBox()->maximum(), 9.9);
    EXPECT_DOUBLE_EQ(gamma->spinBox()->value(), 1.0);
    // Another slider keeps whole numbers.
    EXPECT_DOUBLE_EQ(bound.control<CustomSlider>(W::ContrastSlider)->spinBox()->maximum(), 100);
}

// An id has one control at a time. The later mapping takes over, and the control bound before no
// longer follows the cell.
TEST_F(ModelFixture, SecondMappingRebinds)
{
    QCheckBox other;
    m.addMapping(&other, W::AutoCropBox);
    m.setItemData(W::AutoCropBox, {true, true, true});
    m.setRow(0);
    EXPECT_TRUE(other.isChecked());
    EXPECT_FALSE(bound.control<QCheckBox>(W::AutoCropBox)->isChecked());
}

// Without a mapping an id has no column of its own, so reads and writes go to column 0. The write
// of 7 lands there, while column 5, which holds the colour mode, keeps its value.
TEST_F(ModelFixture, UnboundIdsAddressColumnZero)
{
    SettingManagerVelmar unbound;
    unbound.setAbility(bound.ability);
    unbound.setRow(0);
    EXPECT_TRUE(sameCell(unbound.getItemData(W::ScanColorModeBox), ItemData()));
    unbound.setItemData(W::ScanColorModeBox, {false, false, 7});
    EXPECT_TRUE(sameValue(unbound.model()->index(0, 0).data(SettingManagerBase::CellRole).value<ItemData>().value, 7));
    EXPECT_TRUE(sameValue(unbound.model()->index(0, 5).data(SettingManagerBase::CellRole).value<ItemData>().value,
                          of(ColorMode::Color)));
}

TEST_F(ModelFixture, AreaBoxesStepByUnit)
{
    const struct {
        PaperUnit unit;
        double step;
        int decimals;
    } cases[] = {{PaperUnit::Pixel, 1.0, 0}, {PaperUnit::Millimetre, 0.01, 2}, {PaperUnit::Inch, 0.01, 2}};
    // Pixels are whole numbers and step by 1; millimetres and inches step by 0.01 with two
    // decimals. All four area boxes have to follow the unit of the template.
    for (const auto& c : cases) {
        bound.useTemplates({templateWith([&](ScanParams& p) { p.unit = c.unit; })});
        for (W id : {W::StartXSpinBox, W::StartYSpinBox, W::WidthSpinBox, W::HeightSpinBox}) {
            DoubleSpinBox* box = bound.control<CustomDoubleSpinBox>(id)->getDoubleSpinBox();
            EXPECT_DOUBLE_EQ(box->singleStep(), c.step);
            EXPECT_EQ(box->decimals(), c.decimals);
        }
    }
}

// Two separate rules meet in one label: the unit picks the word in brackets, and manual paper
// turns the grey text black.
TEST_F(ModelFixture, CaptionFollowsUnitAndPaper)
{
    auto* caption = bound.control<QLabel>(W::SelectAreaLabel);
    EXPECT_EQ(caption->text(), QString::fromUtf8("选定扫描区域(像素)"));
    EXPECT_EQ(caption->styleSheet(), "color: #A1A5B5;");
    bound.useTemplates({templateWith([](ScanParams& p) {
        p.unit = PaperUnit::Inch;
        p.paper = PaperType::Manual;
    })});
    EXPECT_EQ(caption->text(), QString::fromUtf8("选定扫描区域(英寸)"));
    EXPECT_EQ(caption->styleSheet(), "color: black;");
}

TEST_F(ModelFixture, WhiteningMarginsFallBackTo2_5)
{
    auto* view = bound.control<WhiteningView>(W::WhiteningView);
    m.setItemData(W::WhiteningView, {true, true, of(WhiteningData{4, 5, 6, 7})});
    m.setRow(0);
    EXPECT_EQ(view->value(), (WhiteningData{4, 5, 6, 7}));
    m.setItemData(W::WhiteningView, {true, true, QString("no margins")});
    m.setRow(0);
    EXPECT_EQ(view->value(), (WhiteningData{2.5, 2.5, 2.5, 2.5}));
}

TEST_F(ModelFixture, DispatchLeavesButtonsAlone)
{
    const ItemData clip = bound.cell(W::ClipBtn);
    const ItemData preview = bound.cell(W::PreviewScanBtn);
    // Each id is sent a bool and a number, because the dispatch must ignore both kinds of value
    // for these ids.
    for (int id : {0, 2, 3, 18, 48, 49, 50}) {
        m.renewData(static_cast<WidgetId>(id), true);
        m.renewData(static_cast<WidgetId>(id), 5);
    }
    EXPECT_TRUE(sameCell(bound.cell(W::ClipBtn), clip));
    EXPECT_TRUE(sameCell(bound.cell(W::PreviewScanBtn), preview));
    EXPECT_TRUE(sameCell(bound.cell(W::DelTempBtn), {true, false, 0}));

    // The page order is recorded and shown again.
    m.renewData(W::OrientBox, of(OriDocSeq::BottomToTop));
    // The new order has to come back from the cell when the row is shown again.
    m.setRow(0);
    EXPECT_EQ(bound.control<OrientWidget>(W::OrientBox)->currentData().toInt(), 2);
}

// One sample for each kind of list. An id without display texts, such as the crop check box, gives
// an empty string.
TEST_F(ModelFixture, DisplayTexts)
{
    const struct {
        W id;
        QVariant value;
        const char* text;
    } cases[] = {
        {W::UnitBox, of(PaperUnit::Millimetre), "毫米"},
        {W::ScanSourceBox, of(ScanSrc::Flatbed), "稿台"},
        {W::ScanColorModeBox, of(ColorMode::Gray), "灰度"},
        {W::ScanPaperBox, of(PaperType::A5LongEdge), "A5 长边"},
        {W::MergeSizeBox, of(PaperType::Keep), "保留原大小"},
        {W::MultiStreamBox, of(MultiType::GrayBlackWhite), "灰阶+黑白"},
        {W::ImgSplitBox, of(ImgSplit::Booklet), "小册子拆分"},
        {W::OrientBox, of(OriDocSeq::TopToBottom), "从上到下"},
        {W::OriDirectionBox, 3, "文字向左"},
        {W::AutoCropBox, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.getStr(c.id, c.value), QString::fromUtf8(c.text)) << static_cast<int>(c.id);
    // For the resolution only the presence of a text is checked, not its wording.
    EXPECT_FALSE(m.getStr(W::ScanDpiBox, of(DPI_300)).isEmpty());
}

}  // namespace
