// The settings row model: cells, the rows built from templates, applying a row to the controls.
#include "Gui/SettingManager/SettingManagerBase.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include "Common/PaperGeometry.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/CustomSpinBox.h"
#include "Gui/CustomWidget/OrientWidget.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "Gui/SettingManager/CellValue.h"
#include "Util/Logger.h"
#include "Util/SettingLabelColors.h"
#include "Util/Translate.h"

using namespace kovrel;
using cellvalue::of;
using W = WidgetId;

namespace {

// Entries stay plain ints, as the scaling box reads its two limits back with toInt.
QVector<QVariant> listOfInts(std::initializer_list<int> values)
{
    QVector<QVariant> list;
    for (int v : values)
        list.append(v);
    return list;
}

// Casts each number to E first, so that an entry carries the same type as a cell value made with
// of(). The order given is the display order: {2, 0, 1} for PaperUnit shows unit 2 first.
template <typename E>
QVector<QVariant> listOf(std::initializer_list<int> values)
{
    QVector<QVariant> list;
    for (int v : values)
        list.append(of(static_cast<E>(v)));
    return list;
}

// The bound control as a T with the cell's shown and usable state; null when it is no T.
template <typename T>
T* withState(const MapperItem& item, const ItemData& cell)
{
    // The cast gives null for a missing widget as well as for one of another class, so callers
    // need just one test.
    auto* control = qobject_cast<T*>(item.widget);
    if (control != nullptr) {
        control->setEnabled(cell.enabled);
        control->setVisible(cell.visible);
    }
    return control;
}

// Minimum and maximum of the scaling box by the length of the resolution.
QVector<QVariant> scaleRange(Resolution dpi)
{
    // Up to DPI_300 the range is 100 to 400, between DPI_300 and DPI_1200 it is 25 to 200, and
    // from DPI_1200 it is 100 to 400 again. DPI_600, for example, gives 25 to 200.
    if (!(DPI_300 < dpi))
        return listOfInts({100, 400});
    if (dpi < DPI_1200)
        return listOfInts({25, 200});
    return listOfInts({100, 400});
}

// How a cell is applied to its control and which rule a change of the control runs, by id.
using B = SettingManagerBase;
// A null apply means that setRow leaves the control alone, a null rule that a change of it has no
// effect here. Pointers to virtual methods still dispatch on the object: &B::renewSourceData runs
// SettingManagerA3's version when the manager is one.
struct Binding {
    void (B::*apply)(MapperItem&, int, WidgetId);
    void (B::*rule)(WidgetId, QVariant);
};
// The position in the table is the numeric WidgetId, so a new id needs its entry at exactly that
// place; an entry put in the middle shifts the bindings of all later ids.
const Binding Bindings[WidgetIdLast + 1] = {
    {nullptr, nullptr},                                   // 0
    {&B::initCombobox, &B::renewUnitData},                // 1 unitBox
    {nullptr, nullptr},                                   // 2 selectAreaLabel
    {&B::initPushBtn, nullptr},                           // 3 delTempBtn
    {&B::initCustomComboBox, &B::renewSourceData},        // 4 scanSourceBox
    {&B::initCustomComboBox, &B::renewColorModeData},     // 5 scanColorModeBox
    {&B::initCustomComboBox, &B::renewDpiData},           // 6 scanDpiBox
    {&B::initCustomComboBox, &B::renewPaperData},         // 7 scanPaperBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 8 oriDirectionBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 9 flipDirectionBox
    {&B::initDoubleSpinBox, &B::renewScanAreaData},       // 10 startXDSpinBox
    {&B::initDoubleSpinBox, &B::renewScanAreaData},       // 11 startYDSpinBox
    {&B::initDoubleSpinBox, &B::renewScanAreaData},       // 12 widthDSpinBox
    {&B::initDoubleSpinBox, &B::renewScanAreaData},       // 13 heightDSpinBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 14 compTypeBox
    {&B::initCheckBox, &B::renewIdScanData},              // 15 idScanBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 16 rawDataBox
    {&B::initSelectArea, &B::renewSelectArea},            // 17 rulerWidget
    {&B::initPushBtn, nullptr},                           // 18 deviceBtn
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 19 noiseBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 20 massConvertBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 21 colorCorrectBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 22 filterBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 23 ucrBox
    {&B::initSpinBox, &B::renewSpinBoxData},              // 24 imageScaleBox
    {&B::initInitiativeWidget, &B::renewSpinBoxData},     // 25 initiativeWidget
    {&B::initCustomComboBox, &B::renewAdjustBoxData},     // 26 adjustBox
    {&B::initSlider, &B::renewSliderData},                // 27 gammaSlider
    {&B::initSlider, &B::renewSliderData},                // 28 contrastSlider
    {&B::initSlider, &B::renewSliderData},                // 29 brightSlider
    {&B::initSlider, &B::renewSliderData},                // 30 thresholdSlider
    {&B::initCheckBox, &B::renewCheckBoxData},            // 31 descreenBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 32 fillHoleBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 33 autoFillWhite
    {&B::initCheckBox, &B::renewSkipBlankPageBox},        // 34 skipBlankPageBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 35 recogTextDirectBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 36 autoCropBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 37 autoCorrectBox
    {&B::initCheckBox, &B::renewCheckBoxData},            // 38 reverseImgBox
    {&B::initCheckBox, &B::renewSideBySideData},          // 39 sideBySideBox
    {&B::initCheckBox, &B::renewWhiteningBoxData},        // 40 whiteningBox
    {&B::initPushBtn, &B::renewWhiteningBtnData},         // 41 whiteningBtn
    {&B::initWhiteningDialog, &B::renewWhiteningData},    // 42 the whitening dialog
    {&B::initCustomComboBox, &B::renewImgMultiData},      // 43 multiStreamBox
    {&B::initCustomComboBox, &B::renewImgMergeData},      // 44 imgMergeBox
    {&B::initCustomComboBox, &B::renewComboBoxData},      // 45 mergeSizeBox
    {&B::initCustomComboBox, &B::renewImgSplitData},      // 46 imgSplitBox
    {&B::initOrientWidget, &B::renewComboBoxData},        // 47 orientBox
    {&B::initToolBtn, nullptr},                           // 48 clipBtn
    {&B::initPushBtn, nullptr},                           // 49 previewScanBtn
};

// The binding of an id; none for an id outside 0 to 49.
const Binding& bindingOf(WidgetId id)
{
    // Static because a reference to it is returned.
    static const Binding none{nullptr, nullptr};
    const int at = static_cast<int>(id);
    return (at < 0 || at > WidgetIdLast) ? none : Bindings[at];
}

}  // namespace

