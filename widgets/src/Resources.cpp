// Registration of the widget library's pictures.
#include "widgets/Resources.h"

#include <QtGlobal>

// A resource compiled into a static library is registered only when someone asks for it;
// Q_INIT_RESOURCE must be called from the global namespace.
static void registerWidgetsResource()
{
    Q_INIT_RESOURCE(widgets);
}

namespace kovrel::widgets {

void initResources()
{
    static const bool done = (registerWidgetsResource(), true);
    (void)done;
}

}  // namespace kovrel::widgets
