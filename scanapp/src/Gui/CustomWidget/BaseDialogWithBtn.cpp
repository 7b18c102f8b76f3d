// The scanner application's dialog base with a Cancel / Set / Confirm bar.
#include "Gui/CustomWidget/BaseDialogWithBtn.h"

#include "Gui/CustomWidget/WidgetResources.h"

BaseDialogWithBtn::BaseDialogWithBtn(QString title, QWidget* parent)
    : kovrel::widgets::FramelessDialog(std::move(title), Kind::WithButtons, parent)
{
    initWidgetResources();
}
