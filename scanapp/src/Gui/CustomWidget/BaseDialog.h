// The scanner application's dialog base without a button bar: the shared frameless panel
// (widgets/FramelessDialog.h) with a title bar and an empty content area; Escape does nothing.
#pragma once

#include "widgets/FramelessDialog.h"

// The derived dialog sets its own window flags, modality, frame size and translucency.
class BaseDialog : public kovrel::widgets::FramelessDialog {
    Q_OBJECT

public:
    BaseDialog(QString const& title, QWidget* parent = nullptr);

public slots:
    // The title bar's close button: closes the dialog (a derived override runs instead).
    virtual void onCloseBtnClicked();
    void onCloseClicked() override;
};
