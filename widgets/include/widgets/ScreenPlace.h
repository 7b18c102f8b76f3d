// Where a widget lies on the screen as the display server has it, for windows placed beside it (pop-up lists).
//
// Qt keeps its own record of each window's place, which a reparenting window manager can leave stale: under
// openbox, a dialog shown again after its parent window moved is recorded at 0,0 while it stands elsewhere,
// and QWidget::mapToGlobal answers from that record.
#pragma once

#include <QPoint>

class QWidget;

namespace kovrel::widgets {

// The screen position of the widget's top left corner. On X the server is asked where the widget's window
// stands (its origin translated to the root window); elsewhere, or when it cannot answer, mapToGlobal.
QPoint screenPlace(const QWidget* widget);

}  // namespace kovrel::widgets
