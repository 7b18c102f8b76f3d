// Small helpers of the widget tests.
#pragma once

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <string>

#include "testing/WindowWaits.h"

namespace guitest {

// Spins the event loop until cond holds, at most limitMs (scaled, testing/QtWaits.h); a failure names `what`, the
// state waited for.
template <typename Cond>
::testing::AssertionResult waitFor(const std::string& what, Cond cond, int limitMs = kovrel_testing::kDefaultWaitMs)
{
    return kovrel_testing::waitForQtState(what, cond, limitMs);
}

// Shows a top-level widget and waits until it is exposed.
inline ::testing::AssertionResult showAndWait(QWidget* widget)
{
    widget->show();
    return kovrel_testing::waitForWindowExposed(widget);
}

// The pointer where a widget-local point lies, for code that reads QCursor::pos().
inline void pointAt(QWidget* widget, QPoint local)
{
    QCursor::setPos(widget->mapToGlobal(local));
}

// Bounding box of the pixels of exactly one colour; empty when there is none.
inline QRect colourBox(const QImage& image, QColor colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (QColor(rgb.pixel(x, y)) == colour)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

}  // namespace guitest
