// The edge-whitening margins of the scan settings, 2.5 to 50 mm on each side.
#pragma once

#include "Common/ScanTypes.h"
#include "Gui/CustomWidget/MarginsDialog.h"

class WhiteningView : public MarginsDialog {
    Q_OBJECT

public:
    explicit WhiteningView(QWidget* parent = nullptr);

    // Stores the margins (what "重置" brings back) and shows them.
    void setValue(kovrel::WhiteningData data);
    void setSpinBoxDecimals(int decimals);
};
