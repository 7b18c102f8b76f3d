// The settings row model: one row of cells per scan template, one column per panel control,
// the operations that show a row in the controls and the rules that keep a row consistent.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <initializer_list>
#include <memory>

#include "Ability/BaseAbility.h"
#include "Gui/SettingManager/ItemData.h"
#include "Gui/SettingManager/WidgetId.h"

class QStandardItemModel;

// Row r holds the cells of template r of the profile; column c the cell of WidgetId c, stored
// as ItemData under CellRole. The panel binds its controls (addMapping), hands over the
// profile (setAbility), shows a row (setRow) and reports every user change (renewData); the
// rule of the changed control rewrites cells of the current row. Rules are virtual: each
// device family overrides some. GUI thread only.
class SettingManagerBase : public QObject {
    Q_OBJECT

public:
    // The item data role of a cell.
    static const int CellRole = Qt::UserRole + 1;

    explicit SettingManagerBase(QObject* parent = nullptr);
    ~SettingManagerBase() override;

    virtual void addMapping(QWidget* widget, WidgetId id);
    // Builds every cell of row `row` from template `row`.
    virtual void updateRow(int row);
    virtual void addRow(int row);
    virtual void deleteRow(int row);
    // Makes `row` current and applies each of its cells to the bound control.
    virtual void setRow(int row);
    virtual void toFirst();
    virtual void toNext();
    virtual void toPrev();
    // Runs the rule of `id` with the control's new value.
    virtual void renewData(WidgetId id, QVariant value);
    // Takes the profile and rebuilds the model, one row per template; shows nothing.
    virtual void setAbility(std::shared_ptr<kovrel::BaseAbility> const& ability);

    // Apply operations: cell (row, id) to the bound control.
    virtual void initCustomComboBox(MapperItem& item, int row, WidgetId id);
    virtual void initCombobox(MapperItem& item, int row, WidgetId id);
    virtual void initPushBtn(MapperItem& item, int row, WidgetId id);
    virtual void initToolBtn(MapperItem& item, int row, WidgetId id);
    virtual void initCheckBox(MapperItem& item, int row, WidgetId id);
    virtual void initDoubleSpinBox(MapperItem& item, int row, WidgetId id);
    virtual void initSpinBox(MapperItem& item, int row, WidgetId id);
    virtual void initSlider(MapperItem& item, int row, WidgetId id);
    virtual void initSelectArea(MapperItem& item, int row, WidgetId id);
    virtual void initWhiteningDialog(MapperItem& item, int row, WidgetId id);
    virtual void initOrientWidget(MapperItem& item, int row, WidgetId id);
    virtual void initInitiativeWidget(MapperItem& item, int row, WidgetId id);

    // Rules: the new value of cell `id` and what follows from it in the current row.
    virtual void renewSourceData(WidgetId id, QVariant value);
    virtual void renewPaperData(WidgetId id, QVariant value);
    virtual void renewColorModeData(WidgetId id, QVariant value);
    virtual void renewDpiData(WidgetId id, QVariant value);
    virtual void renewScanAreaData(WidgetId id, QVariant value);
    virtual void renewIdScanData(WidgetId id, QVariant value);
    virtual void renewSideBySideData(WidgetId id, QVariant value);
    virtual void renewSkipBlankPageBox(WidgetId id, QVariant value);
    virtual void renewCheckBoxData(WidgetId id, QVariant value);
    virtual void renewSelectArea(WidgetId id, QVariant value);
    virtual void renewUnitData(WidgetId id, QVariant value);
    virtual void renewComboBoxData(WidgetId id, QVariant value);
    virtual void renewSpinBoxData(WidgetId id, QVariant value);
    virtual void renewAdjustBoxData(WidgetId id, QVariant value);
    virtual void renewSliderData(WidgetId id, QVariant value);
    virtual void renewWhiteningBoxData(WidgetId id, QVariant value);
    virtual void renewWhiteningBtnData(WidgetId id, QVariant value);
    virtual void renewWhiteningData(WidgetId id, QVariant value);
    virtual void renewImgMultiData(WidgetId id, QVariant value);
    virtual void renewImgMergeData(WidgetId id, QVariant value);
    virtual void renewImgSplitData(WidgetId id, QVariant value);

    // Puts a new cell at (row, id), replacing any cell there.
    virtual void createItemData(WidgetId id, int row, ItemData data);

    // Deletes the current model and takes `model` (not reparented).
    void setModel(QStandardItemModel* model);
    QStandardItemModel* model() const { return m_model; }
    int currentRow() const { return m_curRow; }
    const QVector<QVariant>& paperList() const { return m_paperList; }
    const QMap<WidgetId, MapperItem>& mapperItems() const { return m_mapperItems; }