// The model starts without rows; setAbility fills it, and setRow then brings a row to the bound
// controls.
SettingManagerBase::SettingManagerBase(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<ItemData>("ItemData");
    // Being a child of this object, the model is deleted along with it.
    m_model = new QStandardItemModel(this);
}

SettingManagerBase::~SettingManagerBase() = default;

void SettingManagerBase::addMapping(QWidget* widget, WidgetId id)
{
    // The item repeats its id because applyCell and columnOf get to see only the item, not the map
    // key.
    m_mapperItems.insert(id, MapperItem{widget, id});
}

// Builds the cells of one row from its template. A family class such as SettingManagerA3 calls
// this first and then adds the cells that depend on its own offers: source, paper, resolution,
// merging and splitting. The states set here are starting states, which the renew rules adjust as
// controls change.
void SettingManagerBase::updateRow(int row)
{
    if (!m_ability || !m_ability->hasTemplate(row)) {
        KLOG_ERROR("no template for row %d", row);
        return;
    }
    const ScanTemplate& tpl = m_ability->getTemplate(row);
    const ScanParams& p = tpl.params;
    const ImgProcParams& ip = p.imgProc;
    const BaseAbility& a = *m_ability;

    const bool idscan = p.idScan;
    // A manual paper frees position and size of the scan area, a custom paper only its size; with
    // other papers all four fields are locked.
    const bool manual = p.paper == PaperType::Manual;
    const bool custom = p.paper == PaperType::Custom1 || p.paper == PaperType::Custom2;
    const bool bw = p.colorMode == ColorMode::BlackWhite;
    const bool madj = ip.manualAdj == static_cast<int>(AdjustMode::Manual);
    const bool at1200 = p.resolution == DPI_1200;
    const bool duplex = p.source == ScanSrc::AdfDuplex || p.source == ScanSrc::SeparateDuplex;

    createItemData(W::IdScanBox, row, {a.m_hasIdScan, a.m_hasIdScan, idscan});
    createItemData(W::UnitBox, row, {true, true, of(p.unit), listOf<PaperUnit>({2, 0, 1})});
    createItemData(W::DelTempBtn, row, {true, tpl.role == ScanTemplate::Role::User, 0});
    createItemData(W::ScanColorModeBox, row, {true, true, of(p.colorMode), listOf<ColorMode>({0, 1, 2, 3})});

    ItemData ori(a.m_hasOriDirection, a.m_hasOriDirection, of(p.oriDirec), listOf<OriDirection>({1, 2, 3, 4}));
    // Merging, DPI_1200 and ID scan each fix the direction to Left and lock the box.
    if (a.m_hasOriDirection && (ip.imgMerge != 0 || at1200 || idscan)) {
        ori.value = static_cast<int>(OriDirection::Left);
        ori.enabled = false;
    }
    // Comes after the fixed direction so that splitting has the last word: a split at DPI_1200
    // ends with value 0 and a hidden box, not with Left.
    if (ip.imgSplit != 0) {
        ori.value = 0;
        ori.visible = false;
    }
    createItemData(W::OriDirectionBox, row, ori);

    // A flip direction only matters for two-sided sources, so the box is locked for the others;
    // splitting hides it as above.
    ItemData flip(a.m_hasFlipDirection, !idscan && duplex, of(p.flipDirec), listOf<FlipDirection>({1, 3, 4}));
    if (ip.imgSplit != 0) {
        flip.value = 0;
        flip.visible = false;
    }
    createItemData(W::FlipDirectionBox, row, flip);

    createItemData(W::StartXSpinBox, row, {true, manual, p.x});
    createItemData(W::StartYSpinBox, row, {true, manual, p.y});
    createItemData(W::WidthSpinBox, row, {true, manual || custom, p.width});
    createItemData(W::HeightSpinBox, row, {true, manual || custom, p.height});
    createItemData(W::CompTypeBox, row, {false, true, 0});
    createItemData(W::RawDataBox, row, {a.m_hasRawData, true, 0});

    // The ruler gets resolution, unit, source and rectangle in one value, so a change to one of
    // these has to reach this cell too. createResolutionCell does so when it replaces the
    // resolution.
    RulerWidget::PreviewData preview;
    preview.dpi = p.resolution;
    preview.unit = p.unit;
    preview.src = p.source;
    preview.rect = QRectF(p.x, p.y, p.width, p.height);
    preview.status = manual ? RulerWidget::Select : RulerWidget::Drag;
    // Custom papers hide the selection rectangle, and only a manual paper lets the user change it.
    createItemData(W::RulerWidget, row, {!custom, manual, of(preview)});

    createItemData(W::DeviceBtn, row, {true, a.m_hasDeviceSettings, 0});
    createItemData(W::NoiseBox, row,
                   {true, !idscan && bw, of(static_cast<NoiseOPT>(ip.noiseSize)), listOf<NoiseOPT>({0, 1})});
    createItemData(W::MassConvertBox, row, {a.m_hasMassConvert, true, 0});
    createItemData(W::ColorCorrectBox, row,
                   {true, !idscan, of(static_cast<ColorCorrect>(ip.colorCorrection)), listOf<ColorCorrect>({2, 1, 3})});
    createItemData(W::FilterBox, row, {a.m_hasFilter, true, 0});
    createItemData(W::UcrBox, row,
                   {true, !idscan, of(static_cast<UnderColorRemoval>(ip.wipeColorType)),
                    listOf<UnderColorRemoval>({0, 1})});
    // The value starts at 100 whatever the template says, which lies within each range scaleRange
    // can return.
    createItemData(W::ImageScaleBox, row, {a.m_hasImageScale, !idscan, 100, scaleRange(p.resolution)});
    createItemData(W::InitiativeWidget, row, {a.m_hasInitiative, true, 0});
    createItemData(W::AdjustBox, row,
                   {true, true, of(static_cast<AdjustMode>(ip.manualAdj)), listOf<AdjustMode>({0, 1})});
    // Black and white swaps the gamma, contrast and brightness sliders for the threshold slider.
    // All four can be moved only in manual adjustment. Their list holds a single RangValue, which
    // initSlider unpacks.
    createItemData(W::GammaSlider, row, {!bw, madj, ip.gamma, {of(a.getGamma())}});
    createItemData(W::ContrastSlider, row, {!bw, madj, ip.contrast, {of(a.getContrast())}});
    createItemData(W::BrightSlider, row, {!bw, madj, ip.brightness, {of(a.getBrightness())}});
    createItemData(W::ThresholdSlider, row, {bw, madj, ip.threshold, {of(a.getThreshold())}});
    createItemData(W::DescreenBox, row, {false, false, 0});
    createItemData(W::FillHoleBox, row, {false, false, 0});
    createItemData(W::AutoFillWhite, row, {false, false, 0});
    // Blank-page detection and booklet splitting exclude each other: this box is locked while a
    // booklet is set, and SettingManagerA3 offers the booklet only while detection is off.
    createItemData(W::SkipBlankPageBox, row,
                   {a.m_hasSkipBlankPage, !idscan && ip.imgSplit != static_cast<int>(ImgSplit::Booklet),
                    ip.detectBlankPage});
    createItemData(W::RecogTextDirectBox, row, {a.m_hasTextDirection, !idscan, ip.recogTextDirect});
    createItemData(W::AutoCropBox, row, {a.m_hasAutoCrop, !idscan, ip.autoCut});
    createItemData(W::AutoCorrectBox, row, {a.m_hasAutoDeskew, !idscan, ip.autoDeskew});
    createItemData(W::ReverseImgBox, row, {a.m_hasReverseImage, !idscan, ip.reverseColor});
    // Side by side and whitening lock each other: with whitening on, this box is disabled and the
    // whitening button becomes usable, and with side by side on, the whitening box is disabled.
    createItemData(W::SideBySideBox, row, {a.m_hasSideBySide, !ip.whitening && !idscan, ip.sideBySide});
    createItemData(W::WhiteningBox, row, {a.m_hasWhitening, !ip.sideBySide && !idscan, ip.whitening});
    createItemData(W::WhiteningBtn, row, {a.m_hasWhitening, ip.whitening, 0});
    createItemData(W::WhiteningView, row, {true, true, of(ip.whiteningData)});
    // The value doubles as the checked state, so the button appears pressed when the paper is
    // manual.
    createItemData(W::ClipBtn, row, {true, manual, manual});
    // A preview scan needs the flatbed, a single output, no split and no ID scan.
    createItemData(W::PreviewScanBtn, row,
                   {true, !idscan && ip.multiOutput == 0 && ip.imgSplit == 0 && p.source == ScanSrc::Flatbed, 0});
}

