// Moving a frameless window with the mouse: a press grabs the window where the pointer is, every move
// while grabbed puts the window back under the pointer at that place, a release lets it go. The
// dialogs, the main windows and the device choosers of the desktop programs all move this way.
#pragma once

#include <QPoint>

class QWidget;

namespace kovrel::widgets {

class WindowDrag {
public:
    explicit WindowDrag(QWidget* window) : m_window(window) {}

    // Global pointer positions, as mouse events carry them.
    void press(QPoint global);
    void move(QPoint global);
    void release() { m_grabbed = false; }
    bool grabbed() const { return m_grabbed; }

private:
    QWidget* m_window;
    bool m_grabbed = false;
    QPoint m_grip;  // the pointer's place in the window at the press
};

}  // namespace kovrel::widgets
