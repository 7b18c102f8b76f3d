// The painted progress bar with its busy block.
#include "widgets/ProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace kovrel::widgets {

// Paints a bar that is filled in proportion to its value or, in the busy state, has a block
// sliding across it. setRange chooses between them: equal ends start the timer, different ends
// stop it. On a tick, OnTimer moves the block and repaints. setMinimum and setMaximum go through
// setRange and so also reset the value, which means the range has to be set before the value.
ProgressBar::ProgressBar(const Look& look, QWidget* parent)
    : QWidget(parent)
    , m_look(look)
    , m_timer(new QTimer(this))
{
    m_blockPos = blockStart();
    m_timer->setInterval(m_look.tickMs);
    connect(m_timer, &QTimer::timeout, this, &ProgressBar::OnTimer);
}

void ProgressBar::setRange(int min, int max)
{
    m_minimum = min;
    m_maximum = max;
    m_value = 0;
    m_blockPos = 0;
    if (min == max)
        m_timer->start();
    else
        m_timer->stop();
}

void ProgressBar::setMinimum(int min)
{
    setRange(min, m_maximum);
}

void ProgressBar::setMaximum(int max)
{
    setRange(m_minimum, max);
}

void ProgressBar::setValue(int value)
{
    m_value = value;
    emit valueChanged(value);
    // repaint() draws at once, so the bar advances even while the caller's work keeps the event
    // loop waiting.
    repaint();
}

void ProgressBar::show()
{
    if (busy())
        m_timer->start();
    QWidget::show();
}

void ProgressBar::hide()
{
    m_timer->stop();
    QWidget::hide();
}

int ProgressBar::blockStep() const
{
    // Whole pixels: a width of 300 and a divisor of 50 give 6, but a width below the divisor gives
    // 0 and the block stands still. The divisor must not be 0.
    return width() / m_look.blockStepDivisor;
}

bool ProgressBar::timerActive() const
{
    return m_timer->isActive();
}

int ProgressBar::blockWidth() const
{
    // Without a fixed width the block takes a sixth of the bar: 50 of 300.
    return m_look.blockWidth > 0 ? m_look.blockWidth : width() / 6;
}

int ProgressBar::blockStart() const
{
    // A negative start hides the whole block beyond the left edge, so it slides in.
    return m_look.blockEntersFromLeft ? -blockWidth() : 0;
}

void ProgressBar::OnTimer()
{
    if (!isVisible())
        return;
    if (m_blockPos < width())
        m_blockPos += blockStep();
    else
        m_blockPos = blockStart();
    repaint();
}

void ProgressBar::resizeEvent(QResizeEvent* event)
{
    // The block's width can depend on the bar's, so the start position is worked out again for the
    // new size.
    if (m_look.blockEntersFromLeft)
        m_blockPos = blockStart();
    QWidget::resizeEvent(event);
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // The fill and the block are as wide as their end points, both included.
    const int fill = busy() ? 0 : w * m_value / (m_maximum - m_minimum);
    if (m_look.rounded) {
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        QPainterPath track;
        track.addRoundedRect(QRectF(0, 0, w, h), 4, 4);
        painter.fillPath(track, QBrush(m_look.track));
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.fill);
        if (busy())
            painter.drawRoundedRect(QRectF(m_blockPos, 0, blockWidth() + 1, h), 4, 4);
        else
            painter.drawRoundedRect(QRectF(0, 0, fill + 1, h), 4, 4);
    } else {
        const QRect area = rect();
        painter.setBrush(m_look.track);
        // The default pen is still set here, so the track gets an outline. The pen is removed
        // afterwards, and the fill starts at y = 1 to leave the top line visible.
        painter.drawRect(area);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.fill);
        if (busy())
            painter.drawRect(QRect(QPoint(m_blockPos, 1), QPoint(m_blockPos + blockWidth(), area.bottom())));
        else
            painter.drawRect(QRect(QPoint(0, 1), QPoint(fill, area.bottom())));
    }
    if (m_look.showsPercent && !busy()) {
        // The text sits in the middle, so it turns white once the fill has passed half the width.
        painter.setPen(QPen(fill > w / 2 ? Qt::white : Qt::black, 2));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(m_value * 100 / (m_maximum - m_minimum)));
    }
}

}  // namespace kovrel::widgets
