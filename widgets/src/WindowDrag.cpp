// Moving a frameless window with the mouse.
#include "widgets/WindowDrag.h"

#include <QWidget>

namespace kovrel::widgets {

void WindowDrag::press(QPoint global)
{
    m_grabbed = true;
    m_grip = global - m_window->pos();
}

void WindowDrag::move(QPoint global)
{
    if (m_grabbed)
        m_window->move(global - m_grip);
}

}  // namespace kovrel::widgets
