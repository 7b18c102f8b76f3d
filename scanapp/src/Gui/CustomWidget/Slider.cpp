// Horizontal slider without wheel handling.
#include "Gui/CustomWidget/Slider.h"

#include <QWheelEvent>

void Slider::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}
