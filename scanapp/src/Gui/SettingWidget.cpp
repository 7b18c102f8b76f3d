// The scan-settings panel.
#include "Gui/SettingWidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>

#include <algorithm>

#include "Ability/Ability_Velmar.h"
#include "Common/PaperGeometry.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/CustomSpinBox.h"
#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/OrientWidget.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "Gui/CustomWidget/TemplateSaveDialog.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "Gui/SettingManager/CellValue.h"
#include "Gui/SettingManager/SettingManagerA3.h"
#include "Gui/SettingManager/SettingManagerTovik.h"
#include "Gui/SettingManager/SettingManagerVelmar.h"
#include "Gui/SettingWidgetStyle.h"
#include "Util/Logger.h"
#include "Util/Translate.h"
#include "ui_SettingWidget.h"
#include "widgets/Translucency.h"

using namespace kovrel;
using cellvalue::toEnum;
using cellvalue::toResolution;
using W = WidgetId;

namespace {

QString text(int key)
{
    return GetStr(StrEnum(key));
}

// The mark of a template entry whose settings were changed: "* ".
QString changedMark()
{
    // The mark is added, looked for and removed through this one text, so its users must all take
    // it from here; otherwise an old mark would no longer be recognised.
    return text(283);
}

// The model name of the profile the panel shows before any device is chosen.
const char* const DefaultModel = "RV470LQN";

// Zero stands for "not set", and one missing axis is enough: 300 x 0 counts as no resolution.
bool hasResolution(Resolution dpi)
{
    return dpi.x != 0 && dpi.y != 0;
}

// Pixels go in whole steps without decimals, millimetres and inches in steps of 0.01. Two decimals
// are also what the limits message in verifySpinBoxInput prints.
void setStep(CustomDoubleSpinBox* box, PaperUnit unit)
{
    if (unit == PaperUnit::Pixel) {
        box->setSingleStep(1.0);
        box->setDecimals(0);
    } else {
        box->setSingleStep(0.01);
        box->setDecimals(2);
    }
}

}  // namespace

// Starts with a default profile and its matching manager, so m_ability and m_manager can be used
// before updateAbility brings a device. The last three calls have a fixed order: the slots are
// connected, the controls are bound to the manager, and only then does resetUI fill them.
SettingWidget::SettingWidget(QWidget* parent)
    : BaseDialog(text(269), parent)
{
    m_ui = new Ui_SettingWidget();
    m_ability = std::make_shared<Ability_Velmar>(DefaultModel, 0);
    m_tempSaveDlg = new TemplateSaveDialog(text(285), this);
    m_whiteningView = new WhiteningView(this);
    m_manager = new SettingManagerVelmar(this);

    // Creates the controls, so each use of a control has to come after it. The whitening dialog is
    // not part of this form and is made above, because mappingItems binds it like a control.
    m_ui->setupUi(m_contentWidget);
    // The empty widget fills the corner between the two scroll bars. The scroll area takes
    // ownership of it, so it needs no delete.
    m_ui->scrollArea->setCornerWidget(new QWidget());
    initStyle();

    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    m_frame->setFixedSize(742, 600);
    setShadow();
    kovrel::widgets::setTranslucentBackground(this);

    // Whatever is registered here passes through eventFilter, which swallows the Return and Enter
    // keys and tracks the focus of the area boxes.
    m_titleBar->installEventFilter(this);
    for (CustomDoubleSpinBox* box :
         {m_ui->startXDSpinBox, m_ui->startYDSpinBox, m_ui->widthDSpinBox, m_ui->heightDSpinBox}) {
        // The list holds the inner spin boxes, not their wrappers, since eventFilter compares them
        // with the object that received the event.
        m_spinBoxList.append(box->getDoubleSpinBox());
        box->getDoubleSpinBox()->installEventFilter(this);
    }
    m_ui->zoomInBtn->installEventFilter(this);
    m_ui->zoomOutBtn->installEventFilter(this);
    installEventFilter(this);

    m_ui->imageScaleBox->setSuffix("%");
    m_ui->scanTempBox->setTitle(text(1));
    m_ui->scanSourceBox->setTitle(text(75));
    m_ui->scanColorModeBox->setTitle(text(76));
    m_ui->scanDpiBox->setTitle(text(77));
    m_ui->scanPaperBox->setTitle(text(88));
    m_ui->oriDirectionBox->setTitle(text(78));
    m_ui->flipDirectionBox->setTitle(text(79));
    m_ui->startXDSpinBox->setName(text(90));
    m_ui->startYDSpinBox->setName(text(91));
    m_ui->widthDSpinBox->setName(text(92));
    m_ui->heightDSpinBox->setName(text(93));
    m_ui->compTypeBox->setTitle(text(332));
    m_ui->noiseBox->setTitle(text(333));
    m_ui->massConvertBox->setTitle(text(334));
    m_ui->colorCorrectBox->setTitle(text(335));
    m_ui->filterBox->setTitle(text(336));
    m_ui->ucrBox->setTitle(text(337));
    m_ui->imageScaleBox->setTitle(text(89));
    m_ui->adjustBox->setTitle(text(338));
    m_ui->gammaSlider->setTitle(text(128));
    m_ui->contrastSlider->setTitle(text(120));
    m_ui->brightSlider->setTitle(text(121));
    m_ui->thresholdSlider->setTitle(text(129));
    m_ui->multiStreamBox->setTitle(text(130));
    m_ui->imgMergeBox->setTitle(text(131));
    m_ui->mergeSizeBox->setTitle(text(132));
    m_ui->imgSplitBox->setTitle(text(133));
    m_ui->contrastSlider->setType(AdjustItem::Contrast);
    m_ui->brightSlider->setType(AdjustItem::Brightness);
    m_ui->thresholdSlider->setType(AdjustItem::Threshold);
    m_ui->initiativeLabel->setText(text(135));
    m_ui->gridLayout_2->setAlignment(m_ui->leftCheckBoxLyout, Qt::AlignTop);
    m_ui->gridLayout_2->setAlignment(m_ui->rightCheckBoxLyout, Qt::AlignTop);

    initConnected();
    mappingItems();
    resetUI();
}

SettingWidget::~SettingWidget()
{
    // The dialog hides later in its destruction; the focus that leaves an area box then must not
    // reach the slots of this object any more.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    // The managers made for a device have no parent; the first one is a child and goes either way.
    delete m_manager;
    // The form object is not a QObject and has no parent that would delete it. The controls it
    // points to belong to their parent widgets.
    delete m_ui;
}

void SettingWidget::initStyle()
{
    for (CustomSlider* slider : {m_ui->gammaSlider, m_ui->brightSlider, m_ui->thresholdSlider, m_ui->contrastSlider})
        slider->setStyleSheet(SliderStyle);
    for (QCheckBox* box : {m_ui->idScanBox, m_ui->rawDataBox, m_ui->skipBlankPageBox, m_ui->autoCropBox,
                           m_ui->autoCorrectBox, m_ui->sideBySideBox, m_ui->reverseImgBox, m_ui->recogTextDirectBox,
                           m_ui->whiteningBox, m_ui->autoFillWhite, m_ui->descreenBox, m_ui->fillHoleBox,
                           m_ui->powerOffBox, m_ui->checkRepetitionBox})
        box->setStyleSheet(CheckBoxStyle);
    m_ui->correctBtn->setStyleSheet(CorrectBtnStyle);
    for (QPushButton* button : {m_ui->defaultBtn, m_ui->previewScanBtn, m_ui->delTempBtn, m_ui->whiteningBtn})
        button->setStyleSheet(DefPushBtnStyle);
    m_ui->scanBtn->setStyleSheet(SaveTempBtnStyle);
    m_ui->saveTempBtn->setStyleSheet(SaveTempBtnStyle);
    m_ui->scrollAreaWidgetContents->setStyleSheet(ParaWidgetStyle);
    m_ui->basicSetUpBtn->setStyleSheet(BasicSetUpBtnStyle);
    m_ui->seniorSetUpBtn->setStyleSheet(BasicSetUpBtnStyle);
    m_ui->navigationWidget->setStyleSheet(NaviWidgetStyle);
    m_ui->advanceNavigationWidget->setStyleSheet(AdvNaviWidgetStyle);
    m_ui->deviceView->setStyleSheet(SpinBoxStyle);
    m_ui->imageScaleBox->setStyleSheet(imageScaleBoxStyle);
}

