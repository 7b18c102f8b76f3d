// Painter of the save dialog's page rows.
#include "Gui/CustomWidget/ImgItemDelegatae.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

#include "Gui/CustomWidget/ImgListView.h"
#include "Gui/CustomWidget/WidgetResources.h"

namespace {

// Paints a page row at fixed x positions and, during a drag, the part of the drop marker that
// falls on that row. The drag state is not kept here: paintMarker reads it from the ImgListView
// that is being painted, and each row works out its own share from the dragged row, the marker row
// and its own number. The markers are tables of edge offsets, which place turns into points and
// drawMarker fills. A view must therefore repaint the rows on both sides of a marker whenever it
// moves.
const int RowHeight = 75;

// One marker: a bar and two ears. Points are offsets from the row's edges: x from L (left)
// or R (right), y from T (top) or B (bottom), as the `fromRight`/`fromBottom` flags say.
struct Offset {
    bool fromRight;
    int dx;
    bool fromBottom;
    int dy;
};

// barFrom and barTo are the bar's opposite corners, both inside it, so equal y offsets give a bar
// one pixel thick. The first ear is the left triangle, the second the right one.
struct Marker {
    Offset barFrom;
    Offset barTo;
    Offset ears[2][3];
};

// Real moves (blue): below row h, below the last row, above row h + 1, above row 0.
const Marker BelowRow = {{false, 0, true, 0}, {true, 0, true, 0},
                         {{{false, 0, true, -4}, {false, 0, true, 0}, {false, 4, true, 0}},
                          {{true, 1, true, -4}, {true, 1, true, 0}, {true, -3, true, 0}}}};
// Two pixels thick, because no next row adds the other half. Between two rows BelowRow and
// AboveRow give one pixel each: a row from y 75 to 149 paints 149, the next one paints 150.
const Marker BelowLastRow = {{false, 0, true, -1}, {true, 0, true, 0},
                             {{{false, 0, true, -5}, {false, 0, true, -1}, {false, 4, true, -1}},
                              {{true, 1, true, -5}, {true, 1, true, -1}, {true, -3, true, -1}}}};
const Marker AboveRow = {{false, 0, false, 0}, {true, 0, false, 0},
                         {{{false, 0, false, 5}, {false, 0, false, 1}, {false, 4, false, 1}},
                          {{true, 1, false, 5}, {true, 1, false, 1}, {true, -3, false, 1}}}};
// Also two pixels thick, as there is no row above to share the bar with.
const Marker AboveFirstRow = {{false, 0, false, 0}, {true, 0, false, 1},
                              {{{false, 0, false, 6}, {false, 0, false, 2}, {false, 4, false, 2}},
                               {{true, 1, false, 6}, {true, 1, false, 2}, {true, -3, false, 2}}}};
// No move (pale): the pointer just below or just above the dragged row.
const Marker StayBelow = {{false, 0, true, -2}, {true, 0, true, 0},
                          {{{false, 0, true, -2}, {false, 0, true, -6}, {false, 4, true, -2}},
                           {{true, 1, true, -2}, {true, 1, true, -6}, {true, -3, true, -2}}}};
const Marker StayAbove = {{false, 0, false, 0}, {true, 0, false, 2},
                          {{{false, 0, false, 3}, {false, 0, false, 7}, {false, 4, false, 3}},
                           {{true, 1, false, 3}, {true, 1, false, 7}, {true, -3, false, 3}}}};

// With a row from x 0 to 339, {true, -3} gives x 336 and {true, 1} gives 340, the outer edge of
// the last pixel, which a filled polygon needs to end flush with the row.
QPoint place(const Offset& o, int L, int T, int R, int B)
{
    return QPoint((o.fromRight ? R : L) + o.dx, (o.fromBottom ? B : T) + o.dy);
}

void drawMarker(QPainter* painter, const Marker& marker, const QColor& colour, const QRect& row)
{
    const int L = row.left();
    const int T = row.top();
    const int R = row.left() + row.width() - 1;
    const int B = row.top() + row.height() - 1;
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    // fillRect takes the colour directly; the brush set above serves the ears, and without a pen
    // they get no outline that would widen them.
    painter->fillRect(QRect(place(marker.barFrom, L, T, R, B), place(marker.barTo, L, T, R, B)), colour);
    for (const auto& ear : marker.ears) {
        QPolygon triangle;
        for (const Offset& point : ear)
            triangle << place(point, L, T, R, B);
        painter->drawPolygon(triangle);
    }
}

}  // namespace