void SettingManagerBase::addRow(int row)
{
    // No row has to be inserted beforehand, because createItemData makes the model grow to fit.
    updateRow(row);
}

void SettingManagerBase::deleteRow(int row)
{
    // Later rows move up by one while m_curRow keeps its number, so the templates and the rows
    // have to be kept in step by the caller.
    if (m_model)
        m_model->removeRow(row);
}

void SettingManagerBase::setRow(int row)
{
    KLOG_INFO("setRow: %d", row);
    // A row outside the model leaves both m_curRow and the controls as they were.
    if (row < 0 || !m_model || row >= m_model->rowCount()) {
        KLOG_INFO("outofRange");
        return;
    }
    // Must be set before the cells are applied: initDoubleSpinBox looks up the unit through
    // m_curRow and would otherwise format the area fields by the previous row's unit.
    m_curRow = row;
    for (auto it = m_mapperItems.begin(); it != m_mapperItems.end(); ++it)
        applyCell(it.value(), row);
}

void SettingManagerBase::applyCell(MapperItem& item, int row)
{
    const Binding& binding = bindingOf(item.id);
    if (binding.apply != nullptr)
        (this->*binding.apply)(item, row, item.id);
}

void SettingManagerBase::toFirst()
{
    m_curRow = 0;
    setRow(0);
}