void SettingWidget::initConnected()
{
    Ui_SettingWidget* ui = m_ui;
    connect(ui->clipBtn, &QPushButton::clicked, this, &SettingWidget::clipBtnClicked);
    connect(ui->zoomInBtn, &QPushButton::clicked, this, &SettingWidget::zoomInBtnClicked);
    connect(ui->zoomOutBtn, &QPushButton::clicked, this, &SettingWidget::zoomOutBtnClicked);
    connect(ui->clearBtn, &QPushButton::clicked, this, &SettingWidget::clearBtnClicked);
    connect(ui->rulerWidget, &RulerWidget::isPreviewing, this, &SettingWidget::setClearBtnEnabled);
    // These string connections are matched at run time. After renaming a slot or changing its
    // parameters the code still compiles, but the connection fails with a warning when the panel
    // is built, so the strings must be changed along with the slots.
    connect(ui->unitBox, SIGNAL(currentIndexChanged(int)), this, SLOT(changeUnitSlot(int)));
    connect(ui->rulerWidget, SIGNAL(moveToSign(QPoint)), this, SLOT(moveToSlot(QPoint)));
    connect(m_tempSaveDlg, SIGNAL(appendTemplateSign(QString)), this, SLOT(appendTemplateSlot(QString)));
    connect(m_tempSaveDlg, SIGNAL(corverTemplateSign(int, QString)), this, SLOT(corverTemplateSlot(int, QString)));

    // The toggled signal is also sent by the button that loses its check, which is why the page
    // slots test their argument before they switch.
    connect(ui->basicSetUpBtn, &QPushButton::toggled, this, &SettingWidget::basicSetUpBtnToggled);
    connect(ui->seniorSetUpBtn, &QPushButton::toggled, this, &SettingWidget::seniorSetUpBtnToggled);
    connect(ui->imgProcessBtn, &QPushButton::toggled, this, &SettingWidget::imgProcessBtnToggled);
    connect(ui->pageProcessBtn, &QPushButton::toggled, this, &SettingWidget::pageProcessBtnToggled);
    connect(ui->deviceBtn, &QPushButton::toggled, this, &SettingWidget::deviceBtnToggled);
    connect(ui->saveTempBtn, &QPushButton::clicked, this, &SettingWidget::saveTempBtnClicked);
    connect(ui->delTempBtn, &QPushButton::clicked, this, &SettingWidget::delTempBtnClicked);
    connect(ui->whiteningBtn, &QPushButton::clicked, this, &SettingWidget::whiteningBtnClicked);
    connect(ui->scanTempBox, &CustomComboBox::curIndexChanged, this, &SettingWidget::scanTempBoxCurIndexChanged);

    // A new drop-down needs a row here for its slot as well as an id in WidgetId.h and a place in
    // mappingItems. Without the row its changes would never reach the manager.
    const std::pair<CustomComboBox*, void (SettingWidget::*)(int)> dropDowns[] = {
        {ui->scanSourceBox, &SettingWidget::scanSourceBoxCurIndexChanged},
        {ui->scanColorModeBox, &SettingWidget::scanColorModeBoxCurIndexChanged},
        {ui->scanDpiBox, &SettingWidget::scanDpiBoxCurIndexChanged},
        {ui->scanPaperBox, &SettingWidget::scanPaperBoxCurIndexChanged},
        {ui->oriDirectionBox, &SettingWidget::oriDirectionBoxCurIndexChanged},
        {ui->flipDirectionBox, &SettingWidget::flipDirectionBoxCurIndexChanged},
        {ui->compTypeBox, &SettingWidget::scanCompTypeBoxCurIndexChanged},
        {ui->noiseBox, &SettingWidget::noiseBoxCurIndexChanged},
        {ui->colorCorrectBox, &SettingWidget::ColorCorrectBoxCurIndexChanged},
        {ui->ucrBox, &SettingWidget::ucrBoxCurIndexChanged},
        {ui->adjustBox, &SettingWidget::adjustBoxCurIndexChanged},
        {ui->multiStreamBox, &SettingWidget::multiStreamBoxCurIndexChanged},
        {ui->imgMergeBox, &SettingWidget::imgMergeBoxCurIndexChanged},
        {ui->mergeSizeBox, &SettingWidget::mergeSizeBoxCurIndexChanged},
        {ui->imgSplitBox, &SettingWidget::imgSplitBoxCurIndexChanged},
    };
    for (const auto& dropDown : dropDowns)
        connect(dropDown.first, &CustomComboBox::curIndexChanged, this, dropDown.second);
    connect(ui->orientBox, &OrientWidget::curIndexChanged, this, &SettingWidget::orientBoxCurIndexChanged);

    const std::pair<QCheckBox*, void (SettingWidget::*)(bool)> checkBoxes[] = {
        {ui->idScanBox, &SettingWidget::idScanBoxToggled},
        {ui->rawDataBox, &SettingWidget::rawDataBoxToggled},
        {ui->descreenBox, &SettingWidget::descreenBoxToggled},
        {ui->fillHoleBox, &SettingWidget::fillHoleBoxToggled},
        {ui->autoFillWhite, &SettingWidget::autoFillWhiteBoxToggled},
        {ui->skipBlankPageBox, &SettingWidget::skipBlankPageBoxToggled},
        {ui->recogTextDirectBox, &SettingWidget::recogTextDirectBoxToggled},
        {ui->autoCropBox, &SettingWidget::autoCorpBoxToggled},
        {ui->autoCorrectBox, &SettingWidget::autoCorrectBoxToggled},
        {ui->reverseImgBox, &SettingWidget::reverseImgBoxToggled},
        {ui->sideBySideBox, &SettingWidget::sideBySideBoxToggled},
        {ui->whiteningBox, &SettingWidget::whiteningBoxToggled},
    };
    for (const auto& box : checkBoxes)
        connect(box.first, &QCheckBox::toggled, this, box.second);

    connect(ui->gammaSlider, &CustomSlider::valueChanged, this, &SettingWidget::gammaValueChanged);
    connect(ui->contrastSlider, &CustomSlider::valueChanged, this, &SettingWidget::constrastValueChanged);
    connect(ui->brightSlider, &CustomSlider::valueChanged, this, &SettingWidget::brightValueChanged);
    connect(ui->thresholdSlider, &CustomSlider::valueChanged, this, &SettingWidget::thresholdValueChanged);
    // Waits for the end of the edit, so the 1 and the 15 typed on the way to 150 are not passed on
    // as scales.
    connect(ui->imageScaleBox, &CustomSpinBox::editingFinished, this, &SettingWidget::ImgZoomEditingFinished);

    connect(ui->scanBtn, &QPushButton::clicked, this, &SettingWidget::scanBtnClicked);
    connect(ui->previewScanBtn, &QPushButton::clicked, this, &SettingWidget::previewScanBtnClicked);
    connect(ui->defaultBtn, &QPushButton::clicked, this, &SettingWidget::defaultBtnClicked);
    connect(ui->correctBtn, &QPushButton::clicked, this, &SettingWidget::correctBtnClicked);

    connect(ui->startXDSpinBox, &CustomDoubleSpinBox::editingFinished, this,
            &SettingWidget::startXDSpinBoxEditFinished);
    connect(ui->startYDSpinBox, &CustomDoubleSpinBox::editingFinished, this,
            &SettingWidget::startYDSpinBoxEditFinished);
    connect(ui->widthDSpinBox, &CustomDoubleSpinBox::editingFinished, this, &SettingWidget::widthDSpinBoxEditFinished);
    connect(ui->heightDSpinBox, &CustomDoubleSpinBox::editingFinished, this,
            &SettingWidget::heightDSpinBoxEditFinished);
    connect(ui->rulerWidget, &RulerWidget::moveSelectRectSign, this, &SettingWidget::moveSelectRectSlot);
    connect(ui->rulerWidget, &RulerWidget::resizeSelectRectSign, this, &SettingWidget::resizeSelectRectSlot);
    // The ruler has to know how far the canvas is scrolled, so both scroll bars report directly to
    // it, without a slot of the panel in between.
    connect(ui->scrollArea->horizontalScrollBar(), &QScrollBar::valueChanged, ui->rulerWidget,
            &RulerWidget::setScaleOffset_X);
    connect(ui->scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, ui->rulerWidget,
            &RulerWidget::setScaleOffset_Y);
}

