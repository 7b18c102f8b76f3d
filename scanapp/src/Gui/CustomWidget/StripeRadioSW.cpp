// An on/off switch.
#include "Gui/CustomWidget/StripeRadioSW.h"

#include <QEvent>
#include <QPainter>

namespace {
// Draws a switch from three stored values: state, knob position and track colour. A mouse release
// goes through clicked() to setChecked(), which updates all three, and only clicked() emits the
// signal.
const QColor OffColour(226, 236, 252);
const QColor OnColour(122, 167, 255);
const QColor DisabledColour(219, 222, 228);
}  // namespace

StripeRadioSW::StripeRadioSW(QWidget* parent)
    : QWidget(parent)
{
}

void StripeRadioSW::setChecked(bool on)
{
    m_on = on;
    if (on) {
        // The 15 pixel knob keeps 3.5 pixels to the right edge: at width 32 it starts at 13.5. The
        // position uses the current width, so size the switch first.
        m_knobX = width() - 18.5;
        m_color = OnColour;
    } else {
        m_knobX = 3.5;
        m_color = OffColour;
    }
    repaint();
}

void StripeRadioSW::clicked()
{
    setChecked(!m_on);
    emit buttonToggled(m_on);
}

void StripeRadioSW::mouseReleaseEvent(QMouseEvent*)
{
    clicked();
}

bool StripeRadioSW::event(QEvent* event)
{
    // The colour is set before QWidget handles the change and schedules the repaint.
    if (event->type() == QEvent::EnabledChange)
        m_color = !isEnabled() ? DisabledColour : (m_on ? OnColour : OffColour);
    return QWidget::event(event);
}

void StripeRadioSW::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 12, 12);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(m_knobX, m_knobY, 15, 15));
}
