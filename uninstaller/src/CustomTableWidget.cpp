// The queue table: wheel turns are passed on as a signal instead of scrolling the table.
#include "CustomTableWidget.h"

#include <QWheelEvent>

CustomTableWidget::CustomTableWidget(QWidget* parent)
    : QTableWidget(parent)
{
}

void CustomTableWidget::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        QTableWidget::wheelEvent(event);
        return;
    }
    emit mouseWheelRolled(delta);
    event->accept();
}
