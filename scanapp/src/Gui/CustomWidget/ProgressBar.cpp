// The scanner application's progress bar over the shared painted bar.
#include "Gui/CustomWidget/ProgressBar.h"

namespace {

// Track (236, 241, 250), chunk (89, 136, 255); the busy chunk, 202 pixels wide, moves a 200th of the
// width every 16 ms and comes in again from the left.
const kovrel::widgets::ProgressBar::Look kLook{
    QColor(236, 241, 250), QColor(89, 136, 255), 16, true, false, 202, 200, true};

}  // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : kovrel::widgets::ProgressBar(kLook, parent)
{
}

QString ProgressBar::text() const
{
    return m_format.arg(maximum() == 0 ? 0 : value() * 100 / maximum());
}
