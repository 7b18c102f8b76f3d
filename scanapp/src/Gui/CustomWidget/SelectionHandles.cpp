// Hit test of a selection rectangle's handles.
#include "Gui/CustomWidget/SelectionHandles.h"

namespace selection {

// Finds the part of a selection rectangle under a point and the cursor that goes with it. hit
// builds its zones from the rectangle and returns the first that contains the point; cursor turns
// such a number into a shape.
Handle hit(const QRectF& rect, const QPointF& point)
{
    const double x = rect.x();
    const double y = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    struct Zone {
        QRectF rect;
        Handle handle;
    };
    // Order matters where zones overlap: for a 100 x 80 rectangle at 0,0 the point 6,6 lies in
    // both the inside zone and the top-left square, and Inside wins. At width 20 the top strip
    // gets width -10, which contains() reads as the span from 5 to 15.
    const Zone zones[] = {
        {QRectF(x + 5, y + 5, w - 10, h - 10), Inside},
        {QRectF(x - 8, y - 8, 16, 16), TopLeft},
        {QRectF(x + w - 8, y - 8, 16, 16), TopRight},
        {QRectF(x - 8, y + h - 8, 16, 16), BottomLeft},
        {QRectF(x + w - 8, y + h - 8, 16, 16), BottomRight},
        {QRectF(x - 5, y + 15, 10, h - 30), Left},
        {QRectF(x + w - 5, y + 15, 10, h - 30), Right},
        {QRectF(x + 15, y - 5, w - 30, 10), Top},
        {QRectF(x + 15, y + h - 5, w - 30, 10), Bottom},
    };
    for (const Zone& zone : zones) {
        if (zone.rect.contains(point))
            return zone.handle;
    }
    return Outside;
}

// Takes an int so that a canvas can pass its own region enum; unlisted numbers get the arrow.
Qt::CursorShape cursor(int handle, Qt::CursorShape inside)
{
    switch (handle) {
    case Inside:
        return inside;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

}  // namespace selection
