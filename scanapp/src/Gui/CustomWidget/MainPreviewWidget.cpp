// The main window's page preview with the whitening selection.
#include "Gui/CustomWidget/MainPreviewWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Gui/CustomWidget/SelectionHandles.h"
#include "Gui/CustomWidget/WidgetResources.h"

namespace {

// Fits a page image into the widget and lets the user scroll it in View or edit a selection
// rectangle in Clip. The selection exists twice: m_page* in image pixels and m_sel* in widget
// pixels. A new size or a new rectangle derives the screen values from the page values, and a
// mouse drag does the reverse, so whoever changes one set must refresh the other. changeCursor
// finds the region under the pointer, mousePressEvent turns it into the drag operation, and a
// release over a button emits accept or cancel and returns to View.
const int MinSide = 50;  // smallest width and height an edge drag leaves, in widget pixels

// Active is the hover picture and Selected the pressed one; paintOverlay picks them by the same
// modes.
QIcon threeStateIcon(const char* normal, const char* active, const char* selected)
{
    QIcon icon;
    icon.addFile(normal, QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(active, QSize(), QIcon::Active, QIcon::Off);
    icon.addFile(selected, QSize(), QIcon::Selected, QIcon::Off);
    return icon;
}

// A corner answers yes to two of these four tests, so dragging TopLeft moves both the top and the
// left edge.
bool movesTop(int op)
{
    return op == MainPreviewWidget::TopEdge || op == MainPreviewWidget::TopLeft || op == MainPreviewWidget::TopRight;
}
bool movesBottom(int op)
{
    return op == MainPreviewWidget::BottomEdge || op == MainPreviewWidget::BottomLeft ||
           op == MainPreviewWidget::BottomRight;
}
bool movesLeft(int op)
{
    return op == MainPreviewWidget::LeftEdge || op == MainPreviewWidget::TopLeft ||
           op == MainPreviewWidget::BottomLeft;
}
bool movesRight(int op)
{
    return op == MainPreviewWidget::RightEdge || op == MainPreviewWidget::TopRight ||
           op == MainPreviewWidget::BottomRight;
}

}  // namespace

MainPreviewWidget::MainPreviewWidget(QWidget* parent)
    : QWidget(parent)
{
    initWidgetResources();
    setWindowFlag(Qt::FramelessWindowHint);
    // Without tracking, moves would arrive only while a button is held, and hovering would change
    // neither cursor nor buttons.
    setAttribute(Qt::WA_MouseTracking);
    m_confirmIcon = threeStateIcon(":/res/res/confirm.png", ":/res/res/confirm_hover.png", ":/res/res/confirm_pressed.png");
    m_cancelIcon = threeStateIcon(":/res/res/cancel.png", ":/res/res/cancel_hover.png", ":/res/res/cancel_pressed.png");
    // The queued connection runs the slot from the event loop of the widget's thread and not
    // inside the emit. QOverload is needed because the slot also exists with a path.
    connect(this, &MainPreviewWidget::updateImage, this,
            QOverload<QImage>::of(&MainPreviewWidget::updateImage_slot), Qt::QueuedConnection);
}

void MainPreviewWidget::updateImage_slot(QImage image)
{
    m_image = image;
    m_displayImage = image;
    // A null image keeps the old scale and offsets; paintEvent draws nothing for it.
    if (!m_image.isNull())
        updateSize();
    update();
}

// A file that can't be loaded gives a null image and so empties the preview.
void MainPreviewWidget::updateImage_slot(QString const& path)
{
    updateImage_slot(QImage(path));
}

void MainPreviewWidget::reset()
{
    m_image = QImage();
    m_displayImage = QImage();
    update();
}

// Takes image pixels. The screen values follow from the current scale and are derived again when
// updateSize fits a page.
void MainPreviewWidget::setSelectRect(QRectF const& rect)
{
    m_pageX = rect.x();
    m_pageY = rect.y();
    m_pageW = rect.width();
    m_pageH = rect.height();
    updateScreenSelection();
    update();
}

void MainPreviewWidget::setStatus(PreViewStatus status)
{
    m_status = status;
}

// The size is the visible size times the factor: 400 x 300 at 1.5 becomes 600 x 450. The change of
// size reaches updateSize through resizeEvent, which scales the page again.
void MainPreviewWidget::setScaleFactor(double factor)
{
    m_zoom = factor;
    setFixedSize(static_cast<int>(std::lround(m_visibleSize.width() * factor)),
                 static_cast<int>(std::lround(m_visibleSize.height() * factor)));
}

void MainPreviewWidget::resize(double factor)
{
    setScaleFactor(factor);
    update();
}

// Keeps the current zoom, so the widget becomes the new visible size times the factor set before.
void MainPreviewWidget::setVisibleSize(QSize const& size)
{
    m_visibleSize = size;
    setFixedSize(static_cast<int>(std::lround(size.width() * m_zoom)),
                 static_cast<int>(std::lround(size.height() * m_zoom)));
}

void MainPreviewWidget::setScrollAreaWidget(QScrollArea* area)
{
    m_scrollArea = area;
}

QScrollArea* MainPreviewWidget::scrollAreaWidget() const
{
    return m_scrollArea;
}

void MainPreviewWidget::updateSize()
{
    // Without a page there is nothing to fit (and no width to divide by).
    if (m_image.isNull() || m_image.width() == 0)
        return;
    // Scales from the full image each time, not from the last scaled one, so repeated zooming does
    // not add up losses.
    m_displayImage = m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_scale = static_cast<double>(m_displayImage.width()) / m_image.width();
    // A 1000 x 2000 page in a 600 x 400 widget becomes 200 x 400 with scale 0.2, and its left
    // offset is 599 / 2 - 100 = 299 - 100 = 199.
    m_offsetLeft = (width() - 1) / 2 - m_displayImage.width() / 2;
    m_offsetTop = (height() - 1) / 2 - m_displayImage.height() / 2;
    // The second corner belongs to the QRect, so right() is left plus the full image width. An
    // edge dragged to right() thus gives the whole page: from 199 to 399 is 200 pixels, which at
    // 0.2 are 1000 image pixels.
    m_imageArea = QRect(QPoint(m_offsetLeft, m_offsetTop),
                        QPoint(m_offsetLeft + m_displayImage.width(), m_offsetTop + m_displayImage.height()));
    updateScreenSelection();
}

// Page to screen: with offset 199 and scale 0.2, page x 100 lands at 199 + 20 = 219.
void MainPreviewWidget::updateScreenSelection()
{
    m_selX = m_offsetLeft + m_pageX * m_scale;
    m_selY = m_offsetTop + m_pageY * m_scale;
    m_selW = m_pageW * m_scale;
    m_selH = m_pageH * m_scale;
}

// The inverse of updateScreenSelection: (219 - 199) / 0.2 = 100. A scale of zero would mean a
// division by zero, so the page values are then left alone.
void MainPreviewWidget::updatePageSelection()
{
    if (m_scale <= 0)
        return;
    m_pageX = (m_selX - m_imageArea.left()) / m_scale;
    m_pageY = (m_selY - m_imageArea.top()) / m_scale;
    m_pageW = m_selW / m_scale;
    m_pageH = m_selH / m_scale;
}

// setFixedSize in the zoom methods ends up here too, which makes this the one place that reacts to
// a new size.
void MainPreviewWidget::resizeEvent(QResizeEvent* event)
{
    updateSize();
    QWidget::resizeEvent(event);
}

void MainPreviewWidget::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    m_imageArea = QRect(QPoint(m_offsetLeft, m_offsetTop),
                        QPoint(m_offsetLeft + m_displayImage.width(), m_offsetTop + m_displayImage.height()));
    painter.drawImage(QRect(m_offsetLeft, m_offsetTop, m_imageArea.right() - m_imageArea.left() + 1,
                            m_imageArea.bottom() - m_imageArea.top() + 1),
                      m_displayImage);
    if (m_status == Clip)
        paintOverlay(painter);
}