// Binds the controls to the manager that m_manager points to now. The constructor calls it for the
// first manager and updateAbility for each later one, because a new manager has no bindings yet.
void SettingWidget::mappingItems()
{
    Ui_SettingWidget* ui = m_ui;
    // The position in this array is the WidgetId: unitBox stands at 1 and previewScanBtn at 49,
    // and None takes the empty place 0. An entry may be moved only together with its number in
    // WidgetId.h.
    QWidget* const controls[] = {
        nullptr,                  ui->unitBox,          ui->selectAreaLabel,    ui->delTempBtn,
        ui->scanSourceBox,        ui->scanColorModeBox, ui->scanDpiBox,         ui->scanPaperBox,
        ui->oriDirectionBox,      ui->flipDirectionBox, ui->startXDSpinBox,     ui->startYDSpinBox,
        ui->widthDSpinBox,        ui->heightDSpinBox,   ui->compTypeBox,        ui->idScanBox,
        ui->rawDataBox,           ui->rulerWidget,      ui->deviceBtn,          ui->noiseBox,
        ui->massConvertBox,       ui->colorCorrectBox,  ui->filterBox,          ui->ucrBox,
        ui->imageScaleBox,        ui->initiativeWidget, ui->adjustBox,          ui->gammaSlider,
        ui->contrastSlider,       ui->brightSlider,     ui->thresholdSlider,    ui->descreenBox,
        ui->fillHoleBox,          ui->autoFillWhite,    ui->skipBlankPageBox,   ui->recogTextDirectBox,
        ui->autoCropBox,          ui->autoCorrectBox,   ui->reverseImgBox,      ui->sideBySideBox,
        ui->whiteningBox,         ui->whiteningBtn,     m_whiteningView,        ui->multiStreamBox,
        ui->imgMergeBox,          ui->mergeSizeBox,     ui->imgSplitBox,        ui->orientBox,
        ui->clipBtn,              ui->previewScanBtn,
    };
    // 49 ids and the empty place make 50 entries. The check catches a missing or an extra control,
    // but not two that were swapped.
    static_assert(sizeof(controls) / sizeof(controls[0]) == WidgetIdLast + 1, "one control per id");
    // The binding order: 3, 4, 8, 9, 5, 6, 7, 10 to 13, 14 to 47, then 1, 2, 48, 49.
    QVector<int> order{3, 4, 8, 9, 5, 6, 7, 10, 11, 12, 13};
    // With the 11 ids above and the 4 below, these 34 make 49, so each id but None is bound
    // exactly once.
    for (int id = 14; id <= 47; ++id)
        order.append(id);
    order << 1 << 2 << 48 << 49;
    for (int id : order)
        m_manager->addMapping(controls[id], static_cast<WidgetId>(id));
}

// Puts the panel into its opening state. It runs at the end of the constructor and again each time
// the panel is shown, so a device set in between takes effect then.
void SettingWidget::resetUI()
{
    m_ui->scanSourceBox->setFocus(Qt::OtherFocusReason);
    m_ui->rulerWidget->setIsSupportA3(m_ability->m_hasA3Flatbed);
    // Must come before updateScanTempBox, which asks the manager to show a row; the manager needs
    // the ability that the rows stand for by then.
    m_manager->setAbility(m_ability);
    updateScanTempBox(m_ability->m_templateIndex);
    // Checking an already checked tab announces nothing, so the pages are shown here too.
    m_ui->basicSetUpBtn->setChecked(true);
    basicSetUpBtnToggled(true);
    m_ui->imgProcessBtn->setChecked(true);
    imgProcessBtnToggled(true);
    releaseTmpPara();
    // The zoom starts at 1.0 with only zooming in allowed; the first zoomInBtnClicked enables the
    // other button.
    m_scaleFactor = 1.0;
    m_ui->zoomInBtn->setEnabled(true);
    m_ui->zoomOutBtn->setEnabled(false);
}

void SettingWidget::showEvent(QShowEvent* event)
{
    // Runs before the base class handles the event. updateAbility merely swaps the ability and the
    // manager, so this is where a new device's templates get into the controls.
    resetUI();
    BaseDialog::showEvent(event);
}

void SettingWidget::closeEvent(QCloseEvent* event)
{
    // The next opening begins with the stored template, so neither the changed flag nor the
    // preview image may outlast this one.
    m_isTempChanged = false;
    m_ui->rulerWidget->resetBgImage();
    BaseDialog::closeEvent(event);
}

void SettingWidget::updateAbility(std::shared_ptr<BaseAbility> ability)
{
    // A null ability becomes -1, which matches no family and ends in the default branch like an
    // unknown platform.
    const int platform = ability ? ability->getPlatform() : -1;
    KLOG_INFO("updateAbility: %d", platform);
    SettingManagerBase* manager = nullptr;
    switch (platform) {
    case 11:
        manager = new SettingManagerA3(nullptr);
        break;
    case 13:
        manager = new SettingManagerVelmar(nullptr);
        break;
    case 14:
        manager = new SettingManagerTovik(nullptr);
        break;
    default:
        // No settings rules for this family: the panel keeps what it shows.
        KLOG_ERROR("no settings rules for platform %d; the current profile stays", platform);
        return;
    }
    // Ability and manager are replaced together, and only once the family is known. The early
    // return above therefore leaves the old pair intact. The old manager is deleted before the
    // controls are bound to the new one.
    m_ability = std::move(ability);
    delete m_manager;
    m_manager = manager;
    mappingItems();
}

// Drops the unsaved settings that correctBtnClicked may have kept. resetUI calls it, so they last
// until the panel is opened again at the latest.
void SettingWidget::releaseTmpPara()
{
    m_tmpPara.reset();
}

void SettingWidget::setTemplate(int index)
{
    updateScanTempBox(index);
}

