// The form of the launcher's chooser (Ui_Navigation): the chooser form of the widget library
// (widgets/src/DeviceChooser.ui) with the launcher's names for its mode buttons and drop-downs.
#pragma once

#include "ui_DeviceChooser.h"

class Ui_Navigation : public Ui_DeviceChooser {
public:
    QRadioButton*& autoSearchBtn = autoRbtn;
    Combobox*& searchTypeBox = searchTypeCMB;
    QRadioButton*& manualSearchBtn = manualRbtn;
    Combobox*& devNameBox = devNameCMB;
};
