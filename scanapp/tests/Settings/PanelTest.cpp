// The settings panel: its opening state, the "* " mark, parameters read from the controls,
// preview requests, the scan-area limits, keys, zoom and the preview page.
#include <QCheckBox>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

#include "Ability/Ability_Velmar.h"
#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "PanelUtil.h"
#include "SettingsTestUtil.h"

using namespace paneltest;
using namespace kovrel;

namespace {

// Checks the settings panel as a user meets it: what it shows on opening, and what clicks and
// typed values do to the marked entry, to the parameters read back from the controls and to the
// scan signal. The tests act on the widgets and then read the result through getParaByWidget(),
// the signal spy or the manager's cells. The area tests first bring the panel to manual selection
// on the flatbed, because the four area boxes are locked otherwise. Limit messages are modal, so
// their answers are queued before the edit that triggers them.
const char* const PhotoTemplate = "照片、图像等";

TEST_F(PanelFixture, OpensOnTheDefaultProfile)
{
    EXPECT_EQ(panel.ability()->getPlatform(), 13);
    EXPECT_EQ(entryText(), QString::fromUtf8(PhotoTemplate));
    EXPECT_EQ(ui->scanTempBox->count(), 5);
    EXPECT_EQ(ui->scanSourceBox->currentText(), QString::fromUtf8("自动"));
    EXPECT_EQ(ui->scanColorModeBox->currentText(), QString::fromUtf8("真彩色"));
    EXPECT_EQ(ui->scanPaperBox->currentText(), QString::fromUtf8("A4 长边"));
    EXPECT_EQ(ui->scanDpiBox->currentData().value<Resolution>(), DPI_300);
    // Merging is locked because the opening source is automatic; the profile's rows that start on
    // source 1 have it usable.
    EXPECT_FALSE(ui->imgMergeBox->isEnabled());
    EXPECT_TRUE(ui->mergeSizeBox->isHidden());
    EXPECT_EQ(ui->settingStackedWidget->currentIndex(), 0);
    EXPECT_EQ(ui->pageStackedWidget->currentIndex(), 0);
    EXPECT_TRUE(ui->basicLine->isVisible());
    EXPECT_FALSE(ui->seniorLine->isVisible());
    EXPECT_DOUBLE_EQ(panel.scaleFactor(), 1.0);
    // At scale 1.0 the view is already at its smallest, so there is nothing to zoom out to.
    EXPECT_FALSE(ui->zoomOutBtn->isEnabled());
    EXPECT_FALSE(ui->clearBtn->isEnabled());
    // Preview is locked with the automatic source; the preview test has to choose the flatbed
    // first.
    EXPECT_FALSE(ui->previewScanBtn->isEnabled());
    EXPECT_FALSE(ui->whiteningBtn->isEnabled());
    EXPECT_FALSE(panel.isTempChanged());
    EXPECT_EQ(panel.getTmpPara(), nullptr);
}

// The mark follows a comparison with the stored template, not a count of edits. Crop on sets it;
// inversion on adds no second one; inversion off leaves it, because crop still differs; crop off
// makes the settings equal again and removes it.
TEST_F(PanelFixture, ChangedMarkComesOnceAndGoes)
{
    openPageOptions();
    const QString name = QString::fromUtf8(PhotoTemplate);
    click(ui->autoCropBox);
    EXPECT_EQ(entryText(), "* " + name);
    EXPECT_TRUE(panel.isTempChanged());
    click(ui->reverseImgBox);
    EXPECT_EQ(entryText(), "* " + name);
    click(ui->reverseImgBox);
    EXPECT_EQ(entryText(), "* " + name);
    click(ui->autoCropBox);
    EXPECT_EQ(entryText(), name);
    EXPECT_FALSE(panel.isTempChanged());
}

TEST_F(PanelFixture, ParametersKeepWhatNoControlShows)
{
    // A template with holes filled and a push flag: no control shows either.
    auto ability = std::make_shared<Ability_Velmar>("RV470LQN", 0);
    ScanTemplate tpl = settingstest::templateWith([](ScanParams& p) {
        p.imgProc.fillHoles = true;
        p.imgProc.halftone = true;
        p.powerOff = true;
    });
    ability->setTemplates({tpl});
    panel.updateAbility(ability);
    // SetUp has already shown the panel, so it is hidden first to go through a fresh showing with
    // the new profile.
    panel.hide();
    ASSERT_TRUE(guitest::showAndWait(&panel));

    // Toggled on and off, the box ends unchecked, yet the stored true must survive: the value is
    // not taken from the box in this state.
    ui->fillHoleBox->setChecked(true);
    ui->fillHoleBox->setChecked(false);
    const ScanTemplate read = panel.getParaByWidget();
    EXPECT_TRUE(read.params.imgProc.fillHoles);
    EXPECT_TRUE(read.params.imgProc.halftone);
    EXPECT_TRUE(read.params.powerOff);
    EXPECT_EQ(QJsonObject(read.params), QJsonObject(tpl.params));
    EXPECT_FALSE(panel.isTempChanged());
}

TEST_F(PanelFixture, WhiteningMarginsOnlyWhileChecked)
{
    openPageOptions();
    click(ui->whiteningBox);
    ASSERT_TRUE(ui->whiteningBtn->isEnabled());
    // Queued before the button is clicked, since the margins view is modal and its handler has to
    // fill it in and confirm it.
    kovrel_testing::ModalAnswerer answerer;
    answerer.then(
        [this](QWidget*) {
            WhiteningView* view = panel.whiteningView();
            view->topBox()->setValue(7);
            view->leftBox()->setValue(9.5);
            QTest::mouseClick(buttonWithText(view, QString::fromUtf8("确定")), Qt::LeftButton);
        },
        "WhiteningView");
    click(ui->whiteningBtn);
    EXPECT_EQ(answerer.pending(), 0);
    WhiteningData margins = panel.getParaByWidget().params.imgProc.whiteningData;
    EXPECT_DOUBLE_EQ(margins.topMargin, 7);
    EXPECT_DOUBLE_EQ(margins.leftMargin, 9.5);

    // This second click unchecks whitening. The margins read back fall to 2.5 on all sides,
    // although 7 and 9.5 were entered.
    click(ui->whiteningBox);
    margins = panel.getParaByWidget().params.imgProc.whiteningData;
    EXPECT_EQ(margins, (WhiteningData{2.5, 2.5, 2.5, 2.5}));
}

TEST_F(PanelFixture, PreviewRequestCarriesTheFlagAndTextLeft)
{
    ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    ASSERT_TRUE(ui->previewScanBtn->isEnabled());
    ScanParams expected = panel.getParaByWidget().params;
    // The text direction is the one field changed by hand, so the comparison shows that the rest
    // is sent as the controls have it. The preview flag is checked on its own.
    expected.oriDirec = OriDirection::Left;
    QTest::mouseClick(ui->previewScanBtn, Qt::LeftButton);
    ASSERT_EQ(scans.count(), 1);
    const ScanParams sent = lastScan();
    EXPECT_TRUE(sent.preview);
    EXPECT_EQ(sent.oriDirec, OriDirection::Left);
    EXPECT_EQ(QJsonObject(sent), QJsonObject(expected));
    EXPECT_TRUE(panel.isVisible());
}

// Manual selection on the flatbed in the given unit ("毫米", "英寸", "像素").
struct AreaFixture : PanelFixture {
    void manual(PaperUnit unit)
    {
        ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
        // The paper is chosen after the source because the papers on offer depend on it; manual
        // selection is not in the automatic source's list.
        ASSERT_TRUE(choose(ui->scanPaperBox, QVariant::fromValue(PaperType::Manual)));
        if (ui->unitBox->currentData().value<PaperUnit>() != unit) {
            ASSERT_TRUE(choose(ui->unitBox, QVariant::fromValue(unit)));
        }
        ASSERT_TRUE(ui->widthDSpinBox->isEnabled());
    }
};

TEST_F(AreaFixture, NarrowManualAreaGrowsToOneInch)
{
    manual(PaperUnit::Millimetre);
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
    // 20 mm is less than one inch, so leaving the box raises the message and puts 25.4 there. The
    // message names both the smallest and the largest area.
    type(ui->widthDSpinBox, "20", ui->startYDSpinBox);
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_DOUBLE_EQ(ui->widthDSpinBox->value(), 25.4);
    ASSERT_EQ(answerer.answeredTexts().size(), 1);
    EXPECT_NE(answerer.answeredTexts().at(0).indexOf(QString::fromUtf8("(25.40毫米, 25.40毫米)")), -1)
        << answerer.answeredTexts().at(0).toStdString();
    EXPECT_NE(answerer.answeredTexts().at(0).indexOf(QString::fromUtf8("(297.00毫米, 432.00毫米)")), -1);
    // The corrected value is what the row holds.
    EXPECT_DOUBLE_EQ(panel.manager()->getItemData(WidgetId::WidthSpinBox).value.toDouble(), 25.4);
    EXPECT_DOUBLE_EQ(panel.getParaByWidget().params.width, 25.4);
}

TEST_F(AreaFixture, PixelsAt300dpiGrowTo300)
{
    manual(PaperUnit::Pixel);
    EXPECT_EQ(ui->widthDSpinBox->getDoubleSpinBox()->decimals(), 0);
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
    // At 300 dpi one inch is 300 pixels, so 200 is too narrow and grows to 300.
    type(ui->widthDSpinBox, "200", ui->startYDSpinBox);
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_DOUBLE_EQ(ui->widthDSpinBox->value(), 300);
}

TEST_F(AreaFixture, WidthUpToTheEdgePasses)
{
    manual(PaperUnit::Millimetre);
    {
        kovrel_testing::ModalAnswerer guard;  // no message expected
        // The area is narrowed first so that the start can move to 10 without passing the edge.
        // Then 10 + 287 = 297 mm just reaches the limit and is accepted.
        type(ui->widthDSpinBox, "100", ui->startYDSpinBox);
        type(ui->startXDSpinBox, "10", ui->startYDSpinBox);
        type(ui->widthDSpinBox, "287", ui->startYDSpinBox);
    }
    EXPECT_DOUBLE_EQ(ui->widthDSpinBox->value(), 287);
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
    // 10 + 287.01 = 297.01 mm is over the edge by a hundredth, so the width is cut back to 287.
    type(ui->widthDSpinBox, "287.01", ui->startYDSpinBox);
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_DOUBLE_EQ(ui->widthDSpinBox->value(), 287);
}

TEST_F(AreaFixture, ReturnNeitherClosesNorScans)
{
    manual(PaperUnit::Millimetre);
    kovrel_testing::ModalAnswerer guard;
    DoubleSpinBox* spin = ui->heightDSpinBox->getDoubleSpinBox();
    clickInto(ui->heightDSpinBox);
    ASSERT_TRUE(spin->hasFocus());
    QTest::keyClick(spin, Qt::Key_Return);
    QTest::keyClick(spin, Qt::Key_Enter);
    QTest::keyClick(&panel, Qt::Key_Return);
    // Anything the keys put in the event queue has to run before the checks, or a late close or
    // scan would go unnoticed.
    kovrel_testing::deliverPendingEvents();
    EXPECT_TRUE(panel.isVisible());
    // 0 is also the result of a rejected dialog, so it proves that nothing closed the panel only
    // together with the visibility check.
    EXPECT_EQ(panel.result(), 0);
    EXPECT_EQ(scans.count(), 0);
}

}  // namespace
