// The queue table: wheel turns are passed on as a signal instead of scrolling the table.
#include "CustomTableWidget.h"

CustomTableWidget::CustomTableWidget(QWidget* parent)
    : WheelStepped<QTableWidget>(parent)
{
}

void CustomTableWidget::wheelRolled(int delta)
{
    emit mouseWheelRolled(delta);
}
