// Registration of the widget library's pictures (CustomWidget.qrc).
#include "Gui/CustomWidget/WidgetResources.h"

#include <QtGlobal>

#include "widgets/Resources.h"

// A resource compiled into a static library is registered only when someone asks for it;
// Q_INIT_RESOURCE must be called from the global namespace.
static void registerCustomWidgetResource()
{
    Q_INIT_RESOURCE(CustomWidget);
}

void initWidgetResources()
{
    static const bool done = (registerCustomWidgetResource(), true);
    (void)done;
    // The pictures the widget library shares with the other programs (close button, check boxes, ...).
    kovrel::widgets::initResources();
}
