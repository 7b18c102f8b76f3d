// The frame of the installer's and the uninstaller's main windows: a frameless window whose form (each
// program's own) has a title bar with a minimise and a close button above a page stack. The window is
// dragged with the left button wherever a press reaches it (the mouse events pass on); a drag that starts
// on a title-bar button does not reach the button; it opens in the middle of the first screen and
// closes only while the face's mayClose() allows it.
#pragma once

#include <QMainWindow>

#include "widgets/WindowDrag.h"

class QPushButton;

namespace kovrel::widgets {

class FramelessMainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit FramelessMainWindow(QWidget* parent = nullptr);

protected:
    // The title bar's buttons once the form is built: the flat title-button look with the library's
    // minimise and close pictures at 24 x 24; minimise minimises the window. What close does is the face's.
    void setTitleButtons(QPushButton* minimise, QPushButton* close);
    // Moves the window to the middle of the first screen.
    void centreOnScreen();
    // Whether the window may close now (a close while it may not is refused).
    virtual bool mayClose() = 0;

    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowDrag m_drag{this};
    QPushButton* m_minimise = nullptr;
    QPushButton* m_close = nullptr;
};

}  // namespace kovrel::widgets
