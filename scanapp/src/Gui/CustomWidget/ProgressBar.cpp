// The scanner application's progress bar over the shared painted bar.
#include "Gui/CustomWidget/ProgressBar.h"

// Track (236, 241, 250), chunk (89, 136, 255), rounded; the busy chunk, 202 pixels wide, moves a 200th of
// the width every 16 ms and comes in again from the left.
ProgressBar::ProgressBar(QWidget* parent)
    : kovrel::widgets::ProgressBar({QColor(236, 241, 250), QColor(89, 136, 255), 16, true, false, 202, 200, true}, parent)
{
}

QString ProgressBar::text() const
{
    return m_format.arg(maximum() == 0 ? 0 : value() * 100 / maximum());
}
