// Registers the uninstaller's embedded pictures, queue model list and catalogue.
#include "Resources.h"

#include <QtGlobal>

void initUninstallerResources()
{
    Q_INIT_RESOURCE(uninstaller);
    Q_INIT_RESOURCE(uninstaller_catalogue);
}
