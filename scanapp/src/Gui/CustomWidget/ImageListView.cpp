// The main window's page list with drawn row buttons.
#include "Gui/CustomWidget/ImageListView.h"

#include <QCursor>
#include <QMouseEvent>

// Draws no buttons itself: the look of a row's two buttons is kept in the model under
// ButtonDataRole, and the delegate supplies their geometry. Moving, pressing and clicking each
// find the part under the pointer with widgetRect and write both button modes through setButtons.
// A click on a button is passed on as a signal, after which the row goes back to the normal look.
// Hit tests run in view coordinates, while repainting needs viewport coordinates, so the contents
// margins are added in anchor and taken off again in repaintRect.
ImageListView::ImageListView(QWidget* parent)
    : QListView(parent)
{
    qRegisterMetaType<ImageListDelegate::Data>("ImageListDelegate::Data");
    qRegisterMetaTypeStreamOperators<ImageListDelegate::Data>("ImageListDelegate::Data");
    // The delegate belongs to the view's parent; a view without one keeps it itself.
    setItemDelegate(new ImageListDelegate(parent != nullptr ? static_cast<QObject*>(parent) : this));
    connect(this, &QAbstractItemView::pressed, this, &ImageListView::itemPressedEvent);
    connect(this, &QAbstractItemView::clicked, this, &ImageListView::itemClickedEvent);
}

// Hides the base method, which is not virtual, to keep the typed pointer as well. Call it through
// ImageListView and with a real delegate: anchor and widgetRect use m_delegate without a null
// check.
void ImageListView::setItemDelegate(ImageListDelegate* delegate)
{
    m_delegate = delegate;
    QListView::setItemDelegate(delegate);
}

ImageListDelegate* ImageListView::itemDelegate() const
{
    return m_delegate;
}

QPoint ImageListView::anchor(const QModelIndex& index) const
{
    // visualRect answers in viewport coordinates; the margins turn them into view ones. With a
    // left margin of 1, a row at x 0 and an item width of 200, the anchor's x is 1 + 0 + 100 =
    // 101.
    const QRect row = visualRect(index);
    return QPoint(contentsMargins().left() + row.left() + m_delegate->getItemWidth() / 2,
                  contentsMargins().top() + row.top() + m_delegate->getGap(index.row()));
}

QRect ImageListView::widgetRect(const QModelIndex& index, ImageListDelegate::Widget part) const
{
    const QRect rect = m_delegate->getWidgetRect(part);
    const QPoint a = anchor(index);
    return QRect(a.x() + rect.left(), a.y() + rect.top(), rect.width(), rect.height());
}

QPoint ImageListView::cursorInView() const
{
    return mapFromGlobal(QCursor::pos());
}

void ImageListView::setButtons(const QModelIndex& index, QIcon::Mode edit, QIcon::Mode del)
{
    // Both modes travel in one value, so changing one button must state the other's mode too.
    model()->setData(index, QVariant::fromValue(ImageListDelegate::Data{edit, del}), ImageListDelegate::ButtonDataRole);
}

void ImageListView::repaintRect(const QRect& rectInView)
{
    viewport()->update(rectInView.translated(-contentsMargins().left(), -contentsMargins().top()));
}

void ImageListView::itemPressedEvent(QModelIndex const& index)
{
    if (!index.isValid())
        return;
    const QPoint cursor = cursorInView();
    const QRect edit = widgetRect(index, ImageListDelegate::EditButton);
    const QRect del = widgetRect(index, ImageListDelegate::DeleteButton);
    if (edit.contains(cursor)) {
        setButtons(index, QIcon::Selected, QIcon::Normal);
        repaintRect(edit);
    } else if (del.contains(cursor)) {
        setButtons(index, QIcon::Normal, QIcon::Selected);
        repaintRect(del);
    }
}

void ImageListView::itemClickedEvent(QModelIndex const& index)
{
    if (!index.isValid())
        return;
    const QPoint cursor = cursorInView();
    // The signal's receiver may remove the row; only a row that still exists is reset.
    const QPersistentModelIndex row(index);
    // Both hit tests use the index before a receiver can change the model; afterwards only the
    // persistent index is used, which also follows a row that has moved.
    if (widgetRect(index, ImageListDelegate::EditButton).contains(cursor)) {
        emit editButtonClicked(index);
    } else if (widgetRect(index, ImageListDelegate::DeleteButton).contains(cursor)) {
        emit deleteButtonClicked(index);
    } else {
        return;
    }
    if (row.isValid()) {
        setButtons(row, QIcon::Normal, QIcon::Normal);
        update(row);
    }
}

void ImageListView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    const QPoint a = anchor(index);
    // The card is 160 pixels wide around the anchor, as both corners belong to the QRect: an
    // anchor at x 100 gives 20 to 179.
    const QRect card(QPoint(a.x() - 80, a.y()),
                     QPoint(a.x() - 80 + 159, contentsMargins().top() + visualRect(index).bottom()));
    const QPoint cursor = cursorInView();
    if (!card.contains(cursor))
        return;
    setButtons(index, QIcon::Normal, QIcon::Normal);
    const QRect edit = widgetRect(index, ImageListDelegate::EditButton);
    const QRect del = widgetRect(index, ImageListDelegate::DeleteButton);
    if (edit.contains(cursor)) {
        setButtons(index, QIcon::Active, QIcon::Normal);
        repaintRect(edit);
    } else if (del.contains(cursor)) {
        setButtons(index, QIcon::Normal, QIcon::Active);
        repaintRect(del);
    }
}

void ImageListView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class emits clicked from here, which leads to itemClickedEvent.
    QListView::mouseReleaseEvent(event);
}
