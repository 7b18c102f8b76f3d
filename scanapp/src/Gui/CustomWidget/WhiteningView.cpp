// The edge-whitening margins dialog.
#include "Gui/CustomWidget/WhiteningView.h"

#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/StyleSheet.h"

// Sets up the shared margins dialog with the whitening texts, look and limits; values travel
// through the base class's m_margins, which reset() brings into the boxes.
WhiteningView::WhiteningView(QWidget* parent)
    : MarginsDialog(tr("边缘抹白"),
                    Look{2.5, 2.5, 50.0, 1, "background-color: rgb(236, 241, 250);border-radius: 4px;",
                         DEFAULT_FONT_STYLE, QString::fromUtf8("重置"), tr("边界设置（2.5~50.0毫米）")},
                    parent)
{
    reset();
}

void WhiteningView::setValue(kovrel::WhiteningData data)
{
    // The array order is top, bottom, left, right; reset() must follow the assignments, or the old
    // margins stay on show.
    m_margins[0] = data.topMargin;
    m_margins[1] = data.bottomMargin;
    m_margins[2] = data.leftMargin;
    m_margins[3] = data.rightMargin;
    reset();
}

void WhiteningView::setSpinBoxDecimals(int decimals)
{
    for (CustomDoubleSpinBox* box : {m_topBox, m_bottomBox, m_leftBox, m_rightBox})
        box->setDecimals(decimals);
}
