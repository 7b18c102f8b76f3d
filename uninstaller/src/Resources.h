// Registers the uninstaller's embedded pictures, queue model list and catalogue.
#pragma once

void initUninstallerResources();
