// Whole-number box without wheel handling.
#include "Gui/CustomWidget/SpinBox.h"

#include <QWheelEvent>

SpinBox::SpinBox(QWidget* parent)
    : QSpinBox(parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

void SpinBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}
