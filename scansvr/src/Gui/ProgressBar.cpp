// The receiver's progress bar over the shared painted bar.
#include "Gui/ProgressBar.h"

// Background (246, 241, 240) outlined in black, bar (70, 163, 255) with the percentage; the busy block, a
// sixth of the width, moves a twelfth of the width every 350 ms and starts again from the left edge.
ProgressBar::ProgressBar(QWidget* parent)
    : kovrel::widgets::ProgressBar({QColor(246, 241, 240), QColor(70, 163, 255), 350, false, true, 0, 12, false}, parent)
{
}
