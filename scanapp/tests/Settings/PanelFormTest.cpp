// The settings panel's form: object names and classes, sizes, fixed texts, styles, the window
// set-up and the device sub-page.
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/CustomSpinBox.h"
#include "Gui/CustomWidget/OrientWidget.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "Gui/CustomWidget/SpinBox.h"
#include "Gui/SettingWidgetStyle.h"
#include "PanelUtil.h"

using namespace paneltest;

namespace {

// Looks up every widget by its object name and compares its class. Style sheets and findChild()
// rely on these names, so renaming a widget can break them without a compile error.
TEST_F(PanelFixture, ObjectsByNameAndClass)
{
    // The class column holds what Qt's meta-object reports, which is the nearest class declared
    // with Q_OBJECT. A subclass with its own Q_OBJECT in place of a listed class would therefore
    // fail.
    const struct {
        const char* name;
        const char* className;
    } objects[] = {
        {"centralWidget", "QWidget"},           {"previewArea", "QWidget"},
        {"previewWidget", "QWidget"},           {"scrollArea", "QScrollArea"},
        {"rulerWidget", "RulerWidget"},         {"controlWidget", "QWidget"},
        {"unitBox", "Combobox"},                {"clipBtn", "QPushButton"},
        {"zoomInBtn", "QPushButton"},           {"zoomOutBtn", "QPushButton"},
        {"clearBtn", "QPushButton"},            {"paramArea", "QScrollArea"},
        {"scrollAreaWidgetContents", "QWidget"}, {"scanTempBox", "CustomComboBox"},
        {"saveTempBtn", "QPushButton"},         {"delTempBtn", "QPushButton"},
        {"navigationWidget", "QWidget"},        {"basicSetUpBtn", "QPushButton"},
        {"seniorSetUpBtn", "QPushButton"},      {"basicLine", "QLabel"},
        {"seniorLine", "QLabel"},               {"settingStackedWidget", "QStackedWidget"},
        {"BaseSettingPage", "QWidget"},         {"scanSourceBox", "CustomComboBox"},
        {"scanColorModeBox", "CustomComboBox"}, {"scanDpiBox", "CustomComboBox"},
        {"scanPaperBox", "CustomComboBox"},     {"oriDirectionBox", "CustomComboBox"},
        {"flipDirectionBox", "CustomComboBox"}, {"scanAreaWidget", "QWidget"},
        {"selectAreaLabel", "QLabel"},          {"startXDSpinBox", "CustomDoubleSpinBox"},
        {"startYDSpinBox", "CustomDoubleSpinBox"}, {"widthDSpinBox", "CustomDoubleSpinBox"},
        {"heightDSpinBox", "CustomDoubleSpinBox"}, {"compTypeBox", "CustomComboBox"},
        {"idScanBox", "QCheckBox"},             {"rawDataBox", "QCheckBox"},
        {"advancedPage", "QWidget"},            {"imgProcessBtn", "QPushButton"},
        {"pageProcessBtn", "QPushButton"},      {"deviceBtn", "QPushButton"},
        {"pageStackedWidget", "QStackedWidget"}, {"imageView", "QWidget"},
        {"noiseBox", "CustomComboBox"},         {"massConvertBox", "CustomComboBox"},
        {"colorCorrectBox", "CustomComboBox"},  {"filterBox", "CustomComboBox"},
        {"ucrBox", "CustomComboBox"},           {"initiativeWidget", "QWidget"},
        {"initiativeLabel", "QLabel"},          {"initiativeBox", "QSpinBox"},
        {"imageScaleBox", "CustomSpinBox"},     {"adjustBox", "CustomComboBox"},
        {"gammaSlider", "CustomSlider"},        {"contrastSlider", "CustomSlider"},
        {"brightSlider", "CustomSlider"},       {"thresholdSlider", "CustomSlider"},
        {"descreenBox", "QCheckBox"},           {"fillHoleBox", "QCheckBox"},
        {"autoFillWhite", "QCheckBox"},         {"pageView", "QWidget"},
        {"skipBlankPageBox", "QCheckBox"},      {"autoCropBox", "QCheckBox"},
        {"reverseImgBox", "QCheckBox"},         {"recogTextDirectBox", "QCheckBox"},
        {"autoCorrectBox", "QCheckBox"},        {"sideBySideBox", "QCheckBox"},
        {"whiteningBox", "QCheckBox"},          {"whiteningBtn", "QPushButton"},
        {"multiStreamBox", "CustomComboBox"},   {"imgMergeBox", "CustomComboBox"},
        {"mergeSizeBox", "CustomComboBox"},     {"imgSplitBox", "CustomComboBox"},
        {"orientWidget", "QWidget"},            {"orientBox", "OrientWidget"},
        {"infoWidget", "QWidget"},              {"deviceView", "QWidget"},
        {"energyConservationBox", "QSpinBox"},  {"powerOffBox", "QCheckBox"},
        {"powerOffSpinBox", "QSpinBox"},        {"checkRepetitionBox", "QCheckBox"},
        {"label", "QLabel"},                    {"scanBtn", "QPushButton"},
        {"previewScanBtn", "QPushButton"},      {"defaultBtn", "QPushButton"},
        {"correctBtn", "QPushButton"},
    };
    // The form is the parent of the central widget. Searching from there, and not from the panel,
    // leaves out the frame around it.
    QWidget* root = ui->centralWidget->parentWidget();
    EXPECT_EQ(root->objectName(), "SettingWidget");
    for (const auto& o : objects) {
        QWidget* widget = root->findChild<QWidget*>(o.name);
        // Must be fatal, since the next line uses the pointer.
        ASSERT_NE(widget, nullptr) << o.name;
        EXPECT_STREQ(widget->metaObject()->className(), o.className) << o.name;
    }
    // Being found by name is not enough for these two: they have to be the widgets their scroll
    // areas actually scroll, or the scroll bars would have no effect on them.
    EXPECT_EQ(ui->scrollArea->widget(), ui->rulerWidget);
    EXPECT_EQ(ui->paramArea->widget(), ui->scrollAreaWidgetContents);
}

// Pins the window set-up and the sizes the layout is built on. Changing one size usually means
// checking its neighbours, as several of them add up.
TEST_F(PanelFixture, WindowAndSizes)
{
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    // A panel that has never been shown, so the modality it reports comes from its own
    // construction and not from the way the fixture shows its window.
    SettingWidget fresh;
    EXPECT_EQ(fresh.windowModality(), Qt::ApplicationModal);
    // Frame and form have the same width, while the frame is 600 - 552 = 48 pixels higher than the
    // form.
    EXPECT_EQ(panel.findChild<QFrame*>("frame")->size(), QSize(742, 600));
    EXPECT_EQ(ui->centralWidget->parentWidget()->size(), QSize(742, 552));
    const struct {
        QWidget* widget;
        QSize size;
    } fixed[] = {
        {ui->previewArea, {372, 488}},  {ui->previewWidget, {334, 488}}, {ui->scrollArea, {334, 440}},
        {ui->controlWidget, {334, 36}}, {ui->unitBox, {120, 32}},         {ui->clipBtn, {32, 32}},
        {ui->zoomInBtn, {32, 32}},      {ui->clearBtn, {32, 32}},         {ui->paramArea, {370, 480}},
        {ui->basicSetUpBtn, {56, 22}},  {ui->basicLine, {20, 4}},         {ui->initiativeWidget, {98, 56}},
        {ui->imageScaleBox, {169, 32}}, {ui->scanBtn, {120, 32}},         {ui->correctBtn, {120, 32}},
        {ui->powerOffSpinBox, {169, 32}},
    };
    // A widget has a fixed size when its minimum and maximum are equal, so both are compared with
    // the same value. Checking size() alone would also accept a widget that can still be
    // stretched.
    for (const auto& f : fixed) {
        EXPECT_EQ(f.widget->minimumSize(), f.size) << f.widget->objectName().toStdString();
        EXPECT_EQ(f.widget->maximumSize(), f.size) << f.widget->objectName().toStdString();
    }
    // The controls end at 446 + 36 = 482, within the 488 pixels of the preview widget, which has
    // the same width of 334.
    EXPECT_EQ(ui->controlWidget->geometry().topLeft(), QPoint(0, 446));
    // The contents may take 348 of the 370 pixels of the parameter area. The 22 left over make
    // room for the vertical bar, which is always shown, while the horizontal one is always off.
    EXPECT_EQ(ui->scrollAreaWidgetContents->maximumWidth(), 348);
    EXPECT_EQ(ui->scanSourceBox->height(), 56);
    EXPECT_EQ(ui->paramArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(ui->paramArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The casts give the braced list one common element type, which the loop needs because the
    // pointers have different classes. Without a focus policy, clicking such a button does not
    // take the keyboard focus from the field being edited.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(ui->clipBtn), static_cast<QAbstractButton*>(ui->scanBtn),
                                    static_cast<QAbstractButton*>(ui->idScanBox), static_cast<QAbstractButton*>(ui->saveTempBtn)})
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
    EXPECT_TRUE(ui->clipBtn->isCheckable());
    // Both tabs have to be in the same exclusive group, so that checking one releases the other.
    // The page test relies on this when it expects the basic button to be unchecked.
    EXPECT_EQ(ui->basicSetUpBtn->group(), ui->seniorSetUpBtn->group());
    EXPECT_TRUE(ui->basicSetUpBtn->group()->exclusive());
    EXPECT_EQ(ui->imgProcessBtn->group(), ui->deviceBtn->group());
}

TEST_F(PanelFixture, FixedTextsAndTitles)
{
    // Rows may hold only buttons, check boxes or labels, because the loop below knows how to read
    // the text of just these.
    const struct {
        QWidget* widget;
        const char* text;
    } texts[] = {
        {ui->saveTempBtn, "另存为"},       {ui->delTempBtn, "删除"},         {ui->basicSetUpBtn, "基本设置"},
        {ui->seniorSetUpBtn, "高级设置"},  {ui->idScanBox, "ID扫描"},       {ui->rawDataBox, "高质量原稿"},
        {ui->imgProcessBtn, "图像"},       {ui->pageProcessBtn, "页面"},     {ui->deviceBtn, "设备"},
        {ui->initiativeLabel, "主动性"},   {ui->descreenBox, "去网纹"},      {ui->fillHoleBox, "填充孔洞"},
        {ui->autoFillWhite, "自动补白"},   {ui->skipBlankPageBox, "去空白页"}, {ui->autoCropBox, "自动裁剪"},
        {ui->reverseImgBox, "反相图像"},   {ui->recogTextDirectBox, "文本方向识别"},
        {ui->autoCorrectBox, "自动纠偏"},  {ui->sideBySideBox, "边对边"},    {ui->whiteningBox, "去装订孔(边缘抹白)"},
        {ui->whiteningBtn, "边缘抹白设置"}, {ui->label, "节能模式（1～240分钟）"},
        {ui->powerOffBox, "关闭电源（0～240分钟）"}, {ui->checkRepetitionBox, "重张检测"},
        {ui->scanBtn, "扫描"},             {ui->previewScanBtn, "预览"},     {ui->defaultBtn, "恢复默认值"},
        {ui->correctBtn, "确定"},
    };
    for (const auto& t : texts) {
        QString shown;
        // Push buttons and check boxes share QAbstractButton. Whatever is not a button must be a
        // QLabel, or the second cast gives null and the call on it crashes.
        if (auto* button = qobject_cast<QAbstractButton*>(t.widget))
            shown = button->text();
        else
            shown = qobject_cast<QLabel*>(t.widget)->text();
        EXPECT_EQ(shown, QString::fromUtf8(t.text)) << t.widget->objectName().toStdString();
    }
    // The clip button shows its meaning by a picture from its style sheet, so it must not carry a
    // text as well.
    EXPECT_TRUE(ui->clipBtn->text().isEmpty());
    EXPECT_EQ(ui->centralWidget->parentWidget()->windowTitle(), "Form");
    // Titles set by the panel.
    const struct {
        QWidget* widget;
        const char* title;
    } titles[] = {{ui->scanTempBox, "扫描模板"}, {ui->scanSourceBox, "扫描来源"}, {ui->scanPaperBox, "扫描区域"},
                  {ui->compTypeBox, "压缩品质"}, {ui->imgSplitBox, "图像拆分"}, {ui->gammaSlider, "伽马值"},
                  {ui->imageScaleBox, "图像缩放"}, {ui->widthDSpinBox, "宽(w)"}};
    // These widgets keep their title in a label inside them. All labels below the widget are
    // searched, because it may hold others, and one match is enough.
    for (const auto& t : titles) {
        bool found = false;
        for (QLabel* label : t.widget->findChildren<QLabel*>())
            found = found || label->text() == QString::fromUtf8(t.title);
        EXPECT_TRUE(found) << t.title;
    }
    EXPECT_EQ(ui->imageScaleBox->spinBox()->suffix(), "%");
    // The slider type tells which adjustment a slider stands for, so two sliders with swapped
    // types would look right but change the wrong value.
    EXPECT_EQ(ui->thresholdSlider->type(), kovrel::AdjustItem::Threshold);
    EXPECT_EQ(ui->contrastSlider->type(), kovrel::AdjustItem::Contrast);
}

// Whole style sheets are compared where a widget uses a named constant unchanged. The scan and
// save buttons share one constant, so editing it changes both.
TEST_F(PanelFixture, NamedStyles)
{
    EXPECT_EQ(ui->correctBtn->styleSheet(), CorrectBtnStyle);
    EXPECT_EQ(ui->scanBtn->styleSheet(), SaveTempBtnStyle);
    EXPECT_EQ(ui->saveTempBtn->styleSheet(), SaveTempBtnStyle);
    EXPECT_EQ(ui->whiteningBtn->styleSheet(), DefPushBtnStyle);
    EXPECT_EQ(ui->checkRepetitionBox->styleSheet(), CheckBoxStyle);
    EXPECT_EQ(ui->brightSlider->styleSheet(), SliderStyle);
    // Qt passes a style sheet on to child widgets, so setting the spin box style on this container
    // is enough for the spin boxes inside it.
    EXPECT_EQ(ui->deviceView->styleSheet(), SpinBoxStyle);
    EXPECT_EQ(ui->imageScaleBox->styleSheet(), imageScaleBoxStyle);
    // For the two icon buttons only the picture path is looked for, so the rest of their style may
    // change freely.
    EXPECT_TRUE(ui->clipBtn->styleSheet().contains(":/res/res/cutting_pressed.png"));
    EXPECT_TRUE(ui->clearBtn->styleSheet().contains(":/res/res/trash_disable.png"));
}

TEST_F(PanelFixture, PagesByTheirTabs)
{
    // Switching the tab has to move three things together: the stacked page, the line under the
    // active tab and the checked button.
    click(ui->seniorSetUpBtn);
    EXPECT_EQ(ui->settingStackedWidget->currentIndex(), 1);
    EXPECT_TRUE(ui->seniorLine->isVisible());
    EXPECT_FALSE(ui->basicLine->isVisible());
    EXPECT_FALSE(ui->basicSetUpBtn->isChecked());
    // The device tab is usable only for profiles with device settings (none of these families).
    EXPECT_FALSE(ui->deviceBtn->isEnabled());
    // A disabled button ignores clicks, but setChecked() still works and emits toggled(). The page
    // change must therefore hang on the checked state, not on clicked().
    ui->deviceBtn->setChecked(true);
    EXPECT_EQ(ui->pageStackedWidget->currentIndex(), 2);
    // Only the power-off box reacts on the device page; its spin box keeps the default range.
    EXPECT_FALSE(ui->powerOffSpinBox->isEnabled());
    // The spin box follows the check box in both directions, starting disabled because the box
    // starts unchecked.
    ui->powerOffBox->setChecked(true);
    EXPECT_TRUE(ui->powerOffSpinBox->isEnabled());
    ui->powerOffBox->setChecked(false);
    EXPECT_FALSE(ui->powerOffSpinBox->isEnabled());
    EXPECT_EQ(ui->energyConservationBox->maximum(), 99);
    EXPECT_EQ(ui->powerOffSpinBox->minimum(), 0);
    // The value is read from the widget even though the tab that leads to it is disabled for this
    // profile.
    ui->checkRepetitionBox->setChecked(true);
    EXPECT_TRUE(panel.getParaByWidget().params.multiFeed);
    click(ui->imgProcessBtn);
    EXPECT_EQ(ui->pageStackedWidget->currentIndex(), 0);
    // Every showing starts on the basic page and the image sub-page.
    click(ui->pageProcessBtn);
    // The advanced page and the page options are in front when the panel is hidden, so both stacks
    // have something to reset when it is shown again.
    panel.hide();
    ASSERT_TRUE(guitest::showAndWait(&panel));
    EXPECT_EQ(ui->settingStackedWidget->currentIndex(), 0);
    EXPECT_EQ(ui->pageStackedWidget->currentIndex(), 0);
    // The button must return with its page, otherwise the highlighted tab and the visible sub-page
    // would disagree.
    EXPECT_TRUE(ui->imgProcessBtn->isChecked());
}

}  // namespace
