// Helpers of the settings tests: a family manager bound to real controls without a window, cell
// comparison with readable values, value lists and templates.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "Ability/BaseAbility.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "Gui/SettingManager/ItemData.h"
#include "Gui/SettingManager/SettingManagerBase.h"

namespace settingstest {

using kovrel::PaperType;
using kovrel::Resolution;
using kovrel::ScanSrc;

// A value as text with its type: "ScanSrc 4", "Resolution 300x300", "int 0", "bool true", ...
std::string describe(const QVariant& value);
std::string describe(const QVector<QVariant>& list);
std::string describe(const ItemData& cell);

// Equal cells: the flags, the value and each listed value, each of the same type.
::testing::AssertionResult sameCell(const ItemData& actual, const ItemData& expected);
::testing::AssertionResult sameValue(const QVariant& actual, const QVariant& expected);
::testing::AssertionResult sameList(const QVector<QVariant>& actual, const QVector<QVariant>& expected);

template <typename E>
QVector<QVariant> listOf(std::initializer_list<int> values)
{
    QVector<QVariant> list;
    for (int v : values)
        list.append(QVariant::fromValue(static_cast<E>(v)));
    return list;
}
QVector<QVariant> dpis(std::initializer_list<int> values);
QVector<QVariant> ints(std::initializer_list<int> values);
template <typename T>
QVariant of(T value)
{
    return QVariant::fromValue(value);
}

// The ruler canvas's value of a cell.
RulerWidget::PreviewData previewOf(const ItemData& cell);

// A template of the default kind (pixels, A4 long edge area at 300 dpi, like the profiles'),
// changed by `edit`.
template <typename Edit>
kovrel::ScanTemplate templateWith(Edit edit)
{
    kovrel::ScanTemplate tpl;
    tpl.name = "t";
    kovrel::ScanParams& p = tpl.params;
    p.source = ScanSrc::Flatbed;
    p.colorMode = kovrel::ColorMode::Color;
    p.resolution = kovrel::DPI_300;
    p.paper = PaperType::A4LongEdge;
    p.unit = kovrel::PaperUnit::Pixel;
    p.width = 3507;
    p.height = 2480;
    p.imgProc.gamma = 10;
    p.imgProc.threshold = 127;
    p.imgProc.colorCorrection = 2;
    p.imgProc.imageScale = 100;
    p.imgProc.imgMergeSize = 1;
    p.imgProc.whiteningData = kovrel::WhiteningData{2.5, 2.5, 2.5, 2.5};
    edit(p);
    return tpl;
}
inline kovrel::ScanTemplate plainTemplate()
{
    return templateWith([](kovrel::ScanParams&) {});
}

// One control of the panel's class per id (none for 0), owned by an unshown host widget, bound
// to a family manager that holds a profile and shows one row.
struct BoundManager {
    QWidget host;
    std::unique_ptr<SettingManagerBase> manager;
    std::shared_ptr<kovrel::BaseAbility> ability;
    std::map<WidgetId, QWidget*> controls;

    BoundManager(std::unique_ptr<SettingManagerBase> familyManager, std::shared_ptr<kovrel::BaseAbility> profile,
                 int row = 0);

    // The profile's templates replaced by these, the model rebuilt and row 0 shown.
    void useTemplates(const QVector<kovrel::ScanTemplate>& templates);

    SettingManagerBase& m() { return *manager; }
    ItemData cell(WidgetId id) const { return manager->getItemData(id); }
    ItemData cellAt(int row, WidgetId id) const
    {
        return manager->model()->index(row, static_cast<int>(id)).data(SettingManagerBase::CellRole).value<ItemData>();
    }
    QVariant value(WidgetId id) const { return cell(id).value; }
    void renew(WidgetId id, const QVariant& value)
    {
        manager->renewData(id, value);
        manager->setRow(manager->currentRow());
    }
    template <typename T>
    T* control(WidgetId id) const
    {
        return qobject_cast<T*>(controls.at(id));
    }
};

// A family manager of the platform's family (11, 13, 14).
std::unique_ptr<SettingManagerBase> familyManager(int platform);

}  // namespace settingstest
