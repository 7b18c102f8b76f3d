// Reading settings-model cell values as the data model's types, and editing offered-value lists.
#pragma once

#include <QRectF>
#include <QVariant>
#include <QVector>

#include "Common/ScanOptions.h"
#include "Common/ScanTypes.h"
#include "Gui/CustomWidget/RulerWidget.h"

namespace cellvalue {

// An enumeration from a cell value; numbers and other enumerations convert by their number,
// anything else (empty, text, records) counts as 0.
template <typename E>
E toEnum(const QVariant& value)
{
    return value.value<E>();
}

// A resolution; 0 x 0 when the value holds none.
inline kovrel::Resolution toResolution(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<kovrel::Resolution>())
        return kovrel::Resolution(0, 0);
    return value.value<kovrel::Resolution>();
}

// The ruler canvas's value; a default value (empty rectangle, drag status) when it holds none.
inline RulerWidget::PreviewData toPreview(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<RulerWidget::PreviewData>())
        return RulerWidget::PreviewData();
    return value.value<RulerWidget::PreviewData>();
}

// Whether the value is the resolution exactly (x and y).
inline bool isExactly(const QVariant& value, kovrel::Resolution dpi)
{
    return toResolution(value) == dpi;
}

template <typename T>
QVariant of(T value)
{
    return QVariant::fromValue(value);
}

// Offered-value lists compare values by number within enumerations.
inline bool holds(const QVector<QVariant>& list, const QVariant& value)
{
    return list.contains(value);
}

inline void removeFirst(QVector<QVariant>& list, const QVariant& value)
{
    const int at = list.indexOf(value);
    if (at >= 0)
        list.remove(at);
}

inline void removeAll(QVector<QVariant>& list, const QVariant& value)
{
    list.removeAll(value);
}

inline void appendIfAbsent(QVector<QVariant>& list, const QVariant& value)
{
    if (!list.contains(value))
        list.append(value);
}

// Nearest whole number, halves upwards.
double roundHalfUp(double value);

// A rectangle snapped to whole pixels edge by edge: x, y, right - x, bottom - y.
QRectF snapped(double x, double y, double width, double height);

}  // namespace cellvalue
