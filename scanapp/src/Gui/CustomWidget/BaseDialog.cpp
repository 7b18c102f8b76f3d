// The scanner application's dialog base without a button bar.
#include "Gui/CustomWidget/BaseDialog.h"

#include "Gui/CustomWidget/WidgetResources.h"

BaseDialog::BaseDialog(QString const& title, QWidget* parent)
    : kovrel::widgets::FramelessDialog(title, Kind::TitleOnly, parent)
{
    initWidgetResources();
}

void BaseDialog::onCloseBtnClicked()
{
    kovrel::widgets::FramelessDialog::onCloseClicked();
}

void BaseDialog::onCloseClicked()
{
    onCloseBtnClicked();
}
