// A push button with its own tooltip balloon.
#include "Gui/CustomWidget/ButtonWithTooltip.h"

#include <QEvent>
#include <QLabel>

#include "Gui/CustomWidget/WidgetResources.h"
#include "widgets/ScreenPlace.h"
#include "widgets/Translucency.h"

// Shows the tooltip text in a window of its own, driven by event(): a changed text resizes the
// label in advance, a tooltip request places and shows the window, and leaving the button hides
// it. The window is a child of the button and is destroyed with it.
ButtonWithTooltip::ButtonWithTooltip(QWidget* parent)
    : QPushButton(parent)
{
    initWidgetResources();
    m_tipWindow = new QWidget(this);
    m_tipLabel = new QLabel(m_tipWindow);
    m_tipWindow->setWindowFlags(m_tipWindow->windowFlags() | Qt::ToolTip | Qt::FramelessWindowHint);
    kovrel::widgets::setTranslucentBackground(m_tipWindow);
    m_tipLabel->setStyleSheet("QLabel{min-height:25px; padding-right:4px; color: #fff; "
                              "border-image: url(:/res/res/tooltip.png) 5 9 5 5; border: 5px solid;}");
    hideTips();
}

void ButtonWithTooltip::showTips()
{
    // The button's place as the display has it: the balloon stands beside it wherever the window was moved.
    const QPoint corner = kovrel::widgets::screenPlace(this);
    // Taking off x() as well puts the label against the parent's left edge: with corner.x() 500,
    // x() 20 and a label 80 wide, it runs from 400 to 480.
    m_tipWindow->move(corner.x() - m_tipLabel->width() - x(), corner.y());
    m_tipWindow->show();
}

void ButtonWithTooltip::hideTips()
{
    m_tipWindow->hide();
}

bool ButtonWithTooltip::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverLeave:
        hideTips();
        QPushButton::event(event);
        break;
    case QEvent::ToolTipChange:
        m_tipLabel->setText(toolTip());
        m_tipLabel->adjustSize();
        break;
    case QEvent::ToolTip:
        // Not passed to the base class, which would open Qt's standard tooltip too.
        showTips();
        break;
    default:
        QPushButton::event(event);
        break;
    }
    return true;
}
