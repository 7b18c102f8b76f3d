// The receiver's progress bar over the shared painted bar.
#include "Gui/ProgressBar.h"

namespace {

// Background (246, 241, 240) outlined in black, bar (70, 163, 255) with the percentage; the busy block,
// a sixth of the width, moves a twelfth of the width every 350 ms and starts again from the left edge.
const kovrel::widgets::ProgressBar::Look kLook{
    QColor(246, 241, 240), QColor(70, 163, 255), 350, false, true, 0, 12, false};

}  // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : kovrel::widgets::ProgressBar(kLook, parent)
{
}
