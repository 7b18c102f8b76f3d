// The edge-erase margins dialog.
#include "Gui/CustomWidget/EdgeEraseDlg.h"

#include "Gui/CustomWidget/CustomDoubleSpinBox.h"

// Specialises MarginsDialog for whitening margins by handing it a title and a Look, then calls
// reset() once the base is built; type() gives a constant, independent of the margins entered.
EdgeEraseDlg::EdgeEraseDlg(QWidget* parent)
    : MarginsDialog(tr("抹白设置"),
                    Look{15.0, 1.0, 15.0, -1,
                         "CustomDoubleSpinBox{background-color: rgb(236, 241, 250);border-radius: 4px;}", "",
                         tr("恢复默认值"), tr("边界设置（1-15毫米）")},
                    parent)
{
    reset();
}

kovrel::EdgeEraseType EdgeEraseDlg::type() const
{
    return static_cast<kovrel::EdgeEraseType>(2);
}