void SettingManagerBase::toNext()
{
    // Stops at the last row without wrapping round: with 3 rows and m_curRow 2, the test 3 < 3
    // fails and nothing is applied again.
    if (m_model && m_curRow + 1 < m_model->rowCount()) {
        ++m_curRow;
        setRow(m_curRow);
    }
}

void SettingManagerBase::toPrev()
{
    // Row 0 is the lower end; a further step back does nothing.
    if (m_curRow > 0) {
        --m_curRow;
        setRow(m_curRow);
    }
}

// Entry point for a changed control. The table picks the rule by id, and ids without one, such as
// delTempBtn, are ignored.
void SettingManagerBase::renewData(WidgetId id, QVariant value)
{
    const Binding& binding = bindingOf(id);
    if (binding.rule != nullptr)
        (this->*binding.rule)(id, std::move(value));
}

void SettingManagerBase::setAbility(std::shared_ptr<BaseAbility> const& ability)
{
    KLOG_INFO("setAbility: platform %d", ability ? ability->getPlatform() : -1);
    m_ability = ability;
    // Old rows go first, so a null ability leaves an empty model and a shorter template list
    // leaves no surplus rows.
    if (m_model)
        m_model->clear();
    if (!m_ability)
        return;
    const int count = m_ability->getTemplates().size();
    // updateRow is virtual, so a family's own cells are built here as well. Only the model is
    // filled; the controls follow once setRow applies a row.
    for (int i = 0; i < count; ++i)
        updateRow(i);
}

