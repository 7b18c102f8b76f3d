// Edge resizing of a frameless window: resize cursors over thin strips along its edges and dragging of those edges.
#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// A child of the window it serves and that window's event filter. Corners are not sensitive.
class ResizeHandler : public QObject {
    Q_OBJECT
public:
    enum Side {
        None = 0,
        Top = 1,
        Bottom = 4,
        Left = 7,
        Right = 8,
    };

    // Becomes a child and the event filter of widget, and turns its mouse tracking on.
    explicit ResizeHandler(QWidget* widget);

    // Off: every event passes untouched (the owner switches it off in full screen).
    void setResizable(bool resizable);
    bool resizable() const { return m_resizable; }

    // The strip under a global position in the window's current geometry.
    Side getSide(QPoint globalPos) const;
    void updateCursorShape(Side side);

    bool isResizing() const { return m_resizing; }
    Side side() const { return m_side; }
    int borderWidth() const { return m_borderWidth; }

protected:
    // Never consumes an event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dragTo(QPoint globalPos);

    QWidget* m_widget;
    int m_borderWidth = 2;
    Side m_side = None;
    bool m_resizing = false;
    bool m_resizable = true;
};
