// The form of the device chooser "选择扫描仪" (Ui_SelectScanner): the chooser form of the widget library
// (widgets/src/DeviceChooser.ui), whose names are this chooser's.
#pragma once

#include "ui_DeviceChooser.h"

class Ui_SelectScanner : public Ui_DeviceChooser {
};