ImgItemDelegatae::ImgItemDelegatae(QWidget* parent)
    : QStyledItemDelegate(parent)
{
    initWidgetResources();
    m_checkIcon.addFile(":/res/res/checkbox_default.png", QSize(16, 16), QIcon::Normal, QIcon::Off);
    m_checkIcon.addFile(":/res/res/checkbox_active.png", QSize(16, 16), QIcon::Active, QIcon::Off);
    m_checkIcon.addFile(":/res/res/checkbox_disable.png", QSize(16, 16), QIcon::Disabled, QIcon::Off);
}

QSize ImgItemDelegatae::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Without a widget in the option, the width of its rectangle is the only one at hand.
    const int width = option.widget != nullptr ? option.widget->width() : option.rect.width();
    return QSize(width, RowHeight);
}

// Replaces the base painting entirely, so whatever a row should show has to be drawn here. Only T
// follows the row; the x positions count from 0, so rows are expected to start at the left edge.
void ImgItemDelegatae::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect& r = option.rect;
    const int T = r.top();
    const bool selected = option.state & QStyle::State_Selected;

    painter->setPen(QPen(QColor(219, 222, 228), 0.3));
    painter->drawLine(QPointF(0, T), QPointF(324, T));

    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? QColor(217, 228, 255) : QColor(Qt::transparent));
    // Comes before tick, frame and text, which would otherwise vanish under the selection colour.
    painter->drawRect(QRect(r.left(), T, r.width() - 1, r.height() - 1));

    // The tick is centred in the 75 pixels: 30 above, 16 for the icon, 29 below.
    m_checkIcon.paint(painter, QRect(16, T + 30, 16, 16), Qt::AlignCenter, selected ? QIcon::Active : QIcon::Normal,
                      QIcon::Off);

    painter->setPen(QColor(219, 222, 228));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRect(40, T + 8, 44, 59));

    const QVariant decoration = index.data(Qt::DecorationRole);
    const QImage image = decoration.value<QImage>();
    // Without a thumbnail the empty frame stays as a placeholder.
    if (!image.isNull()) {
        // Only an image wider than high gets the low box; a square one takes the tall box.
        // drawImage scales to fill the box exactly.
        const QRect box = image.width() > image.height() ? QRect(40, T + 14, 44, 29) : QRect(40, T + 8, 44, 59);
        painter->drawImage(box, image);
    }

    painter->setFont(option.font);
    // A default pen is black, which replaces the grey of the frame for the text.
    painter->setPen(QPen());
    painter->drawText(QRect(92, T + 22, 208, 35), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere,
                      index.data(Qt::DisplayRole).toString());

    // Painted last so that the marker lies on top of the row's content.
    paintMarker(painter, option, index);
    painter->restore();
}

void ImgItemDelegatae::paintMarker(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const auto* view = qobject_cast<const ImgListView*>(option.widget);
    if (view == nullptr || !view->getDragStatus())
        return;
    const int d = view->getDragRow();
    const int h = view->getHighlightedRow();
    const int n = index.model()->rowCount(index.parent());
    const int r = index.row();
    const QColor blue(66, 133, 244);
    const QColor pale(245, 245, 247);

    // Example with five rows and row 1 dragged: marker row 3 makes row 3 paint BelowRow and row 4
    // AboveRow, while marker row 4 is the last and paints BelowLastRow alone. Marker rows 0 and 1
    // would leave the page where it is, so only row 1 paints, StayAbove or StayBelow. A marker row
    // of -2 matches no case.
    if (r != d && r == h && h != d - 1 && h < n - 1)
        drawMarker(painter, BelowRow, blue, option.rect);
    else if (r != d && r == h && h != d - 1 && h == n - 1)
        drawMarker(painter, BelowLastRow, blue, option.rect);
    else if (r != d && r == h + 1 && h != d && h != -1)
        drawMarker(painter, AboveRow, blue, option.rect);
    else if (r != d && r == 0 && h == -1)
        drawMarker(painter, AboveFirstRow, blue, option.rect);
    else if (r == d && h == d)
        drawMarker(painter, StayBelow, pale, option.rect);
    else if (r == d && h == d - 1)
        drawMarker(painter, StayAbove, pale, option.rect);
}
