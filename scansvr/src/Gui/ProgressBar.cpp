// A self-painted progress bar: a filled part with the percentage, or a moving block while the range is empty.
#include "Gui/ProgressBar.h"

#include <QPainter>
#include <QTimer>

namespace {

constexpr int kBusyStepMs = 350;
const QColor kBackColor(246, 241, 240);
const QColor kBarColor(70, 163, 255);

}  // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent)
    , m_pTimer(new QTimer(this))
    , m_backBrush(kBackColor)
    , m_barBrush(kBarColor)
{
    m_pTimer->setInterval(kBusyStepMs);
    connect(m_pTimer, &QTimer::timeout, this, &ProgressBar::OnTimer);
}

void ProgressBar::setRange(int min, int max)
{
    m_nMin = min;
    m_nMax = max;
    if (min == max)
        m_pTimer->start();
    else
        m_pTimer->stop();
    m_nValue = 0;
    m_nBusyOffset = 0;
}

void ProgressBar::setMinimum(int min)
{
    setRange(min, m_nMax);
}

void ProgressBar::setMaximum(int max)
{
    setRange(m_nMin, max);
}

void ProgressBar::setValue(int value)
{
    m_nValue = value;
    repaint();
}

void ProgressBar::show()
{
    if (busy())
        m_pTimer->start();
    QWidget::show();
}

void ProgressBar::hide()
{
    m_pTimer->stop();
    QWidget::hide();
}

bool ProgressBar::timerRunning() const
{
    return m_pTimer->isActive();
}

void ProgressBar::OnTimer()
{
    if (!isVisible())
        return;
    if (m_nBusyOffset < width())
        m_nBusyOffset += width() / 12;
    else
        m_nBusyOffset = 0;
    repaint();
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.setBrush(m_backBrush);
    painter.drawRect(area);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_barBrush);
    if (busy()) {
        painter.drawRect(QRect(QPoint(m_nBusyOffset, 1), QPoint(m_nBusyOffset + width() / 6, area.bottom())));
        return;
    }
    const int span = m_nMax - m_nMin;
    const int end = m_nValue * width() / span;
    painter.drawRect(QRect(QPoint(0, 1), QPoint(end, area.bottom())));
    painter.setPen(QPen(end > width() / 2 ? Qt::white : Qt::black, 2));
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("%1%").arg(m_nValue * 100 / span));
}