// Writes a fresh cell, whether or not one was there. A negative row is ignored.
void SettingManagerBase::createItemData(WidgetId id, int row, ItemData data)
{
    if (!m_model || row < 0)
        return;
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue(std::move(data)), CellRole);
    // The model takes ownership of the item, deletes the one it replaces and adds rows and columns
    // if the position lies beyond its size.
    m_model->setItem(row, static_cast<int>(id), item);
}

void SettingManagerBase::setModel(QStandardItemModel* model)
{
    KLOG_INFO("setModel");
    // The manager owns its model: the previous one ends here, and pointers to it or its items held
    // elsewhere become invalid.
    delete m_model;
    m_model = model;
}

int SettingManagerBase::columnOf(WidgetId id) const
{
    const auto it = m_mapperItems.constFind(id);
    // An id without a bound control gives column 0, for which the binding table has no control.
    return it == m_mapperItems.constEnd() ? 0 : static_cast<int>(it->id);
}

ItemData SettingManagerBase::cellAt(int row, WidgetId id) const
{
    if (!m_model)
        return ItemData();
    // A row outside the model gives an invalid index and thus an empty variant, so the caller gets
    // a default cell: visible, enabled, value 0 and no offered values.
    const QVariant data = m_model->index(row, static_cast<int>(id)).data(CellRole);
    return data.canConvert<ItemData>() ? data.value<ItemData>() : ItemData();
}

ItemData SettingManagerBase::getItemData(WidgetId id) const
{
    // Unlike cellAt, this goes through columnOf, so the cell of an id is only reached once a
    // control has been bound to it with addMapping.
    return cellAt(m_curRow, static_cast<WidgetId>(columnOf(id)));
}

void SettingManagerBase::setItemData(WidgetId id, ItemData data)
{
    KLOG_INFO("id: %d", static_cast<int>(id));
    if (!m_model)
        return;
    // Unlike createItemData, this does not enlarge the model; when the current row or the column
    // lies outside it, the index is invalid and the data is dropped.
    const QModelIndex index = m_model->index(m_curRow, columnOf(id));
    if (index.isValid())
        m_model->setData(index, QVariant::fromValue(std::move(data)), CellRole);
}

// Turns an offered value into the text shown for it. The apply methods store the value itself
// beside the text, so lookups never depend on the wording. An id without texts gives an empty
// string.
QString SettingManagerBase::getStr(WidgetId id, QVariant value)
{
    using cellvalue::toEnum;
    switch (id) {
    case W::UnitBox:
        return GetUnitStr(toEnum<PaperUnit>(value));
    case W::ScanSourceBox:
        return GetSourceStr(toEnum<ScanSrc>(value));
    case W::ScanColorModeBox:
        return GetColorModeStr(toEnum<ColorMode>(value));
    case W::ScanDpiBox:
        return GetDpiStr(cellvalue::toResolution(value));
    case W::ScanPaperBox:
    case W::MergeSizeBox:
        return GetPaperStr(toEnum<PaperType>(value));
    case W::OriDirectionBox:
        return GetOriDirecStr(toEnum<OriDirection>(value));
    case W::FlipDirectionBox:
        return GetFlipDirecStr(toEnum<FlipDirection>(value));
    case W::CompTypeBox:
        return GetCompModeStr(toEnum<CompressLevel>(value));
    case W::NoiseBox:
        return GetNoiseStr(toEnum<NoiseOPT>(value));
    case W::ColorCorrectBox:
        return GetColorCorrectStr(toEnum<ColorCorrect>(value));
    case W::UcrBox:
        return GetUcrStr(toEnum<UnderColorRemoval>(value));
    case W::AdjustBox:
        return GetAdjustModeStr(toEnum<AdjustMode>(value));
    case W::MultiStreamBox:
        return GetMultiStr(toEnum<MultiType>(value));
    case W::ImgMergeBox:
        return GetMergeStr(toEnum<ImgMerge>(value));
    case W::ImgSplitBox:
        return GetSplitStr(toEnum<ImgSplit>(value));
    case W::OrientBox:
        return GetOriDocSeqStr(toEnum<OriDocSeq>(value));
    default:
        return QString();
    }
}

