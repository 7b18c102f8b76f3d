// A push button with a state-following icon.
#include "Gui/CustomWidget/IconButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

// Picks one icon mode from the button's state and puts that image into the style option;
// paintEvent() then lets the style draw the whole button from it. A button without an icon keeps
// the base option.
void IconButton::initStyleOption(QStyleOptionButton* option) const
{
    QPushButton::initStyleOption(option);
    if (option->icon.isNull())
        return;
    QIcon::Mode mode = QIcon::Disabled;
    // Tested first, since a pressed button usually has the pointer over it too.
    if (option->state & QStyle::State_Sunken)
        mode = QIcon::Selected;
    else if (option->state & QStyle::State_MouseOver)
        mode = QIcon::Active;
    else if (option->state & QStyle::State_Enabled)
        mode = QIcon::Normal;
    option->icon = QIcon(option->icon.pixmap(option->iconSize, mode, QIcon::Off));
}

void IconButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButton, option);
}
