// The save dialog's page list with drag reordering.
#include "Gui/CustomWidget/ImgListView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

#include <cstdlib>

#include "Common/ImageInfo.h"
#include "Gui/CustomWidget/ImgItemDelegatae.h"

// Turns a short left click into a tick and a longer pull into a drag that moves a page.
// mouseMoveEvent starts the drag and waits in exec, while the drag handlers keep the marker row
// and the insert row up to date and the delegate reads them to paint the marker. dropEvent inserts
// a copy built from the MIME data; only when exec then reports a move does mouseMoveEvent remove
// the original. Between these two steps the page is in the model twice, so the row to remove
// depends on where the copy went.
const char* const IMG_MIME_TYPE = "ImgListView";

namespace {

// Has to equal the height the delegate reports in sizeHint, as the marker position and the drag's
// hot spot are computed from it.
const int RowHeight = 75;
const int HalfRow = 37;
const int ScrollZone = 15;

// Adds the distances along both axes: from (10, 10) to (13, 14) it is 3 + 4 = 7.
int manhattan(QPoint a, QPoint b)
{
    return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y());
}

}  // namespace

ImgListView::ImgListView(QWidget* parent)
    : QListView(parent)
{
    setAcceptDrops(true);
    setSelectionMode(QAbstractItemView::MultiSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A view does not own its delegate; the parent given here does the cleaning up.
    setItemDelegate(new ImgItemDelegatae(this));
    m_scrollTimer = new QTimer(this);
    connect(m_scrollTimer, &QTimer::timeout, this, &ImgListView::autoScroll);
    m_markerRow = -2;
    m_prevMarkerRow = -2;
    m_pressPos = QPoint(0, 0);
}

bool ImgListView::isAutoScrolling() const
{
    return m_scrollTimer->isActive();
}

// The base class is not called, so a press changes no selection; the tick waits for the release,
// when it is clear that no drag was meant.
void ImgListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressPos = event->localPos().toPoint();
}

void ImgListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->localPos().toPoint();
    if (manhattan(pos, m_pressPos) > 5)
        return;
    // Under multi-selection, making a row current toggles its tick only.
    const QModelIndex index = indexAt(pos);
    setCurrentIndex(index);
    // A click on empty space has no valid index and reports false.
    emit itemClickSign(index.isValid() && selectionModel()->isSelected(index));
}

void ImgListView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Qt's default drag distance is 10, so a pull of 6 to 9 pixels is neither a click nor a drag.
    if (manhattan(event->localPos().toPoint(), m_pressPos) < QApplication::startDragDistance())
        return;
    // The row under the press point is the one taken, even if the pointer has already reached its
    // neighbour.
    const QModelIndex index = indexAt(m_pressPos);
    m_dragRow = index.row();
    if (m_dragRow == -1)
        return;
    m_dragWasSelected = selectionModel()->isSelected(index);

    const auto info = index.data(Qt::UserRole).value<kovrel::ImageInfo>();
    const QImage thumbnail = index.data(Qt::DecorationRole).value<QImage>();
    QByteArray record;
    {
        QDataStream stream(&record, QIODevice::WriteOnly);
        // dropEvent reads the record back with the matching operator, so both sides must agree on
        // the format.
        stream << info;
    }
    auto* mime = new QMimeData();
    mime->setData(IMG_MIME_TYPE, record);
    mime->setImageData(thumbnail);

    QPixmap picture(340, RowHeight);
    QStyleOptionViewItem option = viewOptions();
    option.rect = QRect(0, 0, 340, RowHeight);
    if (m_dragWasSelected) {
        picture.fill(QColor(217, 228, 255, 230));
        option.state |= QStyle::State_Selected;
    } else {
        picture.fill(QColor(255, 255, 255, 230));
    }
    {
        QPainter painter(&picture);
        // The delegate paints the picture like a list row, tick included. m_dragging is not yet
        // set at this point, so no marker gets into it.
        itemDelegate()->paint(&painter, option, index);
    }

    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(picture);
    // Keeps the picture under the pointer where it was grabbed: with rows starting at y 0, a press
    // at y 160 lies 10 pixels into row 2, and 160 % 75 = 10.
    drag->setHotSpot(QPoint(m_pressPos.x(), m_pressPos.y() % RowHeight));
    if (drag->exec(Qt::MoveAction) == Qt::MoveAction) {
        // The copy was inserted above the original when it went higher up.
        const int oldRow = m_insertRow < m_dragRow ? m_dragRow + 1 : m_dragRow;
        // Moving row 4 to 1 puts the copy at 1 and shifts the original to 5. Moving row 1 to 4
        // leaves the original at 1, and its removal brings the copy to row 3.
        model()->removeRow(oldRow);
    }
}

void ImgListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    m_dragging = true;
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ImgListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QPoint pos = event->posF().toPoint();
    const int x = pos.x();
    const int y = pos.y();
    const int viewHeight = height();

    // The marker stands half a row above the pointer: the upper half of a row puts it
    // above that row, the lower half below it.
    m_prevMarkerRow = m_markerRow;
    // With rows starting at y 0, y 111 looks up 74 and finds row 0, so the page goes in at 1; y
    // 112 looks up 75 and finds row 1, so it goes in at 2.
    m_markerRow = indexAt(QPoint(x, y - HalfRow)).row();
    // Needs its own case, because indexAt gives row -1 above the first row as well as below the
    // last.
    if (y < HalfRow) {
        m_markerRow = -1;
        m_insertRow = 0;
    } else {
        // Below the last row the page goes to the end.
        if (m_markerRow == -1)
            m_markerRow = model()->rowCount() - 1;
        m_insertRow = m_markerRow + 1;
    }

    // A marker touches the row it stands below and the next one, so the old and the new place need
    // two repaints each. updateRow skips numbers that are no row.
    if (m_markerRow != m_prevMarkerRow) {
        updateRow(m_prevMarkerRow);
        updateRow(m_prevMarkerRow + 1);
        updateRow(m_markerRow);
        updateRow(m_markerRow + 1);
    }
    if (y < HalfRow) {
        updateRow(0);
        updateRow(1);
    }

    if (y >= viewHeight - ScrollZone) {
        m_scrollUp = false;
        // Starting a running timer again would restart its interval, and frequent move events
        // could then hold the scrolling back.
        if (!m_scrollTimer->isActive())
            m_scrollTimer->start(15);
    } else if (y <= ScrollZone) {
        m_scrollUp = true;
        if (!m_scrollTimer->isActive())
            m_scrollTimer->start(15);
    } else {
        stopAutoScroll();
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ImgListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_dragging = false;
    clearMarker();
    m_insertRow = -1;
    event->accept();
}

void ImgListView::dropEvent(QDropEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    m_dragging = false;
    clearMarker();
    auto* pages = qobject_cast<QStandardItemModel*>(model());
    // Inserting before or right after the dragged row changes nothing. The ignored drop is not
    // reported as a move, so the original stays.
    if (m_insertRow == m_dragRow || m_insertRow == m_dragRow + 1 || pages == nullptr) {
        event->ignore();
        return;
    }

    kovrel::ImageInfo info;
    {
        QDataStream stream(event->mimeData()->data(IMG_MIME_TYPE));
        stream >> info;
    }
    pages->insertRow(m_insertRow);
    auto* item = new QStandardItem(info.name);
    // The copy has to fill the same roles that mouseMoveEvent and the delegate read.
    item->setData(event->mimeData()->imageData(), Qt::DecorationRole);
    item->setData(QVariant::fromValue(info), Qt::UserRole);
    item->setEditable(false);
    item->setDropEnabled(false);
    pages->setItem(m_insertRow, 0, item);
    // Making the unticked new row current ticks it, as the page was.
    if (m_dragWasSelected)
        setCurrentIndex(pages->index(m_insertRow, 0));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ImgListView::autoScroll()
{
    QScrollBar* bar = verticalScrollBar();
    // The scroll bar limits the value to its range, so ticks at either end have no effect.
    bar->setValue(bar->value() + (m_scrollUp ? -8 : 8));
}

// Callers pass rows such as -2, -1 or one past the end; these give an invalid index and are
// skipped.
void ImgListView::updateRow(int row)
{
    const QModelIndex index = model() != nullptr ? model()->index(row, 0) : QModelIndex();
    if (index.isValid())
        update(index);
}

void ImgListView::stopAutoScroll()
{
    if (m_scrollTimer->isActive())
        m_scrollTimer->stop();
}

void ImgListView::clearMarker()
{
    m_prevMarkerRow = m_markerRow;
    // The old row is saved first, since the rows beside it must be repainted to wipe the marker.
    m_markerRow = -2;
    updateRow(m_prevMarkerRow);
    updateRow(m_prevMarkerRow + 1);
    stopAutoScroll();
}
