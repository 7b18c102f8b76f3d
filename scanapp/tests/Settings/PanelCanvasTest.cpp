// The settings panel with other devices' profiles, damaged templates, and its canvas: zoom, the
// selection, dragging, the unit, the preview page and the preview prompt.
#include <QCheckBox>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

#include "../Util/LogCapture.h"
#include "Ability/Ability_A3.h"
#include "Ability/Ability_Tovik.h"
#include "Ability/Ability_Velmar.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "Gui/SettingManager/SettingManagerA3.h"
#include "Gui/SettingManager/SettingManagerTovik.h"
#include "Gui/SettingManager/SettingManagerVelmar.h"
#include "PanelUtil.h"
#include "SettingsTestUtil.h"

using namespace paneltest;
using namespace kovrel;

namespace {

// A profile of a family without settings rules.
class Platform12 : public BaseAbility {
public:
    // The single template matters: the template list is not empty, so what sets this profile apart
    // is its platform number alone.
    Platform12() : BaseAbility(0)
    {
        m_platform = 12;
        m_templates = {settingstest::plainTemplate()};
    }
    // Reports failure and leaves both output arguments untouched. The test that uses this class
    // swaps the profile in and checks that the panel keeps the old one, so no push command is
    // parsed here.
    bool parsePushCmd(QByteArray, ScanParams&, Format&) override { return false; }
};

// Collects the entry texts in index order. Joined with "|", they let one comparison cover wording,
// order and number of entries at once; an empty box gives an empty string.
QStringList texts(CustomComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// Puts another device profile behind the panel that PanelFixture has built, so one test can walk
// through several families in the same window.
struct DeviceFixture : PanelFixture {
    void install(std::shared_ptr<BaseAbility> ability)
    {
        // Hiding first makes the later call a real new showing, which is when the panel returns to
        // its first pages. The profile is handed over while the panel is hidden. A failed
        // ASSERT_TRUE leaves only install(), and the calling test runs on.
        panel.hide();
        panel.updateAbility(std::move(ability));
        ASSERT_TRUE(guitest::showAndWait(&panel));
    }
};

// Each step replaces the profile of the same panel, so the test also covers the change from one
// family's manager to the next. The dynamic_cast tells which manager class the panel picked; the
// texts and ruler limits show that its rules reached the widgets.
TEST_F(DeviceFixture, EachFamilyGetsItsRules)
{
    install(std::make_shared<Ability_A3>("ZAZ3300 series", 0));
    EXPECT_NE(dynamic_cast<SettingManagerA3*>(panel.manager()), nullptr);
    EXPECT_EQ(texts(ui->scanSourceBox).join("|"), QString::fromUtf8("自动|稿台|文档进纸器|文档进纸器(自动双面)"));
    // The conversion cuts the fraction off: 297 / 25.4 x 300 is 3507.87, and the ruler ends at
    // 3507, not 3508.
    EXPECT_DOUBLE_EQ(ui->rulerWidget->getMaxHori(), 3507);  // 297 mm at 300 dpi

    install(std::make_shared<Ability_A3>("RV410 series", 0));
    EXPECT_EQ(texts(ui->scanSourceBox).join("|"), QString::fromUtf8("稿台"));
    // With a single source there is nothing to choose, so the box is shown but disabled.
    EXPECT_FALSE(ui->scanSourceBox->isEnabled());

    install(std::make_shared<Ability_Tovik>("RV6190LQN series", 0));
    EXPECT_NE(dynamic_cast<SettingManagerTovik*>(panel.manager()), nullptr);
    EXPECT_EQ(texts(ui->scanSourceBox).join("|"), QString::fromUtf8("自动|稿台|文档进纸器|文档进纸器(手动双面)"));
    EXPECT_DOUBLE_EQ(ui->rulerWidget->getMaxHori(), 2551);  // 216 mm at 300 dpi
    EXPECT_EQ(entryText(), QString::fromUtf8("照片、图像等"));

    install(std::make_shared<Ability_Velmar>("RV470LQN", 3));
    EXPECT_NE(dynamic_cast<SettingManagerVelmar*>(panel.manager()), nullptr);
    EXPECT_EQ(entryText(), QString::fromUtf8("一般用途"));
    EXPECT_EQ(ui->scanColorModeBox->currentText(), QString::fromUtf8("灰度"));
}

// A profile the panel has no manager for, or a null one, must leave everything as it was: same
// profile, same manager, same template list, and widgets that still respond.
TEST_F(DeviceFixture, PlatformWithoutRulesKeepsTheShownProfile)
{
    // Both are taken before the swap. They are compared by identity afterwards, so a manager newly
    // built for the old profile would not pass for the kept one.
    const auto before = panel.ability();
    SettingManagerBase* manager = panel.manager();
    // Capturing has to start before install(), because the error is logged while the profile is
    // being refused.
    LogCapture log;
    install(std::make_shared<Platform12>());
    EXPECT_NE(log.text().find("ERROR"), std::string::npos);
    EXPECT_EQ(panel.ability(), before);
    EXPECT_EQ(panel.manager(), manager);
    EXPECT_EQ(ui->scanTempBox->count(), 5);
    // A null profile is refused in the same way. install() still shows the panel again, so the
    // checks below run on a visible window.
    install(nullptr);
    EXPECT_EQ(panel.ability(), before);
    // Choosing a source goes through the manager, so this shows that the kept manager is still
    // connected to the widgets and not merely still stored.
    EXPECT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    EXPECT_TRUE(ui->previewScanBtn->isEnabled());
}

// A stored template without a resolution shows, previews and scans 300 dpi.
struct ZeroDpiFixture : DeviceFixture {
    // The base SetUp must run first because it prepares the panel that install() works on. The
    // changed template list is set before the profile is handed over, so the panel meets the 0 x 0
    // resolution on its first load.
    void SetUp() override
    {
        DeviceFixture::SetUp();
        auto ability = std::make_shared<Ability_Velmar>("RV470LQN", 0);
        ability->setTemplates({settingstest::templateWith([](ScanParams& p) { p.resolution = Resolution(0, 0); })});
        install(ability);
    }
};

// Follows the replaced resolution along its whole way: the box, the parameters read from the
// widgets, the preview request and the final scan. All four must agree on 300 dpi, or the user
// would see one value and scan with another.
TEST_F(ZeroDpiFixture, PreviewAndScanAt300)
{
    // No answer is planned, since neither the preview nor the scan should raise a dialog here.
    kovrel_testing::ModalAnswerer guard;
    EXPECT_EQ(ui->scanDpiBox->currentData().value<Resolution>(), DPI_300);
    EXPECT_EQ(panel.getParaByWidget().params.resolution, DPI_300);
    ASSERT_TRUE(ui->previewScanBtn->isEnabled());
    QTest::mouseClick(ui->previewScanBtn, Qt::LeftButton);
    // The count is asserted before lastScan() is read, so the values looked at belong to this
    // click. It rises to 2 after the scan button, one request for each click.
    ASSERT_EQ(scans.count(), 1);
    EXPECT_EQ(lastScan().resolution, DPI_300);
    click(ui->scanBtn);
    ASSERT_EQ(scans.count(), 2);
    EXPECT_EQ(lastScan().resolution, DPI_300);
    EXPECT_FALSE(lastScan().preview);
}

TEST_F(ZeroDpiFixture, AreaFollowsTheResolution)
{
    ASSERT_TRUE(choose(ui->scanDpiBox, QVariant::fromValue(DPI_600)));
    // Doubling a width already cut to 3507 would give 7014. The expected 7015 comes from 297 /
    // 25.4 x 600 = 7015.7 with the fraction cut, so the area has to be worked out again from the
    // paper size.
    EXPECT_DOUBLE_EQ(ui->widthDSpinBox->value(), 7015);  // A4 long edge, 297 mm at 600 dpi
    EXPECT_DOUBLE_EQ(ui->heightDSpinBox->value(), 4960);
}

TEST_F(PanelFixture, ZoomSteps)
{
    for (double expected : {1.25, 1.5, 1.75, 2.0}) {
        QTest::mouseClick(ui->zoomInBtn, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(panel.scaleFactor(), expected);
        EXPECT_TRUE(ui->zoomInBtn->isEnabled());
        EXPECT_TRUE(ui->zoomOutBtn->isEnabled());
    }
    QTest::mouseClick(ui->zoomInBtn, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(panel.scaleFactor(), 2.25);
    EXPECT_FALSE(ui->zoomInBtn->isEnabled());
    // The exact product is 751.5. The base width of 334 equals the fixed width of the scroll area,
    // so at factor 1 the ruler fills it from side to side.
    EXPECT_EQ(ui->rulerWidget->width(), 752);  // 334 x 2.25, rounded
    EXPECT_EQ(ui->rulerWidget->status(), RulerWidget::Drag);
    // Four steps take 2.25 down to 1.25. The fifth is clicked separately because it reaches the
    // lower limit, where the button state changes.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(ui->zoomOutBtn, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(panel.scaleFactor(), 1.25);
    QTest::mouseClick(ui->zoomOutBtn, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(panel.scaleFactor(), 1.0);
    EXPECT_FALSE(ui->zoomOutBtn->isEnabled());
    EXPECT_EQ(ui->rulerWidget->width(), 334);
}

TEST_F(PanelFixture, ZoomOutToOneRestoresTheSelectionTool)
{
    // Flatbed and then manual paper bring the panel into the state where the selection tool is
    // switched on. The tests below that work with a selection or the unit start with the same
    // pair.
    ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    ASSERT_TRUE(choose(ui->scanPaperBox, QVariant::fromValue(PaperType::Manual)));
    EXPECT_TRUE(ui->clipBtn->isChecked());
    EXPECT_EQ(ui->rulerWidget->status(), RulerWidget::Select);
    // Enlarging turns the mouse tool from selecting to dragging and releases the clip button.
    // Returning to factor 1 must restore both, since button and ruler status describe the same
    // state.
    QTest::mouseClick(ui->zoomInBtn, Qt::LeftButton);
    EXPECT_FALSE(ui->clipBtn->isChecked());
    EXPECT_EQ(ui->rulerWidget->status(), RulerWidget::Drag);
    QTest::mouseClick(ui->zoomOutBtn, Qt::LeftButton);
    EXPECT_TRUE(ui->clipBtn->isChecked());
    EXPECT_EQ(ui->rulerWidget->status(), RulerWidget::Select);
    // The clip button is checked at this point, so the click releases it and the ruler goes to
    // Drag without any zoom.
    QTest::mouseClick(ui->clipBtn, Qt::LeftButton);
    EXPECT_EQ(ui->rulerWidget->status(), RulerWidget::Drag);
}

TEST_F(PanelFixture, SelectionOnTheCanvasFillsTheAreaBoxes)
{
    ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    ASSERT_TRUE(choose(ui->scanPaperBox, QVariant::fromValue(PaperType::Manual)));
    kovrel_testing::ModalAnswerer guard;  // no message for the canvas
    // The signal is emitted directly, which gives exact coordinates without simulated mouse moves.
    // The width of 120 lies below the smallest allowed one and is raised to 300; the position and
    // the height of 1000 stay as sent.
    emit ui->rulerWidget->resizeSelectRectSign(QRectF(30, 40, 120, 1000));
    EXPECT_DOUBLE_EQ(ui->startXDSpinBox->value(), 30);
    EXPECT_DOUBLE_EQ(ui->widthDSpinBox->value(), 300);  // one inch at 300 dpi
    EXPECT_DOUBLE_EQ(ui->heightDSpinBox->value(), 1000);
    // The raised width must reach the model and the ruler's own rectangle too, not just the box.
    // Otherwise the canvas would go on showing 120 while the scan used 300.
    EXPECT_DOUBLE_EQ(panel.manager()->getItemData(WidgetId::WidthSpinBox).value.toDouble(), 300);
    EXPECT_EQ(settingstest::previewOf(panel.manager()->getItemData(WidgetId::RulerWidget)).rect,
              QRectF(30, 40, 300, 1000));
    // The leading star marks a template whose settings differ from the stored ones; a change made
    // on the canvas counts like one made in a box.
    EXPECT_TRUE(entryText().startsWith("* "));

    // A move carries only the new top left corner. Both start boxes follow it, and the value read
    // back for scanning shows the same y.
    emit ui->rulerWidget->moveSelectRectSign(QPointF(50, 60));
    EXPECT_DOUBLE_EQ(ui->startXDSpinBox->value(), 50);
    EXPECT_DOUBLE_EQ(ui->startYDSpinBox->value(), 60);
    EXPECT_DOUBLE_EQ(panel.getParaByWidget().params.y, 60);
}

TEST_F(PanelFixture, UnitChangeConvertsAndRelabels)
{
    ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    ASSERT_TRUE(choose(ui->scanPaperBox, QVariant::fromValue(PaperType::Manual)));
    ASSERT_TRUE(choose(ui->unitBox, QVariant::fromValue(PaperUnit::Inch)));
    EXPECT_EQ(ui->selectAreaLabel->text(), QString::fromUtf8("选定扫描区域(英寸)"));
    EXPECT_EQ(ui->widthDSpinBox->getDoubleSpinBox()->decimals(), 2);
    // 3507 / 300 is exactly 11.69. The tolerance is half of the last of the two decimals shown.
    EXPECT_NEAR(ui->widthDSpinBox->value(), 11.69, 0.005);  // 3507 pixels at 300 dpi
    EXPECT_DOUBLE_EQ(ui->rulerWidget->getMaxHori(), 11.69);
    // Going back to pixels has to undo the label and the decimals as well, because pixel values
    // are shown as whole numbers.
    ASSERT_TRUE(choose(ui->unitBox, QVariant::fromValue(PaperUnit::Pixel)));
    EXPECT_EQ(ui->selectAreaLabel->text(), QString::fromUtf8("选定扫描区域(像素)"));
    EXPECT_EQ(ui->widthDSpinBox->getDoubleSpinBox()->decimals(), 0);
    EXPECT_EQ(ui->unitBox->currentText(), QString::fromUtf8("像素"));
}

TEST_F(PanelFixture, DraggingTheCanvasScrolls)
{
    QTest::mouseClick(ui->zoomInBtn, Qt::LeftButton);
    QTest::mouseClick(ui->zoomInBtn, Qt::LeftButton);
    // The scroll bars get their new ranges through events that are still waiting after the clicks;
    // without this the maximum could still be the old one.
    kovrel_testing::deliverPendingEvents();
    QScrollBar* horizontal = ui->scrollArea->horizontalScrollBar();
    QScrollBar* vertical = ui->scrollArea->verticalScrollBar();
    // At factor 1.5 the ruler is 501 wide in a view of 334, which leaves about 167 to scroll. A
    // scroll bar cuts values to its range, so a smaller maximum would spoil the starting value of
    // 100.
    ASSERT_GT(horizontal->maximum(), 100);
    horizontal->setValue(100);
    vertical->setValue(100);
    // The content follows the pointer, so the bars move against it: 100 - 30 = 70 sideways and 100
    // + 20 = 120 down.
    emit ui->rulerWidget->moveToSign(QPoint(30, -20));
    EXPECT_EQ(horizontal->value(), 70);
    EXPECT_EQ(vertical->value(), 120);
}

// A 4 x 2 RGB page as a preview scan delivers it.
void showPreviewPage(SettingWidget& panel)
{
    auto info = std::make_shared<ImageInfo>();
    info->width = 4;
    info->height = 2;
    // Four pixels of three bytes each, with no padding at the end of the line.
    info->bytesPerLine = 12;
    info->colorMode = ColorMode::Color;
    // The buffer must match the description: 12 bytes per line x 2 lines = 24 bytes, all with the
    // same middle value.
    panel.updatePreviewImg(info, std::make_shared<QByteArray>(24, char(0x80)));
}

TEST_F(PanelFixture, PreviewPageAndClearing)
{
    showPreviewPage(panel);
    EXPECT_TRUE(ui->rulerWidget->getIsPreview());
    EXPECT_TRUE(ui->clearBtn->isEnabled());
    {
        // The inner block ends this answerer before the next one is set up, so the two planned
        // answers cannot mix.
        kovrel_testing::ModalAnswerer answerer;
        // The answer is planned before the click, because the click opens a modal dialog and
        // returns only once that is closed.
        answerer.thenClick(QString::fromUtf8("取消"), "MessageBox");
        QTest::mouseClick(ui->clearBtn, Qt::LeftButton);
        // value(0) gives an empty text when no dialog was answered, so the check then fails
        // instead of reading past the end of the list.
        EXPECT_NE(answerer.answeredTexts().value(0).indexOf(QString::fromUtf8("预览图像会被清除")), -1);
    }
    EXPECT_TRUE(ui->rulerWidget->getIsPreview());
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
    QTest::mouseClick(ui->clearBtn, Qt::LeftButton);
    EXPECT_FALSE(ui->rulerWidget->getIsPreview());
    EXPECT_FALSE(ui->clearBtn->isEnabled());
}

// With a preview on the canvas, a change of colour or resolution makes it outdated and the panel
// asks whether to scan again. Either answer removes the old page; only agreeing sends a new
// preview request.
TEST_F(PanelFixture, PreviewPromptAfterColourOrResolutionChanges)
{
    {
        kovrel_testing::ModalAnswerer guard;  // no preview shown: no question
        // Also sets the starting point: the box is on grey now, so choosing colour further down is
        // a real change.
        ASSERT_TRUE(choose(ui->scanColorModeBox, QVariant::fromValue(ColorMode::Gray)));
    }
    ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    showPreviewPage(panel);
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(QString::fromUtf8("取消"), "MessageBox");
        ASSERT_TRUE(choose(ui->scanColorModeBox, QVariant::fromValue(ColorMode::Color)));
        // Nothing pending means the planned answer was used, so the question did appear.
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_NE(answerer.answeredTexts().value(0).indexOf(QString::fromUtf8("要重新扫描吗")), -1);
    }
    EXPECT_FALSE(ui->rulerWidget->getIsPreview());
    EXPECT_EQ(scans.count(), 0);

    // The page has to be shown again, since declining the question has already removed the first
    // one.
    showPreviewPage(panel);
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
    ASSERT_TRUE(choose(ui->scanDpiBox, QVariant::fromValue(DPI_600)));
    EXPECT_EQ(answerer.pending(), 0);
    ASSERT_EQ(scans.count(), 1);
    EXPECT_TRUE(lastScan().preview);
    // The request must carry the newly chosen resolution, so the box value has to be taken over
    // before the scan is sent. The canvas stays empty afterwards because no page is delivered in
    // this test.
    EXPECT_EQ(lastScan().resolution, DPI_600);
    EXPECT_FALSE(ui->rulerWidget->getIsPreview());
}

TEST_F(PanelFixture, ClosingDropsTheMarkAndThePreview)
{
    click(ui->idScanBox);
    // Makes sure that the mark is really set before closing; otherwise its absence at the end
    // would prove nothing.
    ASSERT_TRUE(panel.isTempChanged());
    showPreviewPage(panel);
    QTest::mouseClick(panel.findChild<QPushButton*>(), Qt::LeftButton);  // the first button: close
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.isTempChanged());
    EXPECT_FALSE(ui->rulerWidget->getIsPreview());
}

// Every bound option reaches the settings model.
TEST_F(PanelFixture, CheckBoxesReachTheModel)
{
    // Pairs each check box with the id its value has in the manager, so a box bound to the wrong
    // id fails under its own name.
    const std::pair<QCheckBox*, WidgetId> boxes[] = {
        {ui->rawDataBox, WidgetId::RawDataBox},         {ui->skipBlankPageBox, WidgetId::SkipBlankPageBox},
        {ui->autoCropBox, WidgetId::AutoCropBox},       {ui->autoCorrectBox, WidgetId::AutoCorrectBox},
        {ui->reverseImgBox, WidgetId::ReverseImgBox},   {ui->sideBySideBox, WidgetId::SideBySideBox},
        {ui->whiteningBox, WidgetId::WhiteningBox},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.first->objectName().toStdString());
        // A box can only be clicked while its page is in front. The raw data box is on the basic
        // page, the others among the page options.
        if (box.second != WidgetId::RawDataBox)
            openPageOptions();
        else
            click(ui->basicSetUpBtn);
        // The starting state is read, not assumed, so the defaults may differ from box to box. The
        // second click restores it, and each box is tested with the others at their original
        // values.
        const bool before = box.first->isChecked();
        click(box.first);
        EXPECT_EQ(panel.manager()->getItemData(box.second).value.toBool(), !before);
        click(box.first);
        EXPECT_EQ(panel.manager()->getItemData(box.second).value.toBool(), before);
    }
    // After every box is back at its first state the template no longer counts as changed. The
    // mark therefore depends on the current values, not on whether anything was ever clicked.
    EXPECT_FALSE(panel.isTempChanged());
}

TEST_F(PanelFixture, DropDownsReachTheModel)
{
    // Brings the advanced page to the front before the choices are made.
    click(ui->seniorSetUpBtn);
    const struct {
        CustomComboBox* box;
        WidgetId id;
        QVariant value;
    } boxes[] = {
        {ui->colorCorrectBox, WidgetId::ColorCorrectBox, QVariant::fromValue(ColorCorrect::Text)},
        {ui->ucrBox, WidgetId::UcrBox, QVariant::fromValue(UnderColorRemoval::Main)},
        {ui->adjustBox, WidgetId::AdjustBox, QVariant::fromValue(AdjustMode::Manual)},
        {ui->scanColorModeBox, WidgetId::ScanColorModeBox, QVariant::fromValue(ColorMode::BlackWhite)},
        {ui->noiseBox, WidgetId::NoiseBox, QVariant::fromValue(NoiseOPT::On)},
    };
    for (const auto& c : boxes) {
        SCOPED_TRACE(c.box->objectName().toStdString());
        // Stops at the first entry that cannot be chosen, as the checks after the loop need all
        // five choices in place.
        ASSERT_TRUE(choose(c.box, c.value));
        EXPECT_TRUE(settingstest::sameValue(panel.manager()->getItemData(c.id).value, c.value));
    }
    // Black and white shows the threshold slider; manual adjustment lets it move.
    EXPECT_TRUE(ui->thresholdSlider->isVisibleTo(&panel));
    // Depends on two rows of the table together: black and white selects this slider instead of
    // gamma, and manual adjustment enables it.
    EXPECT_TRUE(ui->thresholdSlider->isEnabled());
    EXPECT_FALSE(ui->gammaSlider->isVisibleTo(&panel));
    // Reads the choices back as scan parameters, where they are plain numbers: noise On becomes
    // size 1, colour correction Text becomes 3 and manual adjustment becomes 1.
    const ScanParams read = panel.getParaByWidget().params;
    EXPECT_EQ(read.colorMode, ColorMode::BlackWhite);
    EXPECT_EQ(read.imgProc.noiseSize, 1);
    EXPECT_EQ(read.imgProc.colorCorrection, 3);
    EXPECT_EQ(read.imgProc.manualAdj, 1);
}

}  // namespace
