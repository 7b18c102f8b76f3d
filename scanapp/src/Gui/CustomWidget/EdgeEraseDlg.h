// The margins from which the main window builds the first clip rectangle of a page whitening, 1 to 15 mm.
#pragma once

#include "Common/ScanTypes.h"
#include "Gui/CustomWidget/MarginsDialog.h"

class EdgeEraseDlg : public MarginsDialog {
    Q_OBJECT

public:
    explicit EdgeEraseDlg(QWidget* parent = nullptr);

    // Whiten outside the rectangle: always 2, which the page edit treats like 0.
    kovrel::EdgeEraseType type() const;
};
