// A white tip balloon with a downward arrow.
#include "Gui/CustomWidget/TipsWidget.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "widgets/Translucency.h"

// Shows a text in a frameless top-level balloon whose outer margin is left free for the shadow.
// setTips() sizes the window and places the arrow, and paintEvent() draws from those values, so
// the layout margins, the size formula and the painted shape have to agree.
TipsWidget::TipsWidget(QWidget* parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::ToolTip | Qt::WindowStaysOnTopHint);
    kovrel::widgets::setTranslucentBackground(this);
    setAttribute(Qt::WA_Hover);
    m_label = new QLabel(this);
    m_label->setAttribute(Qt::WA_MouseTracking);
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(m_shadowMargin);
    setGraphicsEffect(shadow);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_label);
    layout->setSpacing(0);
    layout->setContentsMargins(m_shadowMargin + 10, m_shadowMargin + 6, m_shadowMargin + 10,
                               m_shadowMargin + m_triangleHeight + 6);
}

void TipsWidget::setTriangleInfo(int halfWidth, int height)
{
    m_triangleHalfWidth = halfWidth;
    m_triangleHeight = height;
}

void TipsWidget::setTips(QString& text)
{
    m_label->setText(text);
    m_label->adjustSize();
    const int w = m_label->width();
    const int h = m_label->height();
    // The extra 20 and 12 are the layout's 10 and 6 pixel paddings on both sides. A 100 x 20 label
    // gives a 132 x 50 balloon with the arrow at 100 / 4 + 6 = 31.
    setFixedSize(w + 2 * m_shadowMargin + 20, h + 2 * m_shadowMargin + m_triangleHeight + 12);
    if (w > 20) {
        m_triangleX = w / 4 + m_shadowMargin;
    } else {
        m_triangleX = m_shadowMargin;
        setTriangleInfo(3, 3);
    }
}

void TipsWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const int w = width();
    const int h = height();
    const int m = m_shadowMargin;
    QPainterPath path;
    path.addRoundedRect(QRectF(m, m, w - 2 * m, h - 2 * m - m_triangleHeight), 4, 4);
    QPolygonF arrow;
    // The arrow's base lies on the body's lower edge. At 132 x 50 with the default sizes the body
    // ends at y 38, and the arrow runs from x 25 to 37 down to its tip at (31, 44).
    arrow << QPointF(m_triangleX, h - m) << QPointF(m_triangleX - m_triangleHalfWidth, h - m - m_triangleHeight)
          << QPointF(m_triangleX + m_triangleHalfWidth, h - m - m_triangleHeight);
    path.addPolygon(arrow);
    painter.drawPath(path);
}
