// A drop-down used as a menu.
#include "Gui/CustomWidget/ButtonWithMenu.h"

#include <QFrame>
#include <QStandardItem>

// Turns the drop-down into a menu: a click emits triggered and leaves the caption alone.
ButtonWithMenu::ButtonWithMenu(QWidget* parent)
    : Combobox(parent)
{
}

void ButtonWithMenu::addItem(QString const& text, QVariant const& data)
{
    auto* item = new QStandardItem(text);
    item->setData(data, Qt::UserRole);
    appendRow(item, false);
}

void ButtonWithMenu::itemClick(QModelIndex const& index)
{
    // Hiding comes first, so slots connected directly to triggered run after the pop-up is
    // dismissed.
    hidePopup();
    emit triggered(index);
}

void ButtonWithMenu::itemChanged(QStandardItem*)
{
}

void ButtonWithMenu::adjustSize()
{
    m_popup->setFixedHeight(popupHeight());
}
