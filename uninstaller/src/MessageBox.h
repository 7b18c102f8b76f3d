// The uninstaller's message box: a frameless modal box with a title, an icon, a text and a confirm button.
#pragma once

#include <QString>

#include "DraggableDialog.h"

namespace Ui {
class MessageBox;
}

// The icon a message box shows.
enum MSG_TIP_TYPE {
    MSG_TIP_SUCCESS = 0,
    MSG_TIP_ERROR = 1,
    MSG_TIP_WARNING = 2,
    MSG_TIP_QUESTION = 4,
};

class MessageBox : public DraggableDialog {
    Q_OBJECT
public:
    explicit MessageBox(QWidget* parent = nullptr);
    ~MessageBox() override;

    // Sets the text and the icon (none for a type without one).
    void setMessageBox(const QString& text, MSG_TIP_TYPE type);
    QString text() const;

public slots:
    void on_btn_close_clicked();
    void on_btn_confirm_clicked();
    void on_btn_cancel_clicked();

private:
    void roundingControls();

    Ui::MessageBox* ui;
};

// The resource of a box's icon, or an empty text for a type without one.
QString messageIconPath(int type);