// Rebuilds the template drop-down from the ability and shows the given entry. It does not rebuild
// the model row; callers that add or delete a template tell the manager first.
void SettingWidget::updateScanTempBox(int index)
{
    KLOG_INFO("index: %d", index);
    CustomComboBox* box = m_ui->scanTempBox;
    {
        // Clearing and refilling change the current index. Without the blocker, each such change
        // could run scanTempBoxCurIndexChanged as if the user had picked a template.
        const QSignalBlocker blocker(box);
        box->clear();
        const QFontMetrics metrics(box->font());
        // Leaves room for the mark and 36 more pixels, so that a name still fits once the mark is
        // put in front. In a box 300 wide with a mark 10 wide, a name gets 254.
        const int width = box->width() - metrics.horizontalAdvance(changedMark()) - 36;
        for (const ScanTemplate& tpl : m_ability->getTemplates())
            box->addItem(metrics.elidedText(tpl.name, Qt::ElideMiddle, width), QVariant());
        box->setCurrentIndex(index);
        m_curTempIndex = index;
    }
    m_manager->setRow(index);
}

// Compares what the controls show with the stored template, remembers the result in
// m_isTempChanged and sets or removes the mark in the drop-down. Setting an option back to its
// stored value therefore also clears the mark. The preview, scan and correction buttons later read
// the flag, so slots that change an option must end with this call.
bool SettingWidget::isCurTemplateChanged()
{
    m_isTempChanged = !(getParaByWidget() == m_ability->getCurTemplate());
    CustomComboBox* box = m_ui->scanTempBox;
    const QString mark = changedMark();
    QString name = box->currentText();
    // Looking for the mark first keeps a second change from putting another one in front of the
    // name.
    if (m_isTempChanged && !name.contains(mark, Qt::CaseSensitive))
        name = mark + name;
    else if (!m_isTempChanged && name.contains(mark, Qt::CaseSensitive))
        name.remove(mark, Qt::CaseSensitive);
    const QFontMetrics metrics(box->font());
    name = metrics.elidedText(name, Qt::ElideMiddle, box->width() - metrics.horizontalAdvance(mark));
    box->setItemText(box->currentIndex(), name);
    return m_isTempChanged;
}

// Returns true only if the dialog ends with 1. Any other result counts as a refusal, so callers
// need no separate case for a closed dialog.
bool SettingWidget::confirm(const QString& message, QWidget* parent)
{
    MessageBox box(QString(), message, text(96), QString(), text(95), parent);
    return box.exec() == 1;
}

void SettingWidget::showPreviewDialog()
{
    // Without a preview on the canvas there is nothing outdated, and the user is not asked.
    if (!m_ui->rulerWidget->getIsPreview())
        return;
    // The image on the canvas was scanned with the former setting. It is either scanned again or
    // removed, so it does not stay beside settings it no longer matches.
    if (confirm(text(300), nullptr))
        previewScanBtnClicked();
    else
        m_ui->rulerWidget->resetBgImage();
}

ScanTemplate SettingWidget::getParaByWidget() const
{
    KLOG_INFO("getParaByWidget -->");
    const Ui_SettingWidget* ui = m_ui;
    // Begins with a copy of the stored template, so fields that no control covers, such as the
    // name and the role, keep their stored values. isCurTemplateChanged relies on this: such a
    // field would otherwise count as a change.
    ScanTemplate tpl = m_ability->getTemplate(ui->scanTempBox->currentIndex());
    ScanParams& p = tpl.params;
    ImgProcParams& ip = p.imgProc;

    p.source = toEnum<ScanSrc>(ui->scanSourceBox->currentData());
    p.colorMode = toEnum<ColorMode>(ui->scanColorModeBox->currentData());
    p.comprLevel = toEnum<CompressLevel>(ui->compTypeBox->currentData());
    // A scan always has a resolution: the shown one, else the template's, else 300 dpi.
    const Resolution shown = toResolution(ui->scanDpiBox->currentData());
    // A drop-down without a usable entry gives no resolution. If the template stores 600 dpi, that
    // stays; 300 dpi is used only if the template has none either.
    if (hasResolution(shown))
        p.resolution = shown;
    else if (!hasResolution(p.resolution))
        p.resolution = DPI_300;
    p.paper = toEnum<PaperType>(ui->scanPaperBox->currentData());
    p.oriDirec = toEnum<OriDirection>(ui->oriDirectionBox->currentData());
    p.flipDirec = toEnum<FlipDirection>(ui->flipDirectionBox->currentData());
    p.unit = toEnum<PaperUnit>(ui->unitBox->currentData());
    // Has no control of its own: it is true exactly when the paper is Auto, whatever the template
    // had stored.
    p.mixedSize = p.paper == PaperType::Auto;
    p.x = ui->startXDSpinBox->value();
    p.y = ui->startYDSpinBox->value();
    p.width = ui->widthDSpinBox->value();
    p.height = ui->heightDSpinBox->value();
    p.idScan = ui->idScanBox->isChecked();
    p.rawData = ui->rawDataBox->isChecked();
    p.multiFeed = ui->checkRepetitionBox->isChecked();

    ip.autoCut = ui->autoCropBox->isChecked();
    ip.autoDeskew = ui->autoCorrectBox->isChecked();
    ip.reverseColor = ui->reverseImgBox->isChecked();
    ip.sideBySide = ui->sideBySideBox->isChecked();
    ip.whitening = ui->whiteningBox->isChecked();
    // With whitening off the four values are fixed at 2.5, so margins left over in the whitening
    // dialog do not get into the parameters.
    ip.whiteningData = ip.whitening ? m_whiteningView->value() : WhiteningData{2.5, 2.5, 2.5, 2.5};
    ip.descreen = ui->descreenBox->isChecked();
    ip.detectBlankPage = ui->skipBlankPageBox->isChecked();
    // From here on several choices are stored as plain integers, so each enum is cast explicitly.
    // Renumbering one of these enums would change the meaning of the stored parameters.
    ip.manualAdj = static_cast<int>(toEnum<AdjustMode>(ui->adjustBox->currentData()));
    ip.gamma = ui->gammaSlider->value();
    ip.threshold = ui->thresholdSlider->value();
    ip.brightness = ui->brightSlider->value();
    ip.contrast = ui->contrastSlider->value();
    ip.noiseSize = static_cast<int>(toEnum<NoiseOPT>(ui->noiseBox->currentData()));
    ip.imgMergeSize = static_cast<int>(toEnum<PaperType>(ui->mergeSizeBox->currentData()));
    ip.colorCorrection = static_cast<int>(toEnum<ColorCorrect>(ui->colorCorrectBox->currentData()));
    ip.wipeColorType = static_cast<int>(toEnum<UnderColorRemoval>(ui->ucrBox->currentData()));
    ip.imageScale = ui->imageScaleBox->value();
    ip.imgMerge = static_cast<int>(toEnum<ImgMerge>(ui->imgMergeBox->currentData()));
    ip.imgSplit = static_cast<int>(toEnum<ImgSplit>(ui->imgSplitBox->currentData()));
    ip.imgSplitOrient = static_cast<int>(toEnum<OriDocSeq>(ui->orientBox->currentData()));
    ip.multiOutput = static_cast<int>(toEnum<MultiType>(ui->multiStreamBox->currentData()));
    return tpl;
}

// ---- options ----

template <typename FollowUp>
void SettingWidget::optionChanged(WidgetId id, const QVariant& value, bool showRow, FollowUp followUp)
{
    // The common path of the option slots. The manager applies the family's rules to the model,
    // the row is shown again if those rules may have changed other controls, and then the
    // follow-up runs. The comparison comes last because it reads the controls, which must have
    // their final values by then.
    m_manager->renewData(id, value);
    if (showRow)
        m_manager->setRow(m_curTempIndex);
    followUp();
    isCurTemplateChanged();
}