void MainPreviewWidget::paintOverlay(QPainter& painter)
{
    // Edges are rounded, not widths, so shade, frame, corners and buttons all share the same four
    // numbers.
    const int xl = static_cast<int>(std::lround(m_selX));
    const int yt = static_cast<int>(std::lround(m_selY));
    const int xr = static_cast<int>(std::lround(m_selX + m_selW));
    const int yb = static_cast<int>(std::lround(m_selY + m_selH));

    painter.save();
    painter.setOpacity(0.3);
    // Taking the selection out of the image area leaves the surroundings as rectangles that do not
    // overlap, so no spot is darkened twice.
    const QRegion shade = QRegion(m_imageArea) - QRegion(QRect(xl, yt, xr - xl, yb - yt));
    for (const QRect& part : shade)
        painter.fillRect(part, Qt::black);
    painter.restore();

    painter.setOpacity(1.0);
    QPen pen(QColor("#5988FF"), 1);
    pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the rectangle's width. With xl 10 and xr 110
    // the width is 98 and the line runs from 10 to 108, inside the selection.
    painter.drawRect(QRect(xl, yt, (xr - 2) - xl, (yb - 2) - yt));

    const QPixmap topLeft(":/res/res/corner_topLeft.png");
    const QPixmap topRight(":/res/res/corner_topRight.png");
    const QPixmap bottomLeft(":/res/res/corner_bottomLeft.png");
    const QPixmap bottomRight(":/res/res/corner_bottomRight.png");
    painter.drawPixmap(xl, yt, topLeft);
    // Subtracting the picture's own size keeps each corner mark inside the selection.
    painter.drawPixmap(xr - topRight.width(), yt, topRight);
    painter.drawPixmap(xl, yb - bottomLeft.height(), bottomLeft);
    painter.drawPixmap(xr - bottomRight.width(), yb - bottomRight.height(), bottomRight);

    auto mode = [this](int region) {
        if (m_hoverRegion != region)
            return QIcon::Normal;
        return m_pressed ? QIcon::Selected : QIcon::Active;
    };
    // The buttons stand to the right of the selection, one above the other. changeCursor has its
    // own numbers for their hit areas, so a change here needs one there.
    painter.drawPixmap(xr + 7, yt, m_confirmIcon.pixmap(m_btnSize, mode(ConfirmButton), QIcon::Off));
    painter.drawPixmap(xr + 7, yt + 32, m_cancelIcon.pixmap(m_btnSize, mode(CancelButton), QIcon::Off));
}

