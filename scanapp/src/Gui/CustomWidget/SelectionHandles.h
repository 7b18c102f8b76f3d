// Hit test of a selection rectangle's inside, corners and edges, shared by the preview canvases.
#pragma once

#include <QPointF>
#include <QRectF>
#include <Qt>

namespace selection {

// The numbers of both canvases' regions.
enum Handle {
    Inside = 0,
    Top = 1,
    Bottom = 2,
    Left = 3,
    Right = 4,
    TopLeft = 5,
    TopRight = 6,
    BottomLeft = 7,
    BottomRight = 8,
    Outside = 255,
};

// First match, in this order: inside (5 pixels from the border), the corners' 16 x 16 squares
// (top-left, top-right, bottom-left, bottom-right), the edges' strips 10 pixels wide and
// shortened by 15 at both ends (left, right, top, bottom); else Outside.
Handle hit(const QRectF& rect, const QPointF& point);

// The cursor over a handle: `inside` for Inside, resize arrows for edges and corners, else the arrow.
Qt::CursorShape cursor(int handle, Qt::CursorShape inside);

}  // namespace selection
