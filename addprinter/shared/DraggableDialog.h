// A frameless dialog that the left mouse button drags and that no key closes or confirms.
#pragma once

#include <QDialog>
#include <QPoint>

class DraggableDialog : public QDialog {
    Q_OBJECT
public:
    explicit DraggableDialog(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Escape is ignored and no other key reaches the dialog's default
    // handling, so the box closes only through its own buttons.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_pressed = false;
    QPoint m_offset;  // global mouse position minus the box's top-left corner
};