// Updates m_hoverRegion as well as the cursor, but in Clip only; View returns before that. The
// press, release and paint code relies on the region found here.
void MainPreviewWidget::changeCursor(QPoint pos)
{
    if (m_status == View) {
        setCursor(m_pressed ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        return;
    }
    const double X = m_selX;
    const double Y = m_selY;
    const double W = m_selW;
    // The result is stored next to this class's own region values and compared with them in
    // mousePressEvent, so both enumerations must use the same numbers.
    m_hoverRegion = selection::hit(QRectF(m_selX, m_selY, m_selW, m_selH), QPointF(pos));
    if (m_hoverRegion == selection::Outside) {
        // The selection is tested first, the buttons only outside it. With X 100 and W 200 the
        // confirm square covers x 308 to 339, and the cancel square lies directly below.
        const int left = static_cast<int>(X + W + 8);
        if (QRect(left, static_cast<int>(Y), 32, 32).contains(pos))
            m_hoverRegion = ConfirmButton;
        else if (QRect(left, static_cast<int>(Y + 32), 32, 32).contains(pos))
            m_hoverRegion = CancelButton;
        else
            m_hoverRegion = Nowhere;
    }
    setCursor(selection::cursor(m_hoverRegion, Qt::CrossCursor));
}

// Without a pressed button only the highlighting of the two buttons can change, so moves within
// one region need no repaint.
void MainPreviewWidget::repaintOnHoverChange()
{
    if (m_hoverRegion != m_prevRegion)
        update();
    m_prevRegion = m_hoverRegion;
}

void MainPreviewWidget::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    m_lastX = event->pos().x();
    m_lastY = event->pos().y();
    // Uses the region of the last move, before changeCursor refreshes it. The range test relies on
    // the edges and corners lying between Inside and BottomRight. The operation then stays fixed
    // for the drag, even when the pointer crosses other regions.
    m_dragOp = (m_hoverRegion >= Inside && m_hoverRegion <= BottomRight) ? m_hoverRegion : Nowhere;
    changeCursor(event->pos());
    update();
}