void SettingManagerBase::setSelectAreaLabelColor(bool enable)
{
    // The caption is optional: without a bound label there is nothing to colour.
    const auto it = m_mapperItems.constFind(W::SelectAreaLabel);
    if (it == m_mapperItems.constEnd() || it->widget == nullptr)
        return;
    it->widget->setStyleSheet(enable ? enColor : disColor);
}

ScanParams SettingManagerBase::currentParams() const
{
    // Taken from the ability's current template, not from the cells of m_curRow. Without an
    // ability the result is a default ScanParams.
    return m_ability ? m_ability->getCurTemplate().params : ScanParams();
}

// ---- apply operations ----

void SettingManagerBase::initPushBtn(MapperItem& item, int row, WidgetId id)
{
    // QWidget matches whatever control is bound, and the result is dropped because a push button
    // shows no value.
    withState<QWidget>(item, cellAt(row, id));
}

void SettingManagerBase::initToolBtn(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* button = withState<QPushButton>(item, cell);
    if (button == nullptr)
        return;
    button->setChecked(cell.value.toBool());
}

void SettingManagerBase::initCheckBox(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* box = withState<QCheckBox>(item, cell);
    if (box == nullptr)
        return;
    // Showing a stored value must not look like a change made by the user, which would run the
    // rule of the box; its signals stay blocked until the method returns.
    const QSignalBlocker blocker(box);
    box->setChecked(cell.value.toBool());
}

void SettingManagerBase::initSpinBox(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* box = withState<CustomSpinBox>(item, cell);
    // Both ends of the range are needed, so a cell without them, such as a default cell, changes
    // only the shown and usable state.
    if (box == nullptr || cell.valueList.size() < 2)
        return;
    const QSignalBlocker blocker(box);
    // The range goes before the value, since a spin box forces its value into the range it has:
    // 300 set under an old range of 25 to 200 would end as 200.
    box->setRange(cell.valueList.at(0).toInt(), cell.valueList.at(1).toInt());
    box->setValue(cell.value.toInt());
}

void SettingManagerBase::initInitiativeWidget(MapperItem& item, int row, WidgetId id)
{
    // Only the visibility is taken from the cell; its usable state and value are not applied.
    if (item.widget != nullptr)
        item.widget->setVisible(cellAt(row, id).visible);
}

void SettingManagerBase::initDoubleSpinBox(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* box = withState<CustomDoubleSpinBox>(item, cell);
    if (box == nullptr)
        return;
    // The unit comes from the current row rather than from the row argument; the two agree when
    // setRow makes the call.
    const QVariant unit = getItemData(W::UnitBox).value;
    // Pixels are whole numbers with a step of 1, other units have two decimals and a step of 0.01.
    // This comes before setValue because a double spin box rounds to its decimals: 8.27 set under
    // 0 decimals would become 8.
    if (unit.isValid() && cellvalue::toEnum<PaperUnit>(unit) == PaperUnit::Pixel) {
        box->setSingleStep(1.0);
        box->setDecimals(0);
    } else {
        box->setSingleStep(0.01);
        box->setDecimals(2);
    }
    const QSignalBlocker blocker(box);
    box->setValue(cell.value.toDouble());
}

