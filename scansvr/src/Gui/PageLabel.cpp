// The page view's image label: a picture, or a page too large for one drawn part by part as it comes into view.
#include "Gui/PageLabel.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// Pixels beyond the view on each side that a part read for the view takes with it, so that scrolling
// a little draws from the kept part.
constexpr int kMargin = 256;
// The largest part asked for at once: a paint of more (a grab of the whole label) is drawn in tiles.
constexpr int kTileSide = 2048;

}  // namespace

PageLabel::PageLabel(QWidget* parent)
    : QLabel(parent)
{
}

void PageLabel::showPicture(const QPixmap& picture)
{
    m_parts = nullptr;
    m_kept = QImage();
    m_keptRect = QRect();
    setPixmap(picture);
}

void PageLabel::showParts(const QSize& size, Parts parts)
{
    QLabel::clear();
    m_parts = std::move(parts);
    m_kept = QImage();
    m_keptRect = QRect();
    resize(size);
    update();
}

void PageLabel::clearPage()
{
    m_parts = nullptr;
    m_kept = QImage();
    m_keptRect = QRect();
    QLabel::clear();
}

bool PageLabel::keepPartUnder(const QRect& rect)
{
    if (!m_keptRect.contains(rect)) {
        // What the scroll area shows and the margin around it, when that is not more than a tile.
        QRect wanted = (rect | visibleRegion().boundingRect()).adjusted(-kMargin, -kMargin, kMargin, kMargin);
        wanted &= this->rect();
        if (wanted.width() > kTileSide + 2 * kMargin || wanted.height() > kTileSide + 2 * kMargin)
            wanted = rect;
        m_kept = m_parts(wanted);
        m_keptRect = m_kept.isNull() ? QRect() : wanted;
    }
    return !m_kept.isNull();
}

void PageLabel::paintEvent(QPaintEvent* event)
{
    if (!m_parts) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect painted = event->rect() & rect();
    for (int top = painted.top(); top <= painted.bottom(); top += kTileSide) {
        for (int left = painted.left(); left <= painted.right(); left += kTileSide) {
            const QRect tile = QRect(left, top, kTileSide, kTileSide) & painted;
            if (keepPartUnder(tile))
                painter.drawImage(tile.topLeft(), m_kept, tile.translated(-m_keptRect.topLeft()));
            else
                painter.fillRect(tile, palette().dark());
        }
    }
}