void SettingWidget::optionChanged(WidgetId id, const QVariant& value, bool showRow)
{
    optionChanged(id, value, showRow, [] {});
}

void SettingWidget::scanSourceBoxCurIndexChanged(int index)
{
    KLOG_INFO("index: %d", index);
    optionChanged(W::ScanSourceBox, m_ui->scanSourceBox->currentData(), true);
    // A new source always ends the selecting of an area on the canvas, whereas a change of paper
    // keeps it if the clip button is checked.
    m_ui->rulerWidget->setStatus(RulerWidget::Drag);
}

void SettingWidget::scanColorModeBoxCurIndexChanged(int index)
{
    KLOG_INFO("index: %d", index);
    optionChanged(W::ScanColorModeBox, m_ui->scanColorModeBox->currentData(), true, [this] { showPreviewDialog(); });
}

void SettingWidget::scanDpiBoxCurIndexChanged(int index)
{
    KLOG_INFO("index: %d", index);
    optionChanged(W::ScanDpiBox, m_ui->scanDpiBox->currentData(), true, [this] { showPreviewDialog(); });
}

void SettingWidget::scanPaperBoxCurIndexChanged(int index)
{
    KLOG_INFO("index: %d", index);
    // The follow-up runs after the row was shown again, so the mode is set on a canvas that
    // already has the new paper.
    optionChanged(W::ScanPaperBox, m_ui->scanPaperBox->currentData(), true, [this] {
        m_ui->rulerWidget->setStatus(m_ui->clipBtn->isChecked() ? RulerWidget::Select : RulerWidget::Drag);
    });
}

void SettingWidget::oriDirectionBoxCurIndexChanged(int index)
{
    KLOG_INFO("index: %d", index);
    optionChanged(W::OriDirectionBox, m_ui->oriDirectionBox->currentData(), true);
}

void SettingWidget::flipDirectionBoxCurIndexChanged(int index)
{
    KLOG_INFO("index: %d", index);
    optionChanged(W::FlipDirectionBox, m_ui->flipDirectionBox->currentData(), true);
}

void SettingWidget::scanCompTypeBoxCurIndexChanged(int)
{
    optionChanged(W::CompTypeBox, m_ui->compTypeBox->currentData(), true);
}

void SettingWidget::idScanBoxToggled(bool checked)
{
    KLOG_INFO("idScanBoxToggled: %d", checked);
    optionChanged(W::IdScanBox, checked, true);
}

void SettingWidget::rawDataBoxToggled(bool checked)
{
    KLOG_INFO("rawDataBoxToggled: %d", checked);
    optionChanged(W::RawDataBox, checked, true);
}

void SettingWidget::noiseBoxCurIndexChanged(int index)
{
    KLOG_INFO("noiseBoxCurIndexChanged: %d", index);
    optionChanged(W::NoiseBox, m_ui->noiseBox->currentData(), true);
}

void SettingWidget::ColorCorrectBoxCurIndexChanged(int index)
{
    KLOG_INFO("ColorCorrectBoxCurIndexChanged: %d", index);
    optionChanged(W::ColorCorrectBox, m_ui->colorCorrectBox->currentData(), true);
}

void SettingWidget::ucrBoxCurIndexChanged(int index)
{
    KLOG_INFO("ucrBoxCurIndexChanged: %d", index);
    optionChanged(W::UcrBox, m_ui->ucrBox->currentData(), true);
}

void SettingWidget::ImgZoomEditingFinished()
{
    // Passes false because the box already shows the number that was typed, so the row is not
    // written back to the controls. The sliders below do the same.
    optionChanged(W::ImageScaleBox, m_ui->imageScaleBox->value(), false);
}

void SettingWidget::adjustBoxCurIndexChanged(int index)
{
    KLOG_INFO("adjustBoxCurIndexChanged: %d", index);
    optionChanged(W::AdjustBox, m_ui->adjustBox->currentData(), true);
}

void SettingWidget::gammaValueChanged(int value)
{
    KLOG_INFO("gammaValueChanged: %d", value);
    optionChanged(W::GammaSlider, value, false, [this] { showPreviewDialog(); });
}

void SettingWidget::constrastValueChanged(int value)
{
    KLOG_INFO("constrastValueChanged: %d", value);
    optionChanged(W::ContrastSlider, value, false, [this] { showPreviewDialog(); });
}

void SettingWidget::brightValueChanged(int value)
{
    KLOG_INFO("brightValueChanged: %d", value);
    optionChanged(W::BrightSlider, value, false, [this] { showPreviewDialog(); });
}

void SettingWidget::thresholdValueChanged(int value)
{
    KLOG_INFO("thresholdValueChanged: %d", value);
    optionChanged(W::ThresholdSlider, value, false, [this] { showPreviewDialog(); });
}

void SettingWidget::descreenBoxToggled(bool checked)
{
    KLOG_INFO("descreenBoxToggled: %d", checked);
    optionChanged(W::DescreenBox, checked, false);
}

void SettingWidget::fillHoleBoxToggled(bool checked)
{
    KLOG_INFO("fillHoleBoxToggled: %d", checked);
    optionChanged(W::FillHoleBox, checked, false);
}

void SettingWidget::autoFillWhiteBoxToggled(bool checked)
{
    KLOG_INFO("autoFillWhiteBoxToggled: %d", checked);
    optionChanged(W::AutoFillWhite, checked, false);
}

void SettingWidget::skipBlankPageBoxToggled(bool checked)
{
    KLOG_INFO("skipBlankPageBoxToggled: %d", checked);
    optionChanged(W::SkipBlankPageBox, checked, true);
}

void SettingWidget::recogTextDirectBoxToggled(bool checked)
{
    KLOG_INFO("recogTextDirectBoxToggled: %d", checked);
    optionChanged(W::RecogTextDirectBox, checked, false);
}

void SettingWidget::autoCorpBoxToggled(bool checked)
{
    KLOG_INFO("autoCorpBoxToggled: %d", checked);
    optionChanged(W::AutoCropBox, checked, false);
}

void SettingWidget::autoCorrectBoxToggled(bool checked)
{
    KLOG_INFO("autoCorrectBoxToggled: %d", checked);
    optionChanged(W::AutoCorrectBox, checked, false);
}

void SettingWidget::reverseImgBoxToggled(bool checked)
{
    KLOG_INFO("reverseImgBoxToggled: %d", checked);
    optionChanged(W::ReverseImgBox, checked, false);
}

void SettingWidget::sideBySideBoxToggled(bool checked)
{
    KLOG_INFO("sideBySideBoxToggled: %d", checked);
    optionChanged(W::SideBySideBox, checked, true);
}

void SettingWidget::whiteningBoxToggled(bool checked)
{
    optionChanged(W::WhiteningBox, checked, true);
}

void SettingWidget::whiteningBtnClicked()
{
    // The margins go to the manager only if the dialog ends with 1. The comparison below runs in
    // either case.
    if (m_whiteningView->exec() == 1)
        m_manager->renewData(W::WhiteningView, QVariant::fromValue(m_whiteningView->value()));
    isCurTemplateChanged();
}

void SettingWidget::multiStreamBoxCurIndexChanged(int index)
{
    KLOG_INFO("multiStreamBoxCurIndexChanged: %d", index);
    optionChanged(W::MultiStreamBox, m_ui->multiStreamBox->currentData(), true);
}

