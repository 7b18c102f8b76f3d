// The scanner application's dialog base with a Cancel / Set / Confirm bar: the shared frameless panel
// (widgets/FramelessDialog.h). exec() gives 1 after Confirm, 0 after Cancel, the close button or Escape,
// 2 after Set; Escape runs onCloseClicked (a derived override included).
#pragma once

#include "widgets/FramelessDialog.h"

// The derived dialog sets its own window flags, modality, frame size and translucency.
class BaseDialogWithBtn : public kovrel::widgets::FramelessDialog {
    Q_OBJECT

public:
    BaseDialogWithBtn(QString title, QWidget* parent = nullptr);
};
