// Registers the uninstaller's embedded pictures, queue model list and catalogue, and the widget library's pictures.
#pragma once

void initUninstallerResources();
