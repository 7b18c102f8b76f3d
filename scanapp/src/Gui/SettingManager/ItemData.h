// One cell of the settings model (ItemData) and the binding of a control to its id (MapperItem).
#pragma once

#include <QMetaType>
#include <QVariant>
#include <QVector>

#include "Gui/SettingManager/WidgetId.h"

class QWidget;

// Whether a control is shown and usable, the value it shows and the values it offers. The
// offered values are, by control: a drop-down's and the page-order chooser's entries in
// display order; the scaling box's range (two ints, minimum then maximum); a slider's
// kovrel::RangValue; nothing for every other control.
struct ItemData {
    bool visible = true;
    bool enabled = true;
    QVariant value = 0;
    QVector<QVariant> valueList;

    ItemData() = default;
    ItemData(bool visible_, bool enabled_, QVariant value_, QVector<QVariant> list = {})
        : visible(visible_), enabled(enabled_), value(std::move(value_)), valueList(std::move(list))
    {
    }
};

// A control bound to a settings-model column; the panel owns the control.
struct MapperItem {
    QWidget* widget = nullptr;
    WidgetId id = WidgetId::None;
};

Q_DECLARE_METATYPE(ItemData)
