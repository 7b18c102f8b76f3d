// A painted progress bar with a busy mode.
#include "Gui/CustomWidget/ProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent)
{
    m_timer = new QTimer(this);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, &ProgressBar::OnTimer);
}

void ProgressBar::setRange(int min, int max)
{
    m_minimum = min;
    m_maximum = max;
    m_chunkPos = 0;
    m_value = 0;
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
    repaint();
}

void ProgressBar::show()
{
    if (m_minimum == m_maximum)
        m_timer->start();
    QWidget::show();
}

void ProgressBar::hide()
{
    m_timer->stop();
    QWidget::hide();
}

void ProgressBar::setFormat(QString const& format)
{
    m_format = format;
}

QString ProgressBar::text() const
{
    const int percent = m_maximum == 0 ? 0 : m_value * 100 / m_maximum;
    return m_format.arg(percent);
}

bool ProgressBar::isBusyRunning() const
{
    return m_timer->isActive();
}

void ProgressBar::resizeEvent(QResizeEvent* event)
{
    m_width = event->size().width();
    m_step = m_width / 200;
    m_chunkWidth = 202;
    m_chunkPos = -202;
    QWidget::resizeEvent(event);
}

void ProgressBar::OnTimer()
{
    if (!isVisible())
        return;
    if (m_chunkPos < m_width)
        m_chunkPos += m_step;
    else
        m_chunkPos = -m_chunkWidth;
    repaint();
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const int w = width();
    const int h = height();
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), 4, 4);
    painter.fillPath(track, m_bgBrush);
    painter.setPen(Qt::NoPen);
    if (m_minimum == m_maximum) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_chunkBrush);
        painter.drawRoundedRect(QRectF(m_chunkPos, 0, m_chunkWidth + 1, h), 4, 4);
        painter.restore();
    } else {
        const int fill = w * m_value / (m_maximum - m_minimum);
        painter.setBrush(m_chunkBrush);
        painter.drawRoundedRect(QRectF(0, 0, fill + 1, h), 4, 4);
    }
}