void SettingManagerBase::initSlider(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* slider = withState<CustomSlider>(item, cell);
    if (slider == nullptr)
        return;
    if (!cell.valueList.isEmpty()) {
        const QVariant first = cell.valueList.first();
        // An entry of another type counts as a default RangValue instead of being converted.
        const RangValue range = first.userType() == qMetaTypeId<RangValue>() ? first.value<RangValue>() : RangValue();
        // The gamma number box shows tenths; the rate must be known before the range.
        if (id == W::GammaSlider)
            slider->setRate(10);
        slider->setRange(range.min, range.max);
    }
    const QSignalBlocker blocker(slider);
    // Set after the range, so that the limits of the previous row cannot cut the value off.
    slider->setValue(cell.value.toInt());
}

void SettingManagerBase::initSelectArea(MapperItem& item, int row, WidgetId id)
{
    auto* ruler = qobject_cast<RulerWidget*>(item.widget);
    if (ruler == nullptr)
        return;
    const ItemData cell = cellAt(row, id);
    // The cell's states apply to the selection rectangle and not to the ruler widget, which is why
    // withState is not used: the ruler stays on show when its rectangle is hidden.
    ruler->setSelectRectEnabled(cell.enabled);
    ruler->setSelectRectVisible(cell.visible);
    ruler->setValue(cellvalue::toPreview(cell.value));
}

void SettingManagerBase::initWhiteningDialog(MapperItem& item, int row, WidgetId id)
{
    auto* view = qobject_cast<WhiteningView*>(item.widget);
    if (view == nullptr)
        return;
    // Only the value counts here; the shown and usable states of the cell are not applied to the
    // view. A cell without WhiteningData, such as a default cell, gives 2.5 for all four numbers.
    const QVariant value = cellAt(row, id).value;
    if (value.userType() == qMetaTypeId<WhiteningData>())
        view->setValue(value.value<WhiteningData>());
    else
        view->setValue(WhiteningData{2.5, 2.5, 2.5, 2.5});
}

void SettingManagerBase::initCustomComboBox(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* box = withState<CustomComboBox>(item, cell);
    if (box == nullptr)
        return;
    {
        // Emptying and refilling the list changes the current index several times; blocking keeps
        // these passing states from running the rule of the box. The block ends with the braces.
        const QSignalBlocker blocker(box);
        box->clear();
        for (const QVariant& v : cell.valueList)
            box->addItem(getStr(id, v), v);
        // The value is looked up among the entries just added. One that is not offered gives index
        // -1, so no entry is selected.
        box->setCurrentIndex(box->findData(cell.value));
    }
    // These are the papers for which updateRow unlocks the size fields, so the caption's colour
    // follows whether the area can be edited.
    if (id == W::ScanPaperBox) {
        const PaperType paper = cellvalue::toEnum<PaperType>(cell.value);
        setSelectAreaLabelColor(paper == PaperType::Manual || paper == PaperType::Custom1 ||
                                paper == PaperType::Custom2);
    }
}

void SettingManagerBase::initCombobox(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* box = withState<Combobox>(item, cell);
    if (box == nullptr)
        return;
    const QSignalBlocker blocker(box);
    box->clear();
    for (const QVariant& v : cell.valueList)
        box->addItem(getStr(id, v), v);
    const int index = box->findData(cell.value, Qt::UserRole, Qt::MatchCaseSensitive);
    // Applying the unit also puts its name into the caption bound to SelectAreaLabel. A missing
    // label, or a widget that is no QLabel, is passed over.
    if (id == W::UnitBox) {
        const auto label = m_mapperItems.constFind(W::SelectAreaLabel);
        if (label != m_mapperItems.constEnd()) {
            if (auto* caption = qobject_cast<QLabel*>(label->widget))
                caption->setText(GetStr(StrEnum(351)).arg(GetUnitStr(cellvalue::toEnum<PaperUnit>(cell.value))));
        }
    }
    box->setCurrentIndex(index);
}

void SettingManagerBase::initOrientWidget(MapperItem& item, int row, WidgetId id)
{
    const ItemData cell = cellAt(row, id);
    auto* box = withState<OrientWidget>(item, cell);
    if (box == nullptr)
        return;
    // Filled in the same way as the drop-downs: the entries are rebuilt in the cell's order with
    // signals blocked, and the stored value is then looked up among them.
    const QSignalBlocker blocker(box);
    box->clear();
    for (const QVariant& v : cell.valueList)
        box->addItem(getStr(id, v), v);
    box->setCurrentIndex(box->findData(cell.value));
}