void SettingWidget::imgMergeBoxCurIndexChanged(int index)
{
    KLOG_INFO("imgMergeBoxCurIndexChanged: %d", index);
    optionChanged(W::ImgMergeBox, m_ui->imgMergeBox->currentData(), true);
}

void SettingWidget::mergeSizeBoxCurIndexChanged(int index)
{
    KLOG_INFO("mergeSizeBoxCurIndexChanged: %d", index);
    optionChanged(W::MergeSizeBox, m_ui->mergeSizeBox->currentData(), true);
}

void SettingWidget::imgSplitBoxCurIndexChanged(int index)
{
    KLOG_INFO("imgSplitBoxCurIndexChanged: %d", index);
    optionChanged(W::ImgSplitBox, m_ui->imgSplitBox->currentData(), true);
}

void SettingWidget::orientBoxCurIndexChanged(int index)
{
    KLOG_INFO("orientBoxCurIndexChanged: %d", index);
    optionChanged(W::OrientBox, m_ui->orientBox->currentData(), false);
}

// ---- pages ----

void SettingWidget::basicSetUpBtnToggled(bool checked)
{
    KLOG_INFO("BasicSetUpBtnClicked");
    // Unchecking one tab comes together with checking another, and only the checked one may choose
    // the page. resetUI also calls this slot directly with true.
    if (!checked)
        return;
    m_ui->settingStackedWidget->setCurrentIndex(0);
    m_ui->basicLine->show();
    m_ui->seniorLine->hide();
}

void SettingWidget::seniorSetUpBtnToggled(bool checked)
{
    KLOG_INFO("SeniorSetUpBtnClicked");
    if (!checked)
        return;
    m_ui->settingStackedWidget->setCurrentIndex(1);
    m_ui->seniorLine->show();
    m_ui->basicLine->hide();
}

void SettingWidget::imgProcessBtnToggled(bool checked)
{
    KLOG_INFO("imgProcessBtn_toggled: %d", checked);
    // The numbers 0, 1 and 2 in these three slots are the positions of the pages in the stack, so
    // reordering the pages in the form means changing them here.
    if (checked)
        m_ui->pageStackedWidget->setCurrentIndex(0);
}

void SettingWidget::pageProcessBtnToggled(bool checked)
{
    KLOG_INFO("pageProcessBtn_toggled");
    if (checked)
        m_ui->pageStackedWidget->setCurrentIndex(1);
}

void SettingWidget::deviceBtnToggled(bool checked)
{
    KLOG_INFO("deviceBtn_toggled");
    if (checked)
        m_ui->pageStackedWidget->setCurrentIndex(2);
}

// ---- scan area and canvas ----

double SettingWidget::oneInch() const
{
    // Gives the length of one inch in the unit shown: 1 for inches, 25.4 for millimetres, and the
    // horizontal resolution for pixels, so 300 at 300 dpi. It serves as the smallest side of a
    // free area.
    switch (toEnum<PaperUnit>(m_ui->unitBox->currentData())) {
    case PaperUnit::Inch:
        return 1.0;
    case PaperUnit::Pixel:
        return toResolution(m_ui->scanDpiBox->currentData()).x;
    default:
        return 25.4;
    }
}

int SettingWidget::convertToPixel(double value, PaperUnit unit, unsigned int dpi) const
{
    // Fractions are cut off, not rounded: 210 mm at 300 dpi are 2480.3 and give 2480 pixels. A
    // value already in pixels ignores the resolution.
    switch (unit) {
    case PaperUnit::Millimetre:
        return static_cast<int>(value / 25.4 * dpi);
    case PaperUnit::Inch:
        return static_cast<int>(value * dpi);
    case PaperUnit::Pixel:
        return static_cast<int>(value);
    }
    // Reached only by a unit outside the three cases.
    return 0;
}

