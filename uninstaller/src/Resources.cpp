// Registers the uninstaller's embedded pictures, queue model list and catalogue, and the widget library's pictures.
#include "Resources.h"

#include <QtGlobal>

#include "widgets/Resources.h"

void initUninstallerResources()
{
    Q_INIT_RESOURCE(uninstaller);
    Q_INIT_RESOURCE(uninstaller_catalogue);
    // The title-bar buttons of the window and the message box.
    kovrel::widgets::initResources();
}
