// Number box of the scan settings.
#include "Gui/CustomWidget/DoubleSpinBox.h"

#include <QLineEdit>
#include <QWheelEvent>

DoubleSpinBox::DoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
    setMaximum(4294967295.0);
    setFocusPolicy(Qt::ClickFocus);
    // Presses on the text part reach the line edit, not this box.
    lineEdit()->installEventFilter(this);
}

void DoubleSpinBox::setIsAnimation(bool on)
{
    if (on == m_isAnimation)
        return;
    m_isAnimation = on;
    // A click gives focus before any handler sees it, so focus is switched off meanwhile.
    if (on) {
        m_focusPolicy = focusPolicy();
        setFocusPolicy(Qt::NoFocus);
    } else {
        setFocusPolicy(m_focusPolicy);
    }
}

void DoubleSpinBox::mousePressEvent(QMouseEvent* event)
{
    if (m_isAnimation)
        return;
    QDoubleSpinBox::mousePressEvent(event);
}

void DoubleSpinBox::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

void DoubleSpinBox::contextMenuEvent(QContextMenuEvent*)
{
}

bool DoubleSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    if (m_isAnimation && watched == lineEdit() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        return true;
    return QDoubleSpinBox::eventFilter(watched, event);
}