// ---- pieces of the families' rows ----

void SettingManagerBase::setPaperList(std::initializer_list<PaperType> papers)
{
    // A second call replaces the earlier papers instead of adding to them.
    m_paperList.clear();
    for (PaperType paper : papers)
        m_paperList.append(of(paper));
}

// Colour offers outputs 0, 1, 2 and 4, grey offers 0 and 3. Other modes are left with 0, the
// single output, and createMergeSplitCells locks the box for them.
QVector<QVariant> SettingManagerBase::multiOutputsFor(ColorMode mode)
{
    if (mode == ColorMode::Color)
        return listOf<MultiType>({0, 1, 2, 4});
    if (mode == ColorMode::Gray)
        return listOf<MultiType>({0, 3});
    return listOf<MultiType>({0});
}

void SettingManagerBase::createResolutionCell(int row, const ScanParams& params, const QVector<QVariant>& offered)
{
    Resolution res = params.resolution;
    // A template may hold a resolution that the family does not offer. With SettingManagerA3's
    // list of DPI_200, DPI_300 and DPI_600, a template at DPI_1200 is shown at DPI_300; the
    // template itself is not changed.
    if (!cellvalue::holds(offered, of(res))) {
        KLOG_WARN("resolution %d x %d not offered, 300 dpi instead", res.x, res.y);
        res = DPI_300;
        // The ruler cell still has the template's resolution and must match the box, so only its
        // dpi is replaced. The base row therefore has to exist already, or a default ruler cell
        // would be stored.
        ItemData ruler = cellAt(row, W::RulerWidget);
        RulerWidget::PreviewData preview = cellvalue::toPreview(ruler.value);
        preview.dpi = res;
        ruler.value = of(preview);
        createItemData(W::RulerWidget, row, ruler);
    }
    createItemData(W::ScanDpiBox, row, {true, true, of(res), offered});
}

// Multi-stream, merging and splitting exclude each other: each box is usable only while the other
// two are off. With imgMerge 1 and the rest 0, multi-stream and split are locked, while the merge
// box stays usable on the Adf source so that merging can be turned off again.
void SettingManagerBase::createMergeSplitCells(int row, const ScanParams& params, bool offerKeep, bool offerBooklet)
{
    const ImgProcParams& ip = params.imgProc;
    const bool idscan = params.idScan;
    const bool colourful = params.colorMode == ColorMode::Color || params.colorMode == ColorMode::Gray;
    const bool noMerge = ip.imgMerge == 0;
    const bool noSplit = ip.imgSplit == 0;
    const bool single = ip.multiOutput == 0;

    createItemData(W::MultiStreamBox, row,
                   {true, !idscan && colourful && noSplit && noMerge, of(static_cast<MultiType>(ip.multiOutput)),
                    multiOutputsFor(params.colorMode)});
    // Merging has a condition of its own, the Adf source; the duplex feeder and the flatbed lock
    // the box.
    createItemData(W::ImgMergeBox, row,
                   {true, !idscan && params.source == ScanSrc::Adf && noSplit && single,
                    of(static_cast<ImgMerge>(ip.imgMerge)), listOf<ImgMerge>({0, 1, 2, 3})});
    QVector<QVariant> sizes = listOf<PaperType>({1, 0});
    if (offerKeep)
        sizes << of(PaperType::Keep);
    // The size choice is shown only while a merge is set. Whether Keep is among the sizes is up to
    // the family, as with Booklet below.
    createItemData(W::MergeSizeBox, row, {!noMerge, true, of(static_cast<PaperType>(ip.imgMergeSize)), sizes});
    QVector<QVariant> splits = listOf<ImgSplit>({0, 1, 2});
    if (offerBooklet)
        splits << of(ImgSplit::Booklet);
    createItemData(W::ImgSplitBox, row,
                   {true, !idscan && noMerge && single, of(static_cast<ImgSplit>(ip.imgSplit)), splits});
    // The page order only applies to a booklet, so the chooser stays hidden for the other splits.
    createItemData(W::OrientBox, row,
                   {ip.imgSplit == static_cast<int>(ImgSplit::Booklet), true,
                    of(static_cast<OriDocSeq>(ip.imgSplitOrient)), listOf<OriDocSeq>({0, 1, 2, 3})});
}
