// The common shape of the two margin dialogs: a caption and four titled boxes (top, bottom, left, right) in mm.
#pragma once

#include "Common/ScanTypes.h"
#include "Gui/CustomWidget/BaseDialogWithBtn.h"

class CustomDoubleSpinBox;

// Confirm accepts and keeps the boxes as edited; the cancel button (a reset button here)
// shows the stored margins again and leaves the dialog open; the close button and Escape
// close the dialog and then show the stored margins.
class MarginsDialog : public BaseDialogWithBtn {
    Q_OBJECT

public:
    // Each box shows its stored margin.
    void reset();
    // The four boxes in millimetres, each in its own field.
    kovrel::WhiteningData value() const;

    CustomDoubleSpinBox* topBox() const { return m_topBox; }
    CustomDoubleSpinBox* bottomBox() const { return m_bottomBox; }
    CustomDoubleSpinBox* leftBox() const { return m_leftBox; }
    CustomDoubleSpinBox* rightBox() const { return m_rightBox; }

public slots:
    void onCancelClicked() override;
    void onCloseClicked() override;

protected:
    struct Look {
        double margin;       // stored margin of every side at construction
        double min;          // range of each box
        double max;
        int decimals;        // negative: the box's default
        const char* boxStyle;
        const char* dialogStyle;  // empty: none
        QString resetText;
        QString caption;
    };

    MarginsDialog(QString title, const Look& look, QWidget* parent);

    // top, bottom, left, right in millimetres: what reset() shows.
    double m_margins[4] = {0, 0, 0, 0};
    CustomDoubleSpinBox* m_topBox = nullptr;
    CustomDoubleSpinBox* m_bottomBox = nullptr;
    CustomDoubleSpinBox* m_leftBox = nullptr;
    CustomDoubleSpinBox* m_rightBox = nullptr;
};
