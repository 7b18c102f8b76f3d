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
    m_preview = QImage();
    forgetParts();
    setPixmap(picture);
}

void PageLabel::showParts(const QSize& size, Parts parts, const QImage& preview)
{
    QLabel::clear();
    m_parts = std::move(parts);
    m_preview = preview;
    forgetParts();
    resize(size);
    update();
}

void PageLabel::clearPage()
{
    m_parts = nullptr;
    m_preview = QImage();
    forgetParts();
    QLabel::clear();
}

void PageLabel::forgetParts()
{
    m_kept = QImage();
    m_keptRect = QRect();
    m_nAsked = 0;
    m_askedRect = QRect();
}

void PageLabel::askForPartUnder(const QRect& rect)
{
    if (m_keptRect.contains(rect) || (m_nAsked != 0 && m_askedRect.contains(rect)))
        return;
    // One part at a time: the paint after it asks for what is in view then.
    if (m_nAsked != 0)
        return;
    // What the scroll area shows and the margin around it, when that is not more than a tile.
    QRect wanted = (rect | visibleRegion().boundingRect()).adjusted(-kMargin, -kMargin, kMargin, kMargin);
    wanted &= this->rect();
    if (wanted.width() > kTileSide + 2 * kMargin || wanted.height() > kTileSide + 2 * kMargin)
        wanted = rect;
    const quint64 asked = ++m_nLastAsk;
    m_nAsked = asked;
    m_askedRect = wanted;
    const Parts parts = m_parts;
    m_return.run<QImage>(
        ViewLane::Page,
        [parts, wanted]() {
            noteViewWork(ViewWork::PagePart);
            return parts(wanted);
        },
        [this, asked, wanted](QImage& part) { takePart(asked, wanted, part); });
}

void PageLabel::takePart(quint64 asked, const QRect& rect, const QImage& part)
{
    if (asked != m_nAsked)
        return;
    m_nAsked = 0;
    m_askedRect = QRect();
    // A part that could not be made is kept as such: its place shows the preview, and is not asked for again.
    m_kept = part;
    m_keptRect = rect;
    update();
}

void PageLabel::paintEvent(QPaintEvent* event)
{
    if (!m_parts) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect painted = event->rect() & rect();
    const double previewX = m_preview.isNull() ? 0 : double(m_preview.width()) / width();
    const double previewY = m_preview.isNull() ? 0 : double(m_preview.height()) / height();
    for (int top = painted.top(); top <= painted.bottom(); top += kTileSide) {
        for (int left = painted.left(); left <= painted.right(); left += kTileSide) {
            const QRect tile = QRect(left, top, kTileSide, kTileSide) & painted;
            if (!m_kept.isNull() && m_keptRect.contains(tile)) {
                painter.drawImage(tile.topLeft(), m_kept, tile.translated(-m_keptRect.topLeft()));
                continue;
            }
            // Until its part comes: the preview stretched, and what the kept part has of it.
            if (m_preview.isNull()) {
                painter.fillRect(tile, palette().dark());
            } else {
                const QRectF from(tile.x() * previewX, tile.y() * previewY, tile.width() * previewX,
                                  tile.height() * previewY);
                painter.drawImage(QRectF(tile), m_preview, from);
            }
            const QRect kept = m_kept.isNull() ? QRect() : (tile & m_keptRect);
            if (!kept.isEmpty())
                painter.drawImage(kept.topLeft(), m_kept, kept.translated(-m_keptRect.topLeft()));
            askForPartUnder(tile);
        }
    }
}