    // The cell of `id` in the current row; a default cell where there is none.
    ItemData getItemData(WidgetId id) const;
    // Replaces the whole cell of `id` in the current row.
    void setItemData(WidgetId id, ItemData data);
    // The display text of one offered value of control `id`.
    QString getStr(WidgetId id, QVariant value);
    // Dark caption over the area numbers while they can be edited, grey otherwise.
    void setSelectAreaLabelColor(bool enable);

protected:
    // Reads the cell of `id` in the current row, lets `edit` change it and writes it back.
    template <typename Edit>
    void editItem(WidgetId id, Edit edit)
    {
        ItemData data = getItemData(id);
        edit(data);
        setItemData(id, data);
    }
    // The value of the cell of `id` in the current row.
    QVariant valueOf(WidgetId id) const { return getItemData(id).value; }

    // The profile's current template parameters; a default record without a profile.
    kovrel::ScanParams currentParams() const;

    // The merge sizes after a resolution change: "keep the page's size" leaves the list; at a
    // high resolution the size becomes A4, otherwise "keep" is offered again as the last entry.
    void withdrawKeepSize(bool high);

    // The scan area after a resolution change, when the area is in pixels: an area the user
    // draws (and, with customRescaled, a custom size) is rescaled from the old horizontal dpi;
    // a fixed paper becomes its size at the new resolution. An old dpi of 0 keeps the numbers.
    void followResolution(kovrel::Resolution dpi, int oldX, bool largeFlatbed, bool customRescaled);

    // What the paper rules of the families differ in.
    struct PaperAreaRule {
        bool largeFlatbed;        // paper sizes on the 297 x 432 mm flatbed
        bool customSizeEditable;  // papers 61 and 63 make width and height editable
        bool customHidesRuler;    // papers 61 and 63 hide the canvas
        bool setsStatus;          // the canvas gets the selection tool for paper 58, else drag
    };
    // The clip tool, the four area cells, the caption and the canvas after a new paper;
    // the resolution is that of the resolution cell. Returns whether width and height can be edited.
    bool applyPaperArea(kovrel::PaperType paper, const PaperAreaRule& rule);
    // 600 dpi leaves the resolutions for paper 63 (custom size 2), which selects 300 dpi;
    // any other paper offers 600 dpi again at the end.
    void offer600ForPaper(kovrel::PaperType paper);

    // Pieces of the families' rows and source rules.
    // The family's papers in display order (family constructors).
    void setPaperList(std::initializer_list<kovrel::PaperType> papers);
    // The papers a new source offers; a paper it does not offer becomes `fallback` through the
    // paper rule.
    void offerPapers(const QVector<QVariant>& papers, const QVariant& fallback);
    // 1200 dpi is a flatbed resolution: offered for the flatbed, withdrawn for any other source,
    // where a resolution no longer offered becomes 300 dpi through the resolution rule.
    void offer1200ForSource(kovrel::ScanSrc source);
    // The resolution cell of a row: the template's resolution when offered, else 300 dpi
    // (a stored template without a usable resolution), which the canvas then uses too.
    void createResolutionCell(int row, const kovrel::ScanParams& params, const QVector<QVariant>& offered);
    // Multi-stream output, merge, merge size, split and page order of a row. offerKeep: the
    // merge sizes include "keep the page's size"; offerBooklet: the splits include the booklet.
    void createMergeSplitCells(int row, const kovrel::ScanParams& params, bool offerKeep, bool offerBooklet);
    // The split after a source change: usable when `enabled`; the booklet offered or withdrawn
    // (a split no longer offered becomes none); the page order and blank-page skipping follow.
    kovrel::ImgSplit updateSplitOffer(bool enabled, bool booklet);
    // Merge after a source change: usable only for the single-sided feeder when `allowed`; any
    // other source turns it off; the merge size shows while a merge is chosen (else A4). Returns
    // whether a merge is chosen.
    bool updateMergeOffer(kovrel::ScanSrc source, bool allowed);
    // The canvas's source.
    void setPreviewSource(kovrel::ScanSrc source);
    // The multi-stream outputs offered in a colour mode.
    static QVector<QVariant> multiOutputsFor(kovrel::ColorMode mode);
    // The cell at (row, id); a default cell where there is none.
    ItemData cellAt(int row, WidgetId id) const;

    QMap<WidgetId, MapperItem> m_mapperItems;
    QStandardItemModel* m_model = nullptr;
    QVector<QVariant> m_paperList;
    int m_curRow = -1;
    std::shared_ptr<kovrel::BaseAbility> m_ability;

private:
    // The column of `id`: its own id when a control is bound to it, else 0.
    int columnOf(WidgetId id) const;
    void applyCell(MapperItem& item, int row);
};
