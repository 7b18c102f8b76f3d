// Edge resizing of a frameless window: resize cursors over thin strips along its edges and dragging of those edges.
#include "Gui/ResizeHandler.h"

#include <QCursor>
#include <QEvent>
#include <QRect>
#include <QWidget>

// Gives a window without a system frame edges that can be dragged, by watching its events as a
// filter. A press over an edge strip latches that side, hover moves then either drag the latched
// edge or, with no drag under way, set the cursor for the strip below the pointer, and a release
// clears the latch. Positions are global and are compared with the widget's geometry, so the
// widget must be a top-level window. Qt delivers hover moves only to widgets with the WA_Hover
// attribute.
ResizeHandler::ResizeHandler(QWidget* widget)
    : QObject(widget)
    , m_widget(widget)
{
    m_widget->installEventFilter(this);
    m_widget->setMouseTracking(true);
}

void ResizeHandler::setResizable(bool resizable)
{
    m_resizable = resizable;
}

ResizeHandler::Side ResizeHandler::getSide(QPoint globalPos) const
{
    // For a window at (100, 50) sized 800 by 600 and a border of 2, the left strip covers x 100 to
    // 101 from y 52 on, and the top strip covers y 50 to 51 from x 102 on. The corner point (100,
    // 50) lies in neither and gives None.
    const QRect g = m_widget->geometry();
    const int b = m_borderWidth;
    const int right = g.x() + g.width() - 1;
    const int bottom = g.y() + g.height() - 1;
    // Each strip is b pixels deep inside its edge and leaves b pixels free at both ends.
    if (QRect(right - b, g.y() + b, b, g.height() - 2 * b).contains(globalPos))
        return Right;
    if (QRect(g.x(), g.y() + b, b, g.height() - 2 * b).contains(globalPos))
        return Left;
    if (QRect(g.x() + b, g.y(), g.width() - 2 * b, b).contains(globalPos))
        return Top;
    if (QRect(g.x() + b, bottom - b, g.width() - 2 * b, b).contains(globalPos))
        return Bottom;
    return None;
}

void ResizeHandler::updateCursorShape(Side side)
{
    switch (side) {
    case Top:
    case Bottom:
        m_widget->setCursor(Qt::SizeVerCursor);
        break;
    case Left:
    case Right:
        m_widget->setCursor(Qt::SizeHorCursor);
        break;
    default:
        // This branch runs on every hover move away from the edges, so the cursor is set only when
        // it is not already the arrow.
        if (m_widget->cursor().shape() != Qt::ArrowCursor)
            m_widget->setCursor(Qt::ArrowCursor);
        break;
    }
}

void ResizeHandler::dragTo(QPoint p)
{
    // The QRect edge setters move one edge and keep the opposite one: with x from 100 to 899,
    // dragging the left edge to 150 leaves the right at 899 and the width at 750. A result that is
    // too small is dropped whole, not clamped, so the window keeps its last accepted size.
    QRect g = m_widget->geometry();
    switch (m_side) {
    case Top:
        g.setTop(p.y());
        break;
    case Bottom:
        g.setBottom(p.y());
        break;
    case Left:
        g.setLeft(p.x());
        break;
    case Right:
        g.setRight(p.x());
        break;
    default:
        return;
    }
    // right and bottom are last-pixel coordinates: the smallest width taken is the minimum plus one.
    if (g.right() - g.left() >= m_widget->minimumWidth() && g.bottom() - g.top() >= m_widget->minimumHeight())
        m_widget->setGeometry(g);
}

bool ResizeHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_resizable)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const Side side = getSide(QCursor::pos());
        if (side != None) {
            // The side is fixed for the whole drag. The strips are only 2 pixels deep, so a quick
            // move leaves them at once, and looking the side up again would lose the edge.
            m_side = side;
            m_resizing = true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_resizing = false;
        m_side = None;
        break;
    case QEvent::HoverMove: {
        // A maximized window gets neither resize cursors nor edge drags.
        if (m_widget->windowState() == Qt::WindowMaximized)
            break;
        const QPoint p = QCursor::pos();
        if (!m_resizing)
            updateCursorShape(getSide(p));
        else
            dragTo(p);
        break;
    }
    default:
        break;
    }
    // The event goes on to the base filter in every case, so the window still receives the presses
    // and moves used here.
    return QObject::eventFilter(watched, event);
}