// Brings the edited number back within the limits and tells the user about it. Only the given box
// is changed, and the other three serve as fixed partners: a start is limited by the size beside
// it, and a size by its start.
void SettingWidget::verifySpinBoxInput(CustomDoubleSpinBox* box)
{
    const PaperType paper = toEnum<PaperType>(m_ui->scanPaperBox->currentData());
    const ScanSrc source = toEnum<ScanSrc>(m_ui->scanSourceBox->currentData());
    const PaperUnit unit = toEnum<PaperUnit>(m_ui->unitBox->currentData());
    const Resolution res = toResolution(m_ui->scanDpiBox->currentData());
    const bool large = m_ability->m_hasA3Flatbed;

    // The size of the chosen paper is the lower limit for width and height, in the unit shown. The
    // branches below replace it, or the upper limit, for papers without a fixed size.
    const QSizeF paperSize = getSize(unit, res, paper, large, source);
    double minW = paperSize.width();
    double minH = paperSize.height();
    // The canvas gives the upper limit, except for the two custom papers, which have a largest
    // size of their own.
    double maxW = m_ui->rulerWidget->getMaxHori();
    double maxH = m_ui->rulerWidget->getMaxVert();
    if (paper == PaperType::Custom1 || paper == PaperType::Custom2) {
        const QSizeF largest = getMaxSize(unit, res, paper, large, source);
        maxW = largest.width();
        maxH = largest.height();
    }
    // The manual area has no paper size to keep to, so one inch is its smallest side.
    if (paper == PaperType::Manual)
        minW = minH = oneInch();

    const double v = box->value();
    double corrected = v;
    if (box == m_ui->startXDSpinBox) {
        const double w = m_ui->widthDSpinBox->value();
        // Start and size together must stay within the maximum. With a maximum of 216 and a width
        // of 100, a start of 150 would reach 250 and is set back to 116.
        if (v + w > maxW)
            corrected = maxW - w;
    } else if (box == m_ui->startYDSpinBox) {
        const double h = m_ui->heightDSpinBox->value();
        if (v + h > maxH)
            corrected = maxH - h;
    } else if (box == m_ui->widthDSpinBox) {
        const double x = m_ui->startXDSpinBox->value();
        // The upper limit depends on the start: with a maximum of 216 and a start of 50, a width
        // of 200 becomes 166. If the width fits, it is raised to the minimum where it is too
        // small.
        if (v + x > maxW)
            corrected = maxW - x;
        else if (v < minW)
            corrected = minW;
    } else if (box == m_ui->heightDSpinBox) {
        const double y = m_ui->startYDSpinBox->value();
        if (v + y > maxH)
            corrected = maxH - y;
        else if (v < minH)
            corrected = minH;
    }

    // The exact comparison is enough, because corrected starts as a copy of v and differs only if
    // a branch above has changed it.
    if (corrected != v) {
        // Keeps the box silent while the message is open and while the number is set, so the
        // correction does not look like another edit.
        const QSignalBlocker blocker(box);
        auto number = [](double value) { return QString::number(value, 'f', 2); };
        const QString message =
            text(326).arg(number(minW), number(minH), number(maxW), number(maxH), GetUnitStr(unit));
        MessageBox limits(QString(), message, text(96), QString(), text(95), this);
        limits.exec();
        box->setValue(corrected);
    }
    // The box loses the focus. An edit that ended because another control took the focus leaves
    // it there: taking it back in the middle of that change would leave every area box ignoring
    // clicks.
    if (box->getDoubleSpinBox()->hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void SettingWidget::areaEditFinished(CustomDoubleSpinBox* box, WidgetId id)
{
    // One edit (its message included) at a time; the others' edit ends meanwhile are ignored.
    if (m_isVerifying)
        return;
    m_isVerifying = true;
    verifySpinBoxInput(box);
    // Reads the box again after the check, so the manager gets the corrected number and not the
    // one typed. The later setRow would otherwise show the rejected one again.
    m_manager->renewData(id, box->value());
    m_manager->setRow(m_curTempIndex);
    isCurTemplateChanged();
    // Cleared as the last step. If an added early return skipped it, all later edits of the area
    // would be ignored.
    m_isVerifying = false;
}

void SettingWidget::startXDSpinBoxEditFinished()
{
    areaEditFinished(m_ui->startXDSpinBox, W::StartXSpinBox);
}

void SettingWidget::startYDSpinBoxEditFinished()
{
    areaEditFinished(m_ui->startYDSpinBox, W::StartYSpinBox);
}

void SettingWidget::widthDSpinBoxEditFinished()
{
    areaEditFinished(m_ui->widthDSpinBox, W::WidthSpinBox);
}

void SettingWidget::heightDSpinBoxEditFinished()
{
    areaEditFinished(m_ui->heightDSpinBox, W::HeightSpinBox);
}

void SettingWidget::changeUnitSlot(int)
{
    const QVariant data = m_ui->unitBox->currentData();
    const PaperUnit unit = toEnum<PaperUnit>(data);
    m_ui->selectAreaLabel->setText(text(351).arg(GetUnitStr(unit)));
    // Step and decimals are set before setRow shows the row again, so the boxes are ready for
    // numbers in the new unit by then.
    for (CustomDoubleSpinBox* box :
         {m_ui->startXDSpinBox, m_ui->startYDSpinBox, m_ui->widthDSpinBox, m_ui->heightDSpinBox})
        setStep(box, unit);
    m_ui->rulerWidget->setUnit(unit);
    m_manager->renewData(W::UnitBox, data);
    m_manager->setRow(m_curTempIndex);
    isCurTemplateChanged();
}

void SettingWidget::moveSelectRectSlot(QPointF pos)
{
    KLOG_INFO("rx:%f, ry:%f", pos.x(), pos.y());
    {
        // The boxes only follow the canvas here. Their signals are blocked so that the new
        // position is not handled as an edit typed by the user.
        const QSignalBlocker blockX(m_ui->startXDSpinBox);
        const QSignalBlocker blockY(m_ui->startYDSpinBox);
        m_ui->startXDSpinBox->setValue(pos.x());
        m_ui->startYDSpinBox->setValue(pos.y());
    }
    // The manager gets the numbers as the boxes hold them, not as the canvas sent them, so model
    // and display agree after any rounding.
    m_manager->renewData(W::StartXSpinBox, m_ui->startXDSpinBox->value());
    m_manager->renewData(W::StartYSpinBox, m_ui->startYDSpinBox->value());
    m_manager->setRow(m_curTempIndex);
    isCurTemplateChanged();
}

void SettingWidget::resizeSelectRectSlot(QRectF rect)
{
    CustomDoubleSpinBox* const boxes[4] = {m_ui->startXDSpinBox, m_ui->startYDSpinBox, m_ui->widthDSpinBox,
                                           m_ui->heightDSpinBox};
    const double inch = oneInch();
    // Neither side may get shorter than one inch, while the start is taken as it comes. In pixels
    // at 300 dpi, a rectangle 120 wide and 500 high becomes 300 by 500.
    const double values[4] = {rect.x(), rect.y(), std::max(rect.width(), inch), std::max(rect.height(), inch)};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker blocker(boxes[i]);
        boxes[i]->setValue(values[i]);
    }
    const WidgetId ids[4] = {W::StartXSpinBox, W::StartYSpinBox, W::WidthSpinBox, W::HeightSpinBox};
    // Runs only after all four boxes hold their new values, so the manager is not told about one
    // number while another box still shows the old rectangle.
    for (int i = 0; i < 4; ++i)
        m_manager->renewData(ids[i], boxes[i]->value());
    m_manager->setRow(m_curTempIndex);
    isCurTemplateChanged();
}

void SettingWidget::moveToSlot(QPoint delta)
{
    QScrollBar* horizontal = m_ui->scrollArea->horizontalScrollBar();
    QScrollBar* vertical = m_ui->scrollArea->verticalScrollBar();
    // The content follows the pointer, so the scroll value moves the other way: dragging 30 to the
    // right takes 30 off. A scroll bar keeps the value within its own range, so no check is needed
    // at the edges.
    horizontal->setValue(horizontal->value() - delta.x());
    vertical->setValue(vertical->value() - delta.y());
}

void SettingWidget::clipBtnClicked(bool checked)
{
    KLOG_INFO("clipBtnClicked: %d", checked);
    m_ui->rulerWidget->setStatus(checked ? RulerWidget::Select : RulerWidget::Drag);
    // A click has already set this state, but zoomOutBtnClicked also calls this slot directly, and
    // then the button has to be brought in line with the canvas.
    m_ui->clipBtn->setChecked(checked);
}

void SettingWidget::zoomInBtnClicked()
{
    // Zooming in leaves the select mode, so dragging then moves the enlarged canvas. The clip
    // button is released to match.
    m_ui->rulerWidget->setStatus(RulerWidget::Drag);
    m_ui->clipBtn->setChecked(false);
    m_scaleFactor += 0.25;
    // Steps of 0.25 may go past the limit, so the factor is set to the limit itself and the button
    // is locked. The other zoom button is enabled in any case, because after zooming in there is a
    // way back.
    if (m_scaleFactor >= m_maxScaleFactor) {
        m_scaleFactor = m_maxScaleFactor;
        m_ui->zoomInBtn->setEnabled(false);
    }
    m_ui->rulerWidget->resize(m_scaleFactor);
    m_ui->zoomOutBtn->setEnabled(true);
}

void SettingWidget::zoomOutBtnClicked()
{
    m_scaleFactor -= 0.25;
    KLOG_INFO("scaleFactor: %f", m_scaleFactor);
    // At the smallest size the canvas goes back to selecting if its selection rectangle is
    // enabled, and the clip button follows. At any size above that it stays in drag mode.
    if (m_scaleFactor <= m_minScaleFactor) {
        m_scaleFactor = m_minScaleFactor;
        m_ui->zoomOutBtn->setEnabled(false);
        clipBtnClicked(m_ui->rulerWidget->getSelectRectEnabled());
    } else {
        m_ui->rulerWidget->setStatus(RulerWidget::Drag);
    }
    m_ui->rulerWidget->resize(m_scaleFactor);
    m_ui->zoomInBtn->setEnabled(true);
}

void SettingWidget::clearBtnClicked()
{
    MessageBox box(QString(), text(314), text(96), QString(), text(95), this);
    if (box.exec() != 0)
        m_ui->rulerWidget->resetBgImage();
}

void SettingWidget::setClearBtnEnabled(bool enabled)
{
    m_ui->clearBtn->setEnabled(enabled);
}

void SettingWidget::updatePreviewImg(std::shared_ptr<ImageInfo> info, std::shared_ptr<QByteArray> data)
{
    // Either pointer may be null as far as the log line goes, which then prints 0 or -1. Both are
    // passed on to the canvas as they are.
    KLOG_INFO("dataSize: %d, colorMode: %d", data ? data->size() : 0,
              info ? static_cast<int>(info->colorMode) : -1);
    m_ui->rulerWidget->updatePreviewImage(data, info);
}

bool SettingWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The filter also watches the title bar, the zoom buttons and the dialog. The cast gives null
    // for these, and the list confirms that a spin box is one of the four area boxes.
    auto* areaBox = qobject_cast<DoubleSpinBox*>(watched);
    const bool isAreaBox = areaBox != nullptr && m_spinBoxList.contains(areaBox);
    switch (event->type()) {
    case QEvent::FocusIn:
        // As soon as one area box has the focus, the animation flag is switched off for all four.
        if (isAreaBox) {
            for (DoubleSpinBox* box : m_spinBoxList)
                box->setIsAnimation(false);
        }
        break;
    case QEvent::FocusOut:
        if (isAreaBox) {
            for (DoubleSpinBox* box : m_spinBoxList) {
                // The box that is losing the focus is left out, so its own flag stays off while
                // the other three are switched on again.
                if (box != areaBox)
                    box->setIsAnimation(true);
            }
        }
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true ends the handling of the key. In a dialog, Return would otherwise press
        // the default button and might start an action in the middle of an entry.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
        break;
    }
    default:
        break;
    }
    return BaseDialog::eventFilter(watched, event);
}