void MainPreviewWidget::mouseMoveEvent(QMouseEvent* event)
{
    const int x = event->pos().x();
    const int y = event->pos().y();
    const int dx = x - m_lastX;
    const int dy = y - m_lastY;
    changeCursor(event->pos());

    if (m_status == View) {
        if (m_pressed) {
            emit moveToSign(QPoint(dx, dy));
            if (m_scrollArea != nullptr) {
                // Subtracting makes the page follow the pointer: dx 10 takes the bar from 100 to
                // 90. m_lastX stays at the press point, because scrolling moves the widget along
                // and brings that point back under the pointer.
                m_scrollArea->horizontalScrollBar()->setValue(m_scrollArea->horizontalScrollBar()->value() - dx);
                m_scrollArea->verticalScrollBar()->setValue(m_scrollArea->verticalScrollBar()->value() - dy);
            }
            update();
        }
        m_prevRegion = m_hoverRegion;
        return;
    }

    if (!m_pressed) {
        repaintOnHoverChange();
        return;
    }

    const int left = m_imageArea.left();
    const int top = m_imageArea.top();
    const int right = m_imageArea.right();
    const int bottom = m_imageArea.bottom();

    // In m_dragOp the value CancelButton stands for drawing a new selection, not for the button.
    // Up to 5 pixels per axis still count as a click and leave the old selection alone.
    if (m_dragOp == Nowhere && (std::abs(dx) > 5 || std::abs(dy) > 5))
        m_dragOp = CancelButton;

    if (m_dragOp == Inside) {
        // Each axis is checked alone, so a selection stopped at one border can still slide along
        // it. A step that would cross the border is dropped as a whole.
        if (m_selX + dx >= left && m_selX + dx + m_selW <= right)
            m_selX += dx;
        if (m_selY + dy >= top && m_selY + dy + m_selH <= bottom)
            m_selY += dy;
        // Moving works with the step since the last event. The other operations need the press
        // point or the pointer itself and leave these values alone.
        m_lastX = x;
        m_lastY = y;
    } else if (m_dragOp == CancelButton) {
        // A new selection between the press point and the pointer, clamped into the image.
        const int cx = std::min(std::max(x, left), right);
        const int cy = std::min(std::max(y, top), bottom);
        // Minimum and absolute difference allow pulling either way: pressed at 100 with the
        // pointer at 60 gives x 60 and width 40.
        m_selX = std::min(m_lastX, cx);
        m_selW = std::abs(cx - m_lastX);
        m_selY = std::min(m_lastY, cy);
        m_selH = std::abs(cy - m_lastY);
    } else if (m_dragOp != Nowhere) {
        if (movesTop(m_dragOp)) {
            // The bottom edge stays put. With top 100, height 200 and the pointer at 280, the
            // limit is 300 - 50 = 250, so the top becomes 250 and the height 200 + 100 - 250 = 50.
            const double newTop = std::max(std::min(static_cast<double>(y), m_selY + m_selH - MinSide),
                                           static_cast<double>(top));
            // Must come before the new top is stored, as it needs the old one.
            m_selH += m_selY - newTop;
            m_selY = newTop;
        }
        if (movesBottom(m_dragOp)) {
            // With top 100 and the pointer at 120 the edge stops at 150. The image border is
            // applied last and wins, so close to it the height can be less than MinSide.
            const double limited = std::max(static_cast<double>(y), m_selY + MinSide);
            m_selH = std::min(limited, static_cast<double>(bottom)) - m_selY;
        }
        if (movesLeft(m_dragOp)) {
            // Same scheme as for the top edge: the right edge stays put, and the width takes up
            // the difference.
            const double newLeft = std::max(std::min(static_cast<double>(x), m_selX + m_selW - MinSide),
                                            static_cast<double>(left));
            m_selW += m_selX - newLeft;
            m_selX = newLeft;
        }
        if (movesRight(m_dragOp)) {
            const double limited = std::max(static_cast<double>(x), m_selX + MinSide);
            m_selW = std::min(limited, static_cast<double>(right)) - m_selX;
        }
    }
    // Stores the result in page pixels at each move, because accept reports those and a later
    // resize derives the screen values from them.
    updatePageSelection();
    update();
    m_prevRegion = m_hoverRegion;
}

void MainPreviewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before changeCursor, which in View then shows the open hand again.
    m_pressed = false;
    m_dragOp = Nowhere;
    changeCursor(event->pos());
    if (m_status == Clip) {
        if (m_hoverRegion == CancelButton) {
            emit cancel();
            // Set after the signal, so a status that a directly connected receiver sets meanwhile
            // is replaced by View.
            m_status = View;
        } else if (m_hoverRegion == ConfirmButton) {
            const int x0 = static_cast<int>(std::lround(m_pageX));
            const int y0 = static_cast<int>(std::lround(m_pageY));
            // Rounds the far edge instead of the width: x 10.4 with width 20.3 gives the edges 10
            // and 31.
            const int x1 = static_cast<int>(std::lround(m_pageX + m_pageW));
            const int y1 = static_cast<int>(std::lround(m_pageY + m_pageH));
            // Both corners belong to the QRect, hence the - 1: edges 100 and 300 become 100 to
            // 299, which is 200 pixels wide.
            emit accept(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)));
            m_status = View;
        }
    }
    update();
}