// ---- templates and requests ----

void SettingWidget::scanTempBoxCurIndexChanged(int index)
{
    KLOG_INFO("index：%d", index);
    CustomComboBox* box = m_ui->scanTempBox;
    {
        // Renaming the old entry must not look like a new choice. The mark belongs to unsaved
        // changes, and these are dropped when another template is chosen.
        const QSignalBlocker blocker(box);
        if (m_isTempChanged) {
            QString name = box->itemText(m_curTempIndex);
            if (name.contains(changedMark(), Qt::CaseSensitive)) {
                name.remove(changedMark(), Qt::CaseSensitive);
                box->setItemText(m_curTempIndex, name);
            }
        }
        // An empty drop-down reports -1, while the ability is given 0 as its lowest index.
        m_ability->m_templateIndex = std::max(index, 0);
    }
    m_curTempIndex = index;
    m_isTempChanged = false;
    // First the row's cells are built again from the stored template, which discards unsaved
    // changes in the model; then the controls show them. In the opposite order the controls would
    // keep the discarded values.
    m_manager->updateRow(index);
    m_manager->setRow(index);
    emit changeTemplateSign(index, TempModType::Selected);
}

void SettingWidget::defaultBtnClicked()
{
    // Going back to the defaults means choosing the current template once more: its row is rebuilt
    // from the stored values. Listeners therefore also get changeTemplateSign with Selected.
    if (confirm(text(321), this))
        scanTempBoxCurIndexChanged(m_curTempIndex);
}

void SettingWidget::saveTempBtnClicked()
{
    m_tempSaveDlg->setTemplateName(m_ability);
    // The template itself is stored by appendTemplateSlot or corverTemplateSlot, which are
    // connected to the dialog's signals. The comparison below sets the flag anew, so after a
    // cancelled dialog the changes are still marked.
    if (m_tempSaveDlg->exec() == 1)
        m_isTempChanged = false;
    isCurTemplateChanged();
}

void SettingWidget::appendTemplateSlot(QString name)
{
    // The controls are read first, because updateScanTempBox later shows another row in them and
    // the changes to be saved would be lost.
    ScanTemplate tpl = getParaByWidget();
    tpl.role = ScanTemplate::Role::User;
    tpl.name = name;
    m_ability->appendTemplate(tpl);
    // The new template is the last one, so with three templates stored its index is 2.
    const int n = m_ability->getTemplates().size() - 1;
    m_ability->m_templateIndex = std::max(n, 0);
    // The model needs the new row before updateScanTempBox asks the manager to show it.
    m_manager->addRow(n);
    updateScanTempBox(n);
    emit changeTemplateSign(n, TempModType::Appended);
}

void SettingWidget::corverTemplateSlot(int index, QString name)
{
    ScanTemplate tpl = getParaByWidget();
    tpl.role = ScanTemplate::Role::User;
    tpl.name = name;
    // Must precede scanTempBoxCurIndexChanged, which rebuilds the row from the stored template and
    // would otherwise bring back the old settings. That call also announces the template as
    // selected.
    m_ability->replaceTemplate(index, tpl);
    m_ability->m_templateIndex = std::max(index, 0);
    scanTempBoxCurIndexChanged(index);
    // The drop-down shows the template that was overwritten, which the controls now show.
    const QSignalBlocker blocker(m_ui->scanTempBox);
    m_ui->scanTempBox->setCurrentIndex(index);
}

void SettingWidget::delTempBtnClicked()
{
    if (!confirm(text(297), this))
        return;
    CustomComboBox* box = m_ui->scanTempBox;
    const int removed = box->currentIndex();
    KLOG_INFO("index: %d", removed);
    // The entry is removed from the ability, the drop-down and the model under the same index. All
    // three have to be done before updateScanTempBox, since from then on each later template has
    // moved up by one.
    m_ability->removeTemplate(removed);
    {
        const QSignalBlocker blocker(box);
        box->removeItem(removed);
    }
    m_manager->deleteRow(removed);
    // After the removal the drop-down has settled on a neighbouring entry, and that one is shown
    // next. It is -1 if none is left, which the ability receives as 0.
    const int shown = box->currentIndex();
    updateScanTempBox(shown);
    m_ability->m_templateIndex = std::max(shown, 0);
    // Sends the index of the removed template, not of the one now shown, so listeners can delete
    // the matching entry of their own.
    emit changeTemplateSign(removed, TempModType::Removed);
}

void SettingWidget::requestableResolution(ScanParams& params) const
{
    // A stored template without a resolution scans at the one the panel shows for it.
    if (!hasResolution(params.resolution))
        params.resolution = getParaByWidget().params.resolution;
}

void SettingWidget::previewScanBtnClicked()
{
    m_ui->rulerWidget->resetBgImage();
    // Unsaved changes count for the preview too, so they are read from the controls; otherwise the
    // stored template is used.
    ScanTemplate tpl =
        m_isTempChanged ? getParaByWidget() : m_ability->getTemplate(m_ui->scanTempBox->currentIndex());
    // The preview flag and the fixed orientation are set in a local copy, so neither the stored
    // template nor the controls are changed by a preview.
    tpl.params.preview = true;
    tpl.params.oriDirec = OriDirection::Left;
    requestableResolution(tpl.params);
    emit startScanSign(tpl.params);
    printPara(tpl.params);
}

void SettingWidget::scanBtnClicked()
{
    KLOG_INFO("scanBtnClicked");
    ScanTemplate tpl = m_ability->getTemplate(m_ui->scanTempBox->currentIndex());
    if (m_isTempChanged) {
        // The answer only decides whether the changes are also saved. In both cases the scan uses
        // what the controls show, which is read after the save dialog has closed.
        if (confirm(text(299), this))
            saveTempBtnClicked();
        tpl = getParaByWidget();
    }
    requestableResolution(tpl.params);
    emit startScanSign(tpl.params);
    printPara(tpl.params);
    // The dialog disappears while the pointer is still on the button. Without clearing this
    // attribute the button could look hovered when the panel is opened again.
    m_ui->scanBtn->setAttribute(Qt::WA_UnderMouse, false);
    close();
}

void SettingWidget::correctBtnClicked()
{
    // Taking the focus ends a running edit in an area box, so its number is checked and
    // m_isTempChanged is up to date before it is read below.
    m_ui->correctBtn->setFocus(Qt::OtherFocusReason);
    if (m_isTempChanged) {
        if (confirm(text(298), this)) {
            saveTempBtnClicked();
        } else {
            // If the user does not want to save, the settings are kept here as a separate
            // template, and the stored one stays as it is. The flag is cleared because the changes
            // are now held outside the controls.
            m_tmpPara = std::make_unique<ScanTemplate>(getParaByWidget());
            m_isTempChanged = false;
        }
    }
    m_ui->correctBtn->setAttribute(Qt::WA_UnderMouse, false);
    accept();
}
